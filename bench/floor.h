// The floor of the port path: exactly the system calls of a library call, made directly on
// /dev/port with the library's flags, offsets and bytes and nothing else. What a library
// call costs beyond this is the library's own overhead.
#pragma once

// One converter read: 43 accesses (21 reads, 22 writes), the bytes of ea(0).
void floorconverterread();

// One relay switch: a read and a write of the data register, the bytes of sb(0, 1).
void floorrelayswitch();
