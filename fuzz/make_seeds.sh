#!/usr/bin/env bash
# Makes the fuzzers' seed corpus: small FAT12 and FAT16 images made with mkfs.fat and mcopy,
# deterministic (fixed volume id, times and SOURCE_DATE_EPOCH), each clean under fsck.fat -n.
# A seed is one byte that picks the path a target works on, then the image without its
# trailing zero bytes (the harness pads it back to the size its boot sector gives).
# The container target's seed of each container is kept as it was made; from those this makes
# the crafted ones whose size and offset fields sit at the edges where sums wrap.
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
# Crafted container seeds: one byte that picks the disk, then the file, as the seeds they come
# from; every checksum is made right again, so that the field itself is what is tried.
python3 - corpus/container <<'PY'
import struct, sys
folder = sys.argv[1]

def load(name):
    return bytearray(open(f"{folder}/{name}", "rb").read())

def save(name, seed):
    open(f"{folder}/{name}", "wb").write(seed)

def checksum(f, at, length, field):
    struct.pack_into(">I", f, at + field, 0)
    struct.pack_into(">I", f, at + field, ~sum(f[at:at + length]) & 0xFFFFFFFF)

def vhd_size(name, size):
    seed = load(name)
    f = memoryview(seed)[1:]
    for at in {0, len(f) - 512}:
        if bytes(f[at:at + 8]) == b"conectix":
            struct.pack_into(">Q", f, at + 48, size)
            checksum(f, at, 512, 64)
    return seed

# The dynamic VHD seed was made with its header's checksum left zero: with the sum right, it
# opens.
vhd = load("vhd-dynamic")
file = memoryview(vhd)[1:]
checksum(file, struct.unpack_from(">Q", file, len(file) - 512 + 16)[0], 1024, 36)
save("vhd-dynamic", vhd)

save("vhd-dynamic-size-max", vhd_size("vhd-dynamic", 2**64 - 1))
save("vhd-fixed-size-max", vhd_size("vhd-fixed", 2**64 - 1))

# Geometry whose product is 2^64 (NHD: 4096 x 2^22 x 32768 x 32768; Anex86: 512 x 1 x 2^24
# x 2^31 over a data size of 0).
nhd = load("nhd-pc98")
struct.pack_into("<IHHH", nhd, 1 + 0x114, 1 << 22, 32768, 32768, 4096)
save("nhd-geometry-wraps", nhd)
hdi = load("hdi-pc98")
struct.pack_into("<IIIII", hdi, 1 + 0x0C, 0, 512, 1 << 31, 1 << 24, 1)
save("hdi-geometry-wraps", hdi)

# A D88 track table that repeats an offset, and a sector that claims cylinder and head 255.
d88 = load("d88-2disks")
struct.pack_into("<I", d88, 1 + 0x20 + 4, struct.unpack_from("<I", d88, 1 + 0x20)[0])
save("d88-repeated-track", d88)
d88 = load("d88-2disks")
track1 = struct.unpack_from("<I", d88, 1 + 0x20 + 4)[0]
d88[1 + track1] = d88[1 + track1 + 1] = 255
save("d88-sector-at-c255-h255", d88)

# Partitions that overlap: a second MBR primary inside the extended one, and a second PC-98
# entry that starts inside the first.
mbr = load("mbr-logical")
entry = 1 + 0x1BE + 16
mbr[entry + 4] = 0x06
struct.pack_into("<II", mbr, entry + 8, 20, 50)
save("mbr-primaries-overlap", mbr)
hdi = load("hdi-pc98")
header, sector = struct.unpack_from("<I", hdi, 1 + 0x08)[0], struct.unpack_from("<I", hdi, 1 + 0x10)[0]
table = 1 + header + sector
hdi[table + 32:table + 64] = hdi[table:table + 32]
save("pc98-entries-overlap", hdi)
PY
du -sh corpus
