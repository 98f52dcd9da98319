#!/usr/bin/env bash
# Installs what the build and the tests need, and nothing that is already there.
# Run as root on Debian 12 (x86_64); quick and silent when everything is in place.
set -euo pipefail

# Debian packages the build, the tests and the tools use. Each is checked on its own, so a
# machine that has all of them makes no call to apt-get at all.
packages=(
  g++-multilib        # the i386 toolchain: g++ -m32 and the 32-bit C library
  cmake make
  googletest          # GoogleTest sources, built here for i386
  strace              # end-to-end checks of the real system calls
  valgrind
  python3             # helper scripts of the tests
  pkgconf             # the install test builds a host with pkg-config
  man-db libcap2-bin  # the tool's tests: its manual page rendered; setcap, for the tool under capabilities
  clang               # the header hosts are built with Clang as well as GCC
  qemu-system-x86 cpio xz-utils  # the kernel test: the emulated PC, its initramfs, its kernel image
  busybox-static      # a shell in the kernel test's guest, for looking around by hand
  libboost-dev        # tixor serve: Boost.Asio, header-only
  python3-pyvisa python3-pyvisa-py lxi-tools  # the service's tests with real SCPI clients
  socat               # talking to the service from the shell (README)
  locales             # the simulator's locale test builds a German locale with localedef
  systemd             # systemd-analyze and systemd-socket-activate for the units' tests (never started)
  sigrok-cli gtkwave  # readers of the simulator's VCD trace: sigrok's spi decoder, GTKWave's vcd2fst
  chromium chromium-driver python3-selenium fonts-dejavu-core  # the web page's tests in a real browser
  python3-wsproto     # ... and of its WebSocket
)
# 32-bit debug info of the C library: valgrind needs it to run i386 programs.
i386_packages=(libc6-dbg:i386)

missing=()
for p in "${packages[@]}" "${i386_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# npm fetches the web page's chart library; a Node.js that brings its own npm will do.
command -v npm >/dev/null || missing+=(npm)

if ((${#missing[@]})); then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages: ${missing[*]}; run 'make setup' as root to install them" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt-get update -qq
  # Installing an i386 package must never take the native toolchain away: simulate first.
  if apt-get -s install "${missing[@]}" | grep -q '^Remv '; then
    echo "setup: installing ${missing[*]} would remove packages; refusing:" >&2
    apt-get -s install "${missing[@]}" | grep '^Remv ' >&2
    exit 1
  fi
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The Pascal host test needs a real i386 Free Pascal compiler. Installing Debian's i386
# packages would replace gcc and binutils, so they are downloaded and unpacked into a cache.
"$(dirname "$0")/fetch-fpc.sh"

# The kernel test boots Debian's current amd64 kernel, kept in a cache, never installed.
"$(dirname "$0")/fetch-kernel.sh"

# The web page's chart library, uPlot, from the npm registry: pinned and checked, kept in a cache.
"$(dirname "$0")/fetch-uplot.sh"
