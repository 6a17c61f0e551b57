#!/usr/bin/env bash
# Builds the four programs (lnview, lnorder, lnerase, lndos), makes a sample floppy image with
# long file names (Japanese ones among them) and lists it with lnview.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
export PATH="$PATH:/usr/sbin:/sbin"
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target lnview lnorder lnerase lndos >/dev/null

image=build/sample.img
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -f "$image"
mkfs.fat -C -i 20261220 -n SAMPLE "$image" 1440 >/dev/null
export LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1 TZ=UTC SOURCE_DATE_EPOCH=1797768000
add() {  # add FILE-NAME-ON-DISK SIZE DATE
  printf '%*s' "$2" '' | tr ' ' 'x' > "$work/f"
  touch -d "$3" "$work/f"
  mcopy -m -i "$image" "$work/f" "::$1"
}
add README.TXT 1234 '1995-06-15 09:05'
add 'A long file name.txt' 5000 '2001-02-03 13:45'
add '日本語のファイル.txt' 300 '2024-04-01 08:00'
mmd -i "$image" ::DOCS
add 'DOCS/ZEBRA.DOC' 10 '1999-12-31 23:59'
add 'DOCS/Meeting notes 2026.txt' 2048 '2026-01-15 17:30'
add 'DOCS/アルファ.txt' 77 '2026-12-01 10:10'
add 'DOCS/Agenda for Monday.txt' 640 '2026-12-14 08:30'

# The same files on a PC-98 hard disk in an HDI file, as emulators keep them: the HDI header,
# the IPL with its table in sector 1, one FAT16 partition from cylinder 1 on (8 heads of 17
# sectors, 80 cylinders).
hdi=build/sample.hdi
rm -f "$hdi"
python3 - "$hdi" <<'PY'
import struct, sys
heads, sectors, cylinders = 8, 17, 80
cylinder = heads * sectors * 512
disk = bytearray(cylinder * cylinders)
disk[0], disk[4:8], disk[510:512] = 0xCB, b"IPL1", b"\x55\xaa"
entry = struct.pack("<BBxxBBHBBHBBH16s", 0xA0, 0xA1, 0, 0, 1, 0, 0, 1, 0, 0, cylinders - 1,
                    b"MS-DOS          ")
disk[512:544] = entry
header = struct.pack("<8I", 0, 0, 4096, len(disk), 512, sectors, heads, cylinders)
open(sys.argv[1], "wb").write(header.ljust(4096, b"\0") + disk)
PY
mkfs.fat -F 16 -s 2 -i 20261220 -n SAMPLE --offset $(((4096 + 69632) / 512)) "$hdi" $((79 * 68)) >/dev/null
mcopy -s -m -i "$image" ::DOCS "$work/"
mcopy -s -m -i "$hdi@@$((4096 + 69632))" "$work/DOCS" ::

echo "Sample image: $image, and the same DOCS on a PC-98 hard disk: $hdi"
# The two ways to name the image: mapped to a drive letter, and with the path.
echo "\$ LNDOS_DRIVES='A=$image' build/lnview 'A:\\'"
LNDOS_DRIVES="A=$image" build/lnview 'A:\'
echo "\$ build/lnview $image::DOCS"
build/lnview "$image::DOCS"
