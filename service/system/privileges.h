// Least privilege for the service and its worker. The port needs exactly one capability,
// CAP_SYS_RAWIO, which the kernel checks when /dev/port is opened (and read-write access to
// the device file, which the service's group gets from a udev rule).
//
// The supervisor, started as root with --user, gives up root once its sockets are open: it
// becomes that user and group, without supplementary groups, with CAP_SYS_RAWIO alone in
// its permitted, effective and inheritable sets and in the bounding set, and as an ambient
// capability, so that the worker it starts (an exec of tixor itself) has it too; with
// no-new-privileges. The worker then keeps only what the port needs: CAP_SYS_RAWIO in its
// permitted and effective sets, nothing to hand on to any exec.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace service {

struct Identity {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string user;  // as given, for messages
};

// Finds the user (a name or a number) and the group (a name, a number, or empty for the
// user's primary group). False with the reason when either is unknown.
bool findidentity(const std::string &user, const std::string &group, Identity &out, std::string &error);

// Finds a group by its name or its number (a decimal that fits a gid_t, nothing around it).
// False when there is no such group.
bool findgroup(const std::string &group, gid_t &out);

// Becomes that identity for good, as above. Needs root (euid 0). False with the reason; the
// process may then be half-way and must end.
bool becomeidentity(const Identity &identity, std::string &error);

// The worker's own narrowing, as above, whatever the worker starts with (root, a user, or
// the supervisor's leftovers). False with the reason when a call fails.
bool keeponlyportaccess(std::string &error);

// The capability sets of this process, one bit per capability (bit 17 is CAP_SYS_RAWIO).
struct CapabilitySets {
  uint64_t effective = 0, permitted = 0, inheritable = 0;
};
bool readcapabilities(CapabilitySets &out);

}  // namespace service
