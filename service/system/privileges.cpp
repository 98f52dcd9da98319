#include "system/privileges.h"

#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace service {

namespace {

constexpr uint64_t rawio = uint64_t{1} << CAP_SYS_RAWIO;

std::string why(const std::string &what) { return what + ": " + std::strerror(errno); }

// A decimal number that fits a uid_t or gid_t (not -1): digits alone, since strtoul would
// also take blanks and a sign before them, and turn "-5" into a large number.
bool whole(const std::string &text, unsigned long &out) {
  char *end = nullptr;
  errno = 0;
  out = std::strtoul(text.c_str(), &end, 10);
  return !text.empty() && std::isdigit(static_cast<unsigned char>(text[0])) && *end == '\0' && errno == 0 &&
         out < 0xffffffffUL;
}

bool writecapabilities(const CapabilitySets &sets) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  for (int i = 0; i < 2; ++i) {
    data[i].effective = static_cast<uint32_t>(sets.effective >> (32 * i));
    data[i].permitted = static_cast<uint32_t>(sets.permitted >> (32 * i));
    data[i].inheritable = static_cast<uint32_t>(sets.inheritable >> (32 * i));
  }
  return syscall(SYS_capset, &header, data) == 0;
}

// Drops every capability but those of `keep` from the bounding set (needs CAP_SETPCAP).
// The kernel's last capability is where PR_CAPBSET_READ starts to fail.
bool boundto(uint64_t keep, std::string &error) {
  for (int capability = 0; capability < 64; ++capability) {
    const int present = prctl(PR_CAPBSET_READ, capability, 0, 0, 0);
    if (present < 0) break;
    if (present == 0 || (keep & (uint64_t{1} << capability)) != 0) continue;
    if (prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) {
      error = why("dropping capability " + std::to_string(capability) + " from the bounding set");
      return false;
    }
  }
  return true;
}

bool clearambient(std::string &error) {
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 && errno != EINVAL) {
    error = why("clearing the ambient capabilities");
    return false;
  }
  return true;
}

bool nonewprivileges(std::string &error) {
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
    error = why("setting no-new-privileges");
    return false;
  }
  return true;
}

}  // namespace

bool readcapabilities(CapabilitySets &out) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  out = {};
  for (int i = 0; i < 2; ++i) {
    out.effective |= uint64_t{data[i].effective} << (32 * i);
    out.permitted |= uint64_t{data[i].permitted} << (32 * i);
    out.inheritable |= uint64_t{data[i].inheritable} << (32 * i);
  }
  return true;
}

bool findidentity(const std::string &user, const std::string &group, Identity &out, std::string &error) {
  unsigned long number = 0;
  const bool numeric = whole(user, number);
  const passwd *account = getpwnam(user.c_str());
  if (account == nullptr && numeric) account = getpwuid(static_cast<uid_t>(number));
  if (account != nullptr) {
    out.uid = account->pw_uid;
    out.gid = account->pw_gid;
  } else if (numeric && !group.empty()) {
    out.uid = static_cast<uid_t>(number);  // a number without an account: the group is given
  } else {
    error = "--user: there is no user '" + user + "'" + (numeric ? " (a number without an account needs --group)" : "");
    return false;
  }
  out.user = user;
  if (group.empty() || findgroup(group, out.gid)) return true;
  error = "--group: there is no group '" + group + "'";
  return false;
}

bool findgroup(const std::string &group, gid_t &out) {
  if (const struct group *entry = getgrnam(group.c_str()); entry != nullptr) {
    out = entry->gr_gid;
    return true;
  }
  unsigned long number = 0;
  if (!whole(group, number)) return false;
  out = static_cast<gid_t>(number);
  return true;
}

bool becomeidentity(const Identity &identity, std::string &error) {
  if (geteuid() != 0) {
    error = "only root can become another user";
    return false;
  }
  CapabilitySets before;
  if (!readcapabilities(before)) {
    error = why("reading the capabilities");
    return false;
  }
  // Without CAP_SYS_RAWIO to begin with (a container that withholds it) there is nothing to
  // keep, and the worker will be refused the port as it would be anyway.
  const uint64_t keep = before.permitted & rawio;
  if (!boundto(keep, error)) return false;
  if (setgroups(0, nullptr) != 0) {
    error = why("dropping the supplementary groups");
    return false;
  }
  // Keeps the permitted set across the change of user; the effective set is set below.
  if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setresgid(identity.gid, identity.gid, identity.gid) != 0 ||
      setresuid(identity.uid, identity.uid, identity.uid) != 0 || prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) != 0) {
    error = why("becoming user " + identity.user);
    return false;
  }
  if (!writecapabilities({keep, keep, keep})) {
    error = why("keeping CAP_SYS_RAWIO alone");
    return false;
  }
  if (!clearambient(error)) return false;
  if (keep != 0 && prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_SYS_RAWIO, 0, 0) != 0) {
    error = why("making CAP_SYS_RAWIO ambient, for the worker");
    return false;
  }
  if (!nonewprivileges(error)) return false;
  // Checked rather than trusted: a process that is not what it was meant to become ends.
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  CapabilitySets after;
  if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0 || !readcapabilities(after) ||
      ruid != identity.uid || euid != identity.uid || suid != identity.uid || rgid != identity.gid ||
      egid != identity.gid || sgid != identity.gid || getgroups(0, nullptr) != 0 || after.permitted != keep ||
      after.effective != keep || after.inheritable != keep) {
    error = "the change to user " + identity.user + " did not take as it should";
    return false;
  }
  return true;
}

bool keeponlyportaccess(std::string &error) {
  CapabilitySets sets;
  if (!readcapabilities(sets)) {
    error = why("reading the capabilities");
    return false;
  }
  const uint64_t keep = sets.permitted & rawio;
  if ((sets.effective & (uint64_t{1} << CAP_SETPCAP)) != 0 && !boundto(keep, error)) return false;
  if (!clearambient(error)) return false;
  if (!writecapabilities({keep, keep, 0})) {
    error = why("keeping CAP_SYS_RAWIO alone");
    return false;
  }
  return nonewprivileges(error);
}

}  // namespace service
