#!/usr/bin/env bash
# configure.sh BUILD PREFIX PASCAL: configures the CMake build folder BUILD for the Makefile,
# when it has no build system yet or the choice of the Pascal parts changed; prints nothing
# when there is nothing to do. PASCAL is ON, OFF or auto: auto builds the Pascal parts when
# the i386 Free Pascal compiler is unpacked, fetching it first (scripts/fetch-fpc.sh, as
# 'make setup' does), and says so when it cannot and builds without them.
set -euo pipefail

build=$1 prefix=$2 pascal=$3
top=$(cd "$(dirname "$0")/.." && pwd)

if [ "$pascal" = auto ]; then
  if why=$("$top/scripts/fetch-fpc.sh" 2>&1); then
    pascal=ON
  else
    pascal=OFF
    echo "make: building without the Pascal parts (the unit's host test and example):" >&2
    echo "$why" | sed 's/^/  /' >&2
    echo "  'make setup' fetches the compiler; 'make check' needs it." >&2
  fi
fi

# CMake writes the build system (BUILD/Makefile) only at the end of a configure that
# succeeded; a failed one removes it as well, so that a folder without it, whatever cache the
# attempt left, is configured again the next time.
if [ -f "$build/Makefile" ] && grep -qx "LXTIXOR_BUILD_PASCAL:BOOL=$pascal" "$build/CMakeCache.txt" 2>/dev/null; then
  exit 0
fi
if ! cmake -S "$top" -B "$build" --log-level=NOTICE -DCMAKE_BUILD_TYPE=RelWithDebInfo \
       -DCMAKE_INSTALL_PREFIX="$prefix" -DLXTIXOR_BUILD_PASCAL="$pascal"; then
  rm -f "$build/Makefile"
  exit 1
fi
