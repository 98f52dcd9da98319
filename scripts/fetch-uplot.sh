#!/usr/bin/env bash
# Puts uPlot, the charting library of tixor serve's web page, into a cache folder (default:
# .cache/uplot-VERSION in the project): the package of the pinned version is fetched from the
# npm registry with npm, checked against the integrity hash recorded here, and its browser
# build, style sheet and licence are kept. The build embeds them into tixor. Prints nothing
# when the cache is ready.
set -euo pipefail

version=1.6.32
# The registry's integrity hash of uplot-1.6.32.tgz (npm view uplot@1.6.32 dist.integrity).
integrity=sha512-KIMVnG68zvu5XXUbC4LQEPnhwOxBuLyW1AHtpm6IKTXImkbLgkMy+jabjLgSLMasNuGGzQm/ep3tOkyTxpiQIw==

top=$(cd "$(dirname "$0")/.." && pwd)
cache=${UPLOT_CACHE:-$top/.cache/uplot-$version}
files=(uPlot.iife.min.js uPlot.min.css LICENSE)

ready=1
for f in "${files[@]}"; do [ -s "$cache/$f" ] || ready=0; done
[ $ready = 1 ] && exit 0

fail() {
  echo "setup: cannot get uPlot $version, the web page's chart: $*" >&2
  exit 1
}
command -v npm >/dev/null || fail "npm is not installed ('make setup' installs Debian's npm)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A cache of npm's own in the scratch folder: nothing of this fetch stays behind.
(cd "$work" && npm pack --silent --cache "$work/npm" "uplot@$version" >/dev/null 2>"$work/npm.log") \
  || fail "npm pack failed: $(tail -n 3 "$work/npm.log")"
tarball=$work/uplot-$version.tgz
[ -f "$tarball" ] || fail "npm pack left no uplot-$version.tgz"
actual=sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)
[ "$actual" = "$integrity" ] || fail "the package's hash $actual is not the pinned $integrity"

mkdir -p "$work/unpacked"
tar -xzf "$tarball" -C "$work/unpacked" package/dist/uPlot.iife.min.js package/dist/uPlot.min.css package/LICENSE \
  || fail "the package lacks its browser build"
mkdir -p "$(dirname "$cache")"
staged=$(mktemp -d "$cache.XXXXXX")
cp "$work/unpacked/package/dist/uPlot.iife.min.js" "$work/unpacked/package/dist/uPlot.min.css" \
   "$work/unpacked/package/LICENSE" "$staged/"
chmod 755 "$staged"
rm -rf "$cache"
mv "$staged" "$cache"
