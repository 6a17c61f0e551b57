#!/usr/bin/env bash
# Makes the fuzzers' seed corpus: small FAT12 and FAT16 images made with mkfs.fat and mcopy,
# deterministic (fixed volume id, times and SOURCE_DATE_EPOCH), each clean under fsck.fat -n.
# A seed is one byte that picks the path a target works on, then the image without its
# trailing zero bytes (the harness pads it back to the size its boot sector gives).
set -euo pipefail
cd "$(dirname "$0")"
export PATH="$PATH:/usr/sbin:/sbin" LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=1577872800 TZ=UTC
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

put() {  # put IMAGE NAME-ON-DISK BYTES
  head -c "$3" /dev/zero | tr '\0' 'x' > "$work/f"
  touch -d '2020-01-01 10:00:00' "$work/f"
  mcopy -m -i "$1" "$work/f" "::$2"
}

fill() {  # fill IMAGE
  local img=$1
  put "$img" 'FILE.TXT' 10
  put "$img" 'A long file name.txt' 100
  put "$img" '日本語のファイル名.txt' 20
  mmd -i "$img" ::SUB ::SUB/DEEP
  put "$img" 'SUB/FILE.TXT' 700
  put "$img" 'SUB/Zeta long name number one.txt' 5
  put "$img" 'SUB/alpha.txt' 5
  put "$img" 'SUB/Hidden file.sys' 3
  mattrib -i "$img" +h '::SUB/Hidden file.sys'
  put "$img" 'SUB/gone.txt' 1
  mdel -i "$img" '::SUB/gone.txt'
  put "$img" 'SUB/DEEP/x.dat' 1
  for i in $(seq 1 20); do put "$img" "SUB/many file $i.txt" 1; done
}

rm -f "$work/fat12.img" "$work/fat16.img"
mkfs.fat -C -i 1234ABCD -r 16 -s 1 "$work/fat12.img" 64 >/dev/null
mkfs.fat -C -i 1234ABCD -F 16 -r 64 -s 1 "$work/fat16.img" 2200 >/dev/null
fill "$work/fat12.img"
fill "$work/fat16.img"
for img in "$work/fat12.img" "$work/fat16.img"; do
  fsck.fat -n "$img" >/dev/null
done

trimmed() {  # the image without its trailing zero bytes
  python3 - "$1" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
sys.stdout.buffer.write(data.rstrip(b'\0'))
PY
}

for target in lnview lnorder lnerase; do
  rm -rf "corpus/$target"
  mkdir -p "corpus/$target"
  for kind in fat12 fat16; do
    for pick in 0 1 2 3; do
      { printf "\\x$(printf %02x "$pick")"; trimmed "$work/$kind.img"; } > "corpus/$target/$kind-$pick"
    done
  done
done
du -sh corpus
