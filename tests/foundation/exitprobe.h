// A look at the end of a child process from inside it (for use under runchild).
//
// install() makes fd 2 a packet socket, so that every write() of a report stays one packet,
// and registers an exit handler; the library's failure path ends the process with exit(), so
// the handler runs right after the report. It passes the packets on to the real fd 2 and
// writes one summary line to fd 1:
//   "ports=P writes=L1,L2 inside=NAME data=0xDD calls=open,lseek,read,close\n"
// P: port descriptors open; Ln: the length of each write to fd 2; NAME: the file name
// (without directories) of the loaded object in whose executable segments the address of the
// last report lies, or "none"; DD: the data register; calls: the device calls of the last
// access.
// summarise() writes the same line at once, for a child that goes on (a failed start-up).
#pragma once

namespace exitprobe {

void install();
void summarise();

}  // namespace exitprobe
