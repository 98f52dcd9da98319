#!/usr/bin/env bash
# installtest.sh BUILD SOURCE SCRATCH EXPECTED CC CXX CMAKE FPC|none
#
# Installs BUILD with DESTDIR=SCRATCH/root and the prefix /opt/lxtixor (not the one the build
# was configured with: the pkg-config file must follow the prefix given at install time),
# compares the installed files with the list EXPECTED, and builds and runs hosts against that
# tree on the simulator. The build's own install_manifest.txt is put back afterwards.
set -euo pipefail

build=$1 source=$2 scratch=$3 expected=$4 cc=$5 cxx=$6 cmake=$7 fpc=$8 # fpc: the build's wrapper
prefix=/opt/lxtixor
root=$scratch/root
tree=$root$prefix
libdir=$tree/lib/i386-linux-gnu

fail() {
  echo "install test: $*" >&2
  exit 1
}

rm -rf "$scratch"
mkdir -p "$scratch"
manifest=$build/install_manifest.txt
if [ -e "$manifest" ]; then
  cp -p "$manifest" "$scratch/manifest.saved"
  trap 'cp -p "$scratch/manifest.saved" "$manifest"' EXIT
else
  trap 'rm -f "$manifest"' EXIT
fi

DESTDIR=$root "$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 \
  || { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }

# Exactly the documented files, nothing outside the prefix.
(cd "$root" && find . ! -type d | sed "s|^\./${prefix#/}/||" | sort) >"$scratch/installed.txt"
diff -u "$expected" "$scratch/installed.txt" || fail "the installed files differ from the list (- expected, + installed)"
grep -qx "prefix=$prefix" "$libdir/pkgconfig/lxtixor.pc" || fail "lxtixor.pc does not name the prefix $prefix"

# What every host must print on the simulator with these inputs.
export TIXOR_SIM_CH0=512 TIXOR_SIM_CH1=1023
printf 'TIXOR en LPT1:\n512 4.9951\n201 1\n' >"$scratch/expected-output.txt"
runhost() { # runhost NAME [VARIABLE=VALUE...] HOST: runs a host on the installed simulator
  local name=$1
  shift
  env LD_PRELOAD="$libdir/libtixorsim.so" "$@" >"$scratch/$name.out" 2>"$scratch/$name.err" \
    || { cat "$scratch/$name.err" >&2; fail "$name failed"; }
  [ ! -s "$scratch/$name.err" ] || { cat "$scratch/$name.err" >&2; fail "$name wrote to stderr"; }
}

# The installed examples, built as their comments say, print the same lines.
examples=$tree/share/doc/lxtixor/examples
printf 'TIXOR en LPT1:\nE. analogique 0: 2.500 V\nE. analogique 1: 1.250 V\nrelais A switched on, reads back 1\n' \
  >"$scratch/example-output.txt"
runexample() { # runexample NAME [VARIABLE=VALUE...] HOST...: runs an example, checks its lines
  local name=$1
  shift
  runhost "$name" TIXOR_SIM_CH0=512 TIXOR_SIM_CH1=256 "$@"
  diff -u "$scratch/example-output.txt" "$scratch/$name.out" || fail "the example $name printed something else"
}

# C and C++ through pkg-config, with the sysroot pointing into DESTDIR. The flags carry -m32
# themselves; lxtixor.hpp needs C++17 and the dynamic loader.
export PKG_CONFIG_PATH=$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root
flags=$(pkg-config --cflags --libs lxtixor) || fail "pkg-config does not find lxtixor"
cflags=$(pkg-config --cflags lxtixor)
# shellcheck disable=SC2086
"$cc" -std=c99 -Wall -Werror "$examples/readswitch.c" -o "$scratch/readswitch" $flags \
  || fail "the C example does not build with: $flags"
runexample readswitch LD_LIBRARY_PATH="$libdir" "$scratch/readswitch"
# shellcheck disable=SC2086
"$cxx" -std=c++17 -Wall -Werror "$examples/readswitch.cpp" -o "$scratch/readswitch-cpp" $cflags -ldl \
  || fail "the C++ example does not build with: $cflags -std=c++17 -ldl"
