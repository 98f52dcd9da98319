// The port accesses each sequence of the library makes, worked out from the line levels it
// must produce, for tests that follow a sequence access by access.
#pragma once

#include <vector>

namespace reliability {

enum class Operation { startup, converterread, relaywrite, restore, reinit };

struct Access {
  bool write;
  int port;
  int value;  // the byte a write puts there
};

// What the interface holds before an operation.
struct Before {
  int data;
  int saved;
};

// The start-up and "Réinitialisation" read the data register and write the initial levels; a
// converter read clocks ten bits; sb(1, 1) right after load (relay images 0, 1, 0, 0) drives
// D0-D3 and keeps D4-D7; "RAZ pour impression" writes the saved value back.
inline std::vector<Access> accessesof(Operation op, Before before) {
  const int relays = before.data & 0x0F;
  std::vector<Access> out;
  switch (op) {
    case Operation::startup:
    case Operation::reinit:
      out = {{false, 888, 0}, {true, 888, relays | 0xB0}};
      break;
    case Operation::converterread:
      out.push_back({false, 888, 0});
      out.push_back({true, 888, relays | 0x30});
      for (int bit = 0; bit < 10; ++bit) {
        out.push_back({true, 888, relays | 0xB0});
        out.push_back({false, 889, 0});
        out.push_back({false, 889, 0});
        out.push_back({true, 888, relays | 0x30});
      }
      out.push_back({true, 888, relays | 0x70});
      break;
    case Operation::relaywrite:
      out = {{false, 888, 0}, {true, 888, (before.data & 0xF0) | 0x02}};
      break;
    case Operation::restore:
      out = {{true, 888, before.saved}};
      break;
  }
  return out;
}

}  // namespace reliability
