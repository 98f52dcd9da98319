#!/usr/bin/env bash
# Puts Debian's current amd64 kernel into a cache folder (default: .cache/kernel in the
# project) for the kernel test's emulated PC, without installing it: the package that the
# metapackage linux-image-amd64 depends on is downloaded and only its kernel image unpacked.
#   .cache/kernel/vmlinuz   the compressed image as Debian ships it
#   .cache/kernel/vmlinux   the same kernel uncompressed, which QEMU boots directly (faster)
#   .cache/kernel/package   the package and version they come from
# Prints nothing when the cache already holds the current kernel.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cache=${KERNEL_CACHE:-$top/.cache/kernel}

fail() {
  echo "setup: cannot get the kernel for the kernel test: $*" >&2
  exit 1
}

# Quick answer: the cache is complete and the package lists have not changed since it was made.
if [ -f "$cache/vmlinux" ] && [ -f "$cache/vmlinuz" ] && [ -f "$cache/package" ] &&
   [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*Packages*' -newer "$cache/package" 2>/dev/null)" ]; then
  exit 0
fi

# The real image package behind the metapackage, e.g. linux-image-6.1.0-59-amd64, and its version.
current() {
  package=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/^ *Depends: \(linux-image-[^ ]*\)$/\1/p' | head -1)
  [ -n "$package" ] || return 1
  version=$(apt-cache policy "$package" 2>/dev/null | sed -n 's/^ *Candidate: //p')
  [ -n "$version" ] && [ "$version" != "(none)" ]
}
if ! current; then
  # The package lists may be missing on a fresh machine.
  [ "$(id -u)" -eq 0 ] || fail "apt-cache knows no linux-image-amd64 (run 'apt-get update' as root)"
  apt-get update -qq
  current || fail "apt-cache knows no linux-image-amd64 after 'apt-get update'"
fi

if [ -f "$cache/vmlinux" ] && [ -f "$cache/vmlinuz" ] && [ "$(cat "$cache/package" 2>/dev/null)" = "$package $version" ]; then
  touch "$cache/package"
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download -qq "$package=$version" >"$work/download.log" 2>&1) \
  || fail "apt-get download $package=$version failed: $(tail -3 "$work/download.log")"
deb=$(ls "$work"/*.deb)
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work" --wildcards './boot/vmlinuz-*' \
  || fail "no kernel image in $deb"
image=$(ls "$work"/boot/vmlinuz-*)
mkdir -p "$cache"
"$(dirname "$0")/extract-vmlinux.sh" "$image" "$work/vmlinux" || fail "cannot uncompress $image"
mv "$image" "$cache/vmlinuz"
mv "$work/vmlinux" "$cache/vmlinux"
echo "$package $version" >"$cache/package"