runexample readswitch-cpp "$scratch/readswitch-cpp" "$libdir/liblxtixor.so"
unset PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR

# find_package(lxtixor) from a project configured for i386; the imported target brings the
# include folder, and CMake links the installed library with its path in the host's RPATH.
"$cmake" -S "$source/consumer" -B "$scratch/cmake32" -DCMAKE_PREFIX_PATH="$tree" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS=-m32 >"$scratch/cmake32.log" 2>&1 \
  || { cat "$scratch/cmake32.log" >&2; fail "find_package(lxtixor) fails"; }
"$cmake" --build "$scratch/cmake32" >>"$scratch/cmake32.log" 2>&1 \
  || { cat "$scratch/cmake32.log" >&2; fail "the CMake host does not build"; }
runhost cmakehost "$scratch/cmake32/host"
diff -u "$scratch/expected-output.txt" "$scratch/cmakehost.out" || fail "the CMake host printed something else"

# A project configured for x86_64 is refused with a message that says what to do.
if "$cmake" -S "$source/consumer" -B "$scratch/cmake64" -DCMAKE_PREFIX_PATH="$tree" \
  -DCMAKE_C_COMPILER="$cc" >"$scratch/cmake64.log" 2>&1; then
  fail "find_package(lxtixor) accepts a 64-bit project"
fi
grep -q "DCMAKE_C_FLAGS=-m32" "$scratch/cmake64.log" \
  || { cat "$scratch/cmake64.log" >&2; fail "the refusal of a 64-bit project does not say to use -m32"; }

# The installed tool finds the installed library and simulator by itself.
"$tree/bin/tixor" --sim --ch0 512 --ch1 1023 read >"$scratch/tixor.out" 2>"$scratch/tixor.err" \
  || { cat "$scratch/tixor.err" >&2; fail "the installed tixor --sim read failed"; }
grep -q "512" "$scratch/tixor.out" || { cat "$scratch/tixor.out" >&2; fail "the installed tixor read no 512"; }

# The SCPI example, as its comment says, against the installed service on the simulator:
# its Unix socket in the scratch folder, TCP on a free port (both from --ready-fd).
"$tree/bin/tixor" --sim --ch0 512 --ch1 256 serve --socket "$scratch/tixor.sock" --listen 127.0.0.1:0 --ready-fd 3 \
  3>"$scratch/serve.ready" 2>"$scratch/serve.log" &
service=$!
for _ in $(seq 300); do grep -qx ready "$scratch/serve.ready" && break; sleep 0.1; done
grep -qx ready "$scratch/serve.ready" || { kill "$service"; cat "$scratch/serve.log" >&2; fail "the installed tixor serve did not get ready"; }
/usr/bin/python3 "$examples/readswitch.py" "$scratch/tixor.sock" >"$scratch/readswitch-py.out" 2>&1 \
  || { kill "$service"; cat "$scratch/readswitch-py.out" >&2; fail "the SCPI example failed"; }
kill "$service"
wait "$service" || fail "the installed tixor serve did not stop cleanly: $(cat "$scratch/serve.log")"
printf 'TIXOR en LPT1:\ninput 0: 2.500 V\ninput 1: 1.250 V\nrelay 0 closed, reads back 1\n' \
  | diff -u - "$scratch/readswitch-py.out" || fail "the SCPI example printed something else"

# The Pascal example, built as its comment says, with the installed unit and a folder of its
# own for the compiled unit: the unit's installed folder keeps its source alone.
if [ "$fpc" != none ]; then
  mkdir -p "$scratch/pascal"
  "$fpc" -Fu"$tree/share/lxtixor/pascal" -FU"$scratch/pascal" -o"$scratch/pascal/readswitch" "$examples/readswitch.pas" \
    >"$scratch/pascal.log" 2>&1 || { cat "$scratch/pascal.log" >&2; fail "the Pascal example does not build"; }
  runexample readswitch-pas "$scratch/pascal/readswitch" "$libdir/liblxtixor.so"
  (cd "$tree/share/lxtixor/pascal" && ls) | diff - <(echo lxtixor.pas) || fail "the Pascal build wrote into the unit's folder"
fi
echo "install test: all hosts built against $prefix under DESTDIR ran as expected"
