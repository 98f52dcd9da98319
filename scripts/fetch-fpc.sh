#!/usr/bin/env bash
# Unpacks Debian's i386 Free Pascal compiler and its run-time units into a cache folder
# (default: .cache/fpc-i386 in the project), without installing them: installing the i386
# packages removes gcc and binutils from the machine. Prints nothing when the cache is ready.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cache=${FPC_CACHE:-$top/.cache/fpc-i386}
version=3.2.2
ppc=$cache/usr/lib/i386-linux-gnu/fpc/$version/ppc386
units=$cache/usr/lib/i386-linux-gnu/fpc/$version/units/i386-linux/rtl

if [ -x "$ppc" ] && [ -d "$units" ]; then
  exit 0
fi

fail() {
  echo "setup: cannot get the i386 Free Pascal compiler: $*" >&2
  echo "setup: the Pascal host test needs fp-compiler-$version:i386 and fp-units-rtl-$version:i386 from Debian" >&2
  exit 1
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  [ "$(id -u)" -eq 0 ] || fail "the i386 architecture is not enabled (run as root)"
  dpkg --add-architecture i386
  apt-get update -qq
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
if ! apt-get download -qq "fp-compiler-$version:i386" "fp-units-rtl-$version:i386" >/dev/null 2>&1; then
  # The package lists may be stale or missing on a fresh machine.
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq || fail "apt-get update failed"
  fi
  apt-get download -qq "fp-compiler-$version:i386" "fp-units-rtl-$version:i386" >/dev/null \
    || fail "apt-get download failed"
fi
mkdir -p "$cache"
for deb in ./*.deb; do
  dpkg-deb -x "$deb" "$cache" || fail "cannot unpack $deb"
done
[ -x "$ppc" ] || fail "$ppc is missing after unpacking"
[ -d "$units" ] || fail "$units is missing after unpacking"
