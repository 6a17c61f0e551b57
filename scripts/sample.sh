#!/usr/bin/env bash
# Builds the tools, makes a sample floppy image with long file names (Japanese ones among them)
# and lists it with lnview.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
export PATH="$PATH:/usr/sbin:/sbin"
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" --target lnview >/dev/null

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

echo "Sample image: $image"
echo "\$ LNDOS_CONSOLE=utf-8 LNDOS_DRIVES='A=$image' build/lnview 'A:\\'"
LNDOS_CONSOLE=utf-8 LNDOS_DRIVES="A=$image" build/lnview 'A:\'
echo "\$ LNDOS_CONSOLE=utf-8 LNDOS_DRIVES='A=$image' build/lnview 'A:\\DOCS'"
LNDOS_CONSOLE=utf-8 LNDOS_DRIVES="A=$image" build/lnview 'A:\DOCS'
