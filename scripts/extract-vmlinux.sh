#!/usr/bin/env bash
# Writes the uncompressed kernel (an ELF file) that a compressed kernel image (bzImage) carries,
# for QEMU to boot directly, which saves it the decompression:
#   extract-vmlinux.sh BZIMAGE OUTPUT
# The image holds its kernel as one compressed stream after the set-up code; every place
# where a stream's signature appears is tried until one decompresses to an ELF file.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: extract-vmlinux.sh BZIMAGE OUTPUT" >&2
  exit 2
fi
image=$1 output=$2
partial=$output.partial
trap 'rm -f "$partial"' EXIT

# signature (as grep -P bytes) and the command that decompresses such a stream
formats=(
  '\xfd7zXZ\x00|xz -dcq'
  '\x1f\x8b\x08|gzip -dcq'
  '\x28\xb5\x2f\xfd|zstd -dcq'
  'BZh|bzip2 -dcq'
  '\x5d\x00\x00\x00|xz -dcq --format=lzma'
  '\x89LZO|lzop -dcq'
  '\x02!L\x18|lz4 -dcq'
)
for format in "${formats[@]}"; do
  signature=${format%%|*} decompress=${format#*|}
  command -v "${decompress%% *}" >/dev/null || continue
  for offset in $(LC_ALL=C grep -obUaP "$signature" "$image" | cut -d: -f1); do
    # A stream followed by more of the image ends with a complaint about trailing data.
    tail -c +$((offset + 1)) "$image" | $decompress >"$partial" 2>/dev/null || true
    if [ "$(head -c 4 "$partial" | od -An -tx1 | tr -d ' \n')" = 7f454c46 ]; then
      mv "$partial" "$output"
      exit 0
    fi
  done
done
echo "extract-vmlinux.sh: no compressed kernel found in $image" >&2
exit 1
