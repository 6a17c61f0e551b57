#!/usr/bin/env bash
# Times lnview, lnorder and lnerase side by side with mdir, fatsort and mdel on the benchmark
# images, next to the floor (the directory's bytes read once, the output's bytes written once),
# measures peak memory, runs the lnorder scaling series and says which targets are met.
#
#   bash bench/run.sh              the whole run, two to four minutes (most of it fatsort)
#   bash bench/run.sh --profile    the same, then callgrind and a system-call count per tool
#
# Release tools and the image maker are built in build-bench (the preset "bench"); the images live in a temporary
# directory that is removed at the end; the hyperfine JSON files and the table stay in
# build-bench/bench-results.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
profile=0
[ "${1:-}" = "--profile" ] && profile=1

# Limits, overridable from the environment.
FATSORT_LIMIT=${FATSORT_LIMIT:-120}   # seconds for one fatsort run; a slower size is not timed
RUNS=${RUNS:-20}                      # runs of the fast commands
SLOW_RUNS=${SLOW_RUNS:-10}            # runs of a command that takes up to seconds
FATSORT_RUNS=${FATSORT_RUNS:-5}       # fatsort grows about quadratically: fewer runs
FATSORT_BIG_RUNS=${FATSORT_BIG_RUNS:-3}

export PATH="$PATH:/usr/sbin:/sbin"
if [ "$profile" = 1 ]; then bash scripts/deps.sh bench profile; else bash scripts/deps.sh bench; fi

# ------------------------------------------------------------------------------------------------
# Build and images
# ------------------------------------------------------------------------------------------------
bin="$repo/build-bench"
cmake --preset bench >/dev/null
cmake --build --preset bench -j"$(nproc)" >/dev/null
results="$bin/bench-results"
rm -rf "$results"
mkdir -p "$results"

work=$(mktemp -d)
shm=""
trap 'rm -rf "$work" ${shm:+"$shm"}' EXIT
"$bin/make_bench_images" "$work" >"$results/images.txt"
cat "$results/images.txt"

export LC_ALL=C.UTF-8 MTOOLS_SKIP_CHECK=1

# A dirty or damaged image would time error paths, not the work.
for img in "$work"/*.img; do
  if ! fsck.fat -n "$img" >"$results/fsck.txt" 2>&1; then
    cat "$results/fsck.txt"
    echo "fsck.fat -n finds faults in $(basename "$img"): not timing it" >&2
    exit 1
  fi
done
echo "fsck.fat -n: every image clean"

# manifest NAME VAR: one field of an image's manifest
manifest() { sed -n "s/^$2=//p" "$work/$1.env"; }

big=fat16-65472
mid=fat16-16384
small=fat16-4096
floppy=fat12-floppy
big_img="$work/$big.img"
scratch="$work/work.img"
erase_name=$(manifest $big ERASE_NAME)
big_offset=$(manifest $big DIR_OFFSET)
big_bytes=$(manifest $big DIR_BYTES)
floppy_offset=$(manifest $floppy DIR_OFFSET)
floppy_bytes=$(manifest $floppy DIR_BYTES)

# ------------------------------------------------------------------------------------------------
# One checked run of each command: it must succeed and leave a clean image, and /usr/bin/time -v
# gives its peak memory.
# ------------------------------------------------------------------------------------------------
declare -A peak_kb
fatsort_over=""
measure() {  # measure NAME IMAGE-TO-CHECK-OR-- COMMAND...
  local name=$1 check=$2 rc=0
  shift 2
  /usr/bin/time -v -o "$results/time-$name.txt" "$@" >"$results/out-$name.txt" 2>&1 || rc=$?
  if [ "$rc" = 124 ] && [ "$name" = fatsort ]; then
    echo "fatsort took longer than ${FATSORT_LIMIT} s on $(manifest $big SLOTS) slots: it is not timed there"
    fatsort_over=65472
    peak_kb[$name]=nan
    return 0
  fi
  if [ "$rc" != 0 ]; then
    cat "$results/out-$name.txt" >&2
    echo "$name failed; nothing timed" >&2
    exit 1
  fi
  peak_kb[$name]=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$results/time-$name.txt")
  if [ "$check" != "--" ] && ! fsck.fat -n "$check" >"$results/fsck-$name.txt" 2>&1; then
    cat "$results/fsck-$name.txt" >&2
    echo "fsck.fat -n finds faults after $name" >&2
    exit 1
  fi
}

measure lnview -- env LNDOS_DRIVES="C=$big_img" "$bin/lnview" 'C:\BENCH'
measure mdir -- mdir -a -i "$big_img" ::/BENCH
measure lnview-floppy -- env LNDOS_DRIVES="A=$work/$floppy.img" "$bin/lnview" 'A:\BENCH'
measure mdir-floppy -- mdir -a -i "$work/$floppy.img" ::/BENCH
cp "$big_img" "$scratch"
measure lnorder "$scratch" env LNDOS_DRIVES="C=$scratch" "$bin/lnorder" 'C:\BENCH'
cp "$big_img" "$scratch"
measure fatsort "$scratch" timeout "$FATSORT_LIMIT" fatsort -d /BENCH "$scratch"
cp "$big_img" "$scratch"
measure lnerase "$scratch" env LNDOS_DRIVES="C=$scratch" "$bin/lnerase" "C:\\BENCH\\$erase_name"
cp "$big_img" "$scratch"
measure mdel "$scratch" mdel -i "$scratch" "::/BENCH/$erase_name"
listing_bytes=$(wc -c <"$results/out-lnview.txt")
floppy_listing_bytes=$(wc -c <"$results/out-lnview-floppy.txt")
echo "checked runs: every command succeeds and leaves a clean image"

# ------------------------------------------------------------------------------------------------
# Timing
# ------------------------------------------------------------------------------------------------
# time_it NAME RUNS WARMUP [hyperfine options...] -- COMMAND: one hyperfine run of one command,
# no shell in between, its JSON in the results directory; fails when the command does.
time_it() {
  local name=$1 runs=$2 warmup=$3
  shift 3
  local opts=()
  while [ "$1" != "--" ]; do opts+=("$1"); shift; done
  shift
  if ! hyperfine -N --style basic --warmup "$warmup" --runs "$runs" "${opts[@]}" \
      --export-json "$results/$name.json" -n "$name" "$1" >"$results/hyperfine-$name.txt" 2>&1; then
    return 1
  fi
  jq -r --arg n "$name" '.results[0] | "  \($n): median \(.median * 1000 | . * 100 | round / 100) ms, '\
'min \(.min * 1000 | . * 100 | round / 100), max \(.max * 1000 | . * 100 | round / 100), \(.times | length) runs"' \
    "$results/$name.json"
}
median() { jq -r '.results[0].median' "$results/$1.json" 2>/dev/null || echo nan; }
# fresh FROM TO: the --prepare command of a writer's run, a fresh copy of the image synced to the
# disk, so that the run's first flush does not wait for the copy's megabytes to go out.
fresh() { echo "sh -c 'cp $1 $2 && sync $2'"; }

echo
echo "timing (hyperfine, warm page cache)"
# Each tool sees only the drive it works on, as a user would map it.
export LNDOS_DRIVES="C=$big_img"
time_it lnview "$RUNS" 3 -- "$bin/lnview 'C:\\BENCH'"
time_it mdir "$RUNS" 3 -- "mdir -a -i $big_img ::/BENCH"
export LNDOS_DRIVES="A=$work/$floppy.img"
time_it lnview-floppy "$RUNS" 3 -- "$bin/lnview 'A:\\BENCH'"
time_it mdir-floppy "$RUNS" 3 -- "mdir -a -i $work/$floppy.img ::/BENCH"
export LNDOS_DRIVES="D=$scratch"
time_it lnerase "$SLOW_RUNS" 1 --prepare "$(fresh "$big_img" "$scratch")" -- "$bin/lnerase 'D:\\BENCH\\$erase_name'"
time_it mdel "$RUNS" 3 --prepare "$(fresh "$big_img" "$scratch")" -- "mdel -i $scratch ::/BENCH/$erase_name"

# The floor: the directory's bytes read once from the image, and the output's bytes (the listing,
# or the directory written back) written once.
cp "$big_img" "$work/floor.img"
time_it floor-read "$RUNS" 3 -- \
  "dd if=$big_img of=/dev/null bs=$big_bytes count=1 iflag=skip_bytes skip=$big_offset status=none"
time_it floor-list "$RUNS" 3 -- "dd if=/dev/zero of=/dev/null bs=$listing_bytes count=1 status=none"
time_it floor-write "$RUNS" 3 -- \
  "dd if=/dev/zero of=$work/floor.img bs=$big_bytes count=1 oflag=seek_bytes seek=$big_offset conv=notrunc status=none"
# The floor of a durable rewrite: the directory read, a record of it written and flushed, the same
# bytes written back and flushed, the record removed, each folder change flushed.
time_it floor-rewrite "$SLOW_RUNS" 1 --prepare "$(fresh "$big_img" "$work/floor.img")" -- \
  "$bin/floor_rewrite $work/floor.img $big_offset $big_bytes"
time_it floor-read-floppy "$RUNS" 3 -- \
  "dd if=$work/$floppy.img of=/dev/null bs=$floppy_bytes count=1 iflag=skip_bytes skip=$floppy_offset status=none"
time_it floor-list-floppy "$RUNS" 3 -- "dd if=/dev/zero of=/dev/null bs=$floppy_listing_bytes count=1 status=none"

# Scaling: lnorder and fatsort at 4,096, 16,384 and 65,472 slots, each on a fresh copy.
declare -A scale_slots=([$small]=4096 [$mid]=16384 [$big]=65472)
for image in $small $mid $big; do
  s=${scale_slots[$image]}
  runs=$SLOW_RUNS
  time_it "lnorder-$s" "$runs" 1 --prepare "$(fresh "$work/$image.img" "$scratch")" -- "$bin/lnorder 'D:\\BENCH'"
  if [ -n "$fatsort_over" ] && [ "$s" -ge "$fatsort_over" ]; then
    echo "  fatsort-$s: not timed, it took longer than ${FATSORT_LIMIT} s at $fatsort_over slots"
    continue
  fi
  runs=$FATSORT_RUNS
  warmup=1
  [ "$image" = "$big" ] && { runs=$FATSORT_BIG_RUNS; warmup=0; }
  if ! time_it "fatsort-$s" "$runs" "$warmup" --prepare "$(fresh "$work/$image.img" "$scratch")" -- \
      "timeout $FATSORT_LIMIT fatsort -d /BENCH $scratch"; then
    echo "  fatsort-$s: over the limit of ${FATSORT_LIMIT} s per run"
    rm -f "$results/fatsort-$s.json"
    fatsort_over=$s
  fi
done

# Containers: the largest directory inside an HDI (PC-98 table) and inside a dynamic VHD, each
# tool beside its time on the raw image in this same run.
for kind in hdi vhd; do
  export LNDOS_DRIVES="C=$work/$big.$kind"
  time_it "lnview-$kind" "$RUNS" 3 -- "$bin/lnview 'C:\\BENCH'"
  export LNDOS_DRIVES="D=$work/work.$kind"
  time_it "lnorder-$kind" "$SLOW_RUNS" 1 --prepare "$(fresh "$work/$big.$kind" "$work/work.$kind")" -- \
    "$bin/lnorder 'D:\\BENCH'"
  time_it "lnerase-$kind" "$SLOW_RUNS" 1 --prepare "$(fresh "$work/$big.$kind" "$work/work.$kind")" -- \
    "$bin/lnerase 'D:\\BENCH\\$erase_name'"
done
# The fragmented floppy's directory (4,096 slots in 256 scattered clusters) beside the FAT16 one
# of as many slots in 64 clusters, in the same run.
export LNDOS_DRIVES="D=$work/work-floppy.img"
time_it lnorder-floppy "$SLOW_RUNS" 1 --prepare "$(fresh "$work/$floppy.img" "$work/work-floppy.img")" -- \
  "$bin/lnorder 'D:\\BENCH'"
export LNDOS_DRIVES="D=$scratch"

# Diagnostic, no target: the same two writers with the image in memory (tmpfs), where a flush
# costs nothing, to tell the cost of the host DOS's flushes from the tools' own work.
if [ -d /dev/shm ] && [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && shm=$(mktemp -d -p /dev/shm 2>/dev/null); then
  export LNDOS_DRIVES="D=$shm/work.img"
  for image in $small $mid $big; do
    cp "$work/$image.img" "$shm/orig.img"
    cp "$work/$image.img" "$shm/work.img"
    time_it "lnorder-tmpfs-${scale_slots[$image]}" "$SLOW_RUNS" 1 --prepare "cp $shm/orig.img $shm/work.img" -- \
      "$bin/lnorder 'D:\\BENCH'"
  done
  cp "$big_img" "$shm/orig.img"
  time_it lnerase-tmpfs "$SLOW_RUNS" 1 --prepare "cp $shm/orig.img $shm/work.img" -- \
    "$bin/lnerase 'D:\\BENCH\\$erase_name'"
  time_it mdel-tmpfs "$RUNS" 3 --prepare "cp $shm/orig.img $shm/work.img" -- "mdel -i $shm/work.img ::/BENCH/$erase_name"
  export LNDOS_DRIVES="D=$scratch"
fi

# ------------------------------------------------------------------------------------------------
# Table and targets
# ------------------------------------------------------------------------------------------------
ms() { awk -v t="$1" 'BEGIN { if (t == "nan") print "n/a"; else printf "%.2f", t * 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "nan" || b == "nan" || b == 0) print "n/a"; else printf "%.3g", a / b }'; }
sum() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "nan" || b == "nan") print "nan"; else print a + b }'; }
mib() { awk -v k="$1" 'BEGIN { if (k == "nan") print "n/a"; else printf "%.1f", k / 1024 }'; }
# against VALUE LIMIT: the value with its target and whether it is met; "-" for no target
against() {
  awk -v v="$1" -v l="$2" 'BEGIN {
    if (l == "-") print v
    else if (v == "n/a") printf "n/a (target %s)", l
    else printf "%s (target %s, %s)", v, l, (v + 0 <= l + 0 ? "met" : "missed")
  }'
}

floor_view=$(sum "$(median floor-read)" "$(median floor-list)")
floor_floppy=$(sum "$(median floor-read-floppy)" "$(median floor-list-floppy)")
floor_store=$(sum "$(median floor-read)" "$(median floor-write)")

# lnorder's peak memory: at most twice the directory's size and 8 MiB.
limit_kb=$((2 * big_bytes / 1024 + 8192))
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
mem=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
table="$results/table.md"
{
  echo "Machine: $(nproc) CPUs, $cpu, $mem memory, $(uname -sr)"
  echo "Tools: $(hyperfine --version), fatsort $(fatsort --version 2>/dev/null | sed -n 's/^fatsort //p' | head -1),"\
       "mtools $(mdir --version 2>/dev/null | head -1 | awk '{print $NF}'), $(c++ --version | head -1)"
  echo "Images: in a temporary directory on file system type $(stat -f -c %T "$work"), page cache warm"
  echo "Tree: $(git rev-parse --short HEAD 2>/dev/null || echo unknown)$(git diff --quiet HEAD 2>/dev/null || echo ' with uncommitted changes')"
  echo
  echo "Directory BENCH: $(manifest $big SLOTS) slots ($(mib $((big_bytes / 1024))) MiB), $(manifest $big FILES) files," \
       "FAT16, 2 KiB clusters; floppy: $(manifest $floppy SLOTS) slots in 256 scattered clusters, FAT12"
  echo
  echo "| measurement | ours (ms) | peer | peer (ms) | ours / peer | floor (ms) | ours / floor |"
  echo "|---|---:|---|---:|---:|---:|---:|"
  row() {  # row LABEL OURS PEER-LABEL PEER PEER-TARGET FLOOR FLOOR-TARGET
    echo "| $1 | $(ms "$2") | $3 | $(ms "$4") | $(against "$(ratio "$2" "$4")" "$5") |" \
         "$(ms "$6") | $(against "$(ratio "$2" "$6")" "$7") |"
  }
  row "lnview, 65,472 slots" "$(median lnview)" "mdir -a" "$(median mdir)" 0.5 "$floor_view" 3
  row "lnview, floppy" "$(median lnview-floppy)" "mdir -a" "$(median mdir-floppy)" - "$floor_floppy" 3
  row "lnorder, 65,472 slots" "$(median lnorder-65472)" "fatsort -d" "$(median fatsort-65472)" 0.02 "$floor_store" 3
  row "lnerase, 65,472 slots" "$(median lnerase)" "mdel" "$(median mdel)" 0.35 "$floor_store" 3
  row "lnorder, 65,472 slots, durable" "$(median lnorder-65472)" "durable rewrite floor" "$(median floor-rewrite)" 2 \
      "$floor_store" -
  row "lnorder, floppy (4,096 slots)" "$(median lnorder-floppy)" "lnorder, FAT16 4,096 slots" "$(median lnorder-4096)" 1.3 \
      "$floor_store" -
  if [ -f "$results/lnerase-tmpfs.json" ]; then
    row "lnorder, image on tmpfs (diagnostic)" "$(median lnorder-tmpfs-65472)" "fatsort -d" "$(median fatsort-65472)" - \
        "$floor_store" -
    row "lnerase, image on tmpfs (diagnostic)" "$(median lnerase-tmpfs)" "mdel, tmpfs" "$(median mdel-tmpfs)" - \
        "$floor_store" -
  fi
  echo
  echo "Floor: dd of the directory's bytes to /dev/null, $(ms "$(median floor-read)") ms (floppy $(ms "$(median floor-read-floppy)") ms);"\
       "of the listing's $listing_bytes bytes from /dev/zero, $(ms "$(median floor-list)") ms (floppy, $floppy_listing_bytes bytes,"\
       "$(ms "$(median floor-list-floppy)") ms); of the directory's bytes into the image, $(ms "$(median floor-write)") ms;"\
       "a durable rewrite of them (record written and flushed, bytes written back and flushed, record removed),"\
       "$(ms "$(median floor-rewrite)") ms."
  echo
  echo "| scaling | lnorder (ms) | fatsort -d (ms) | lnorder / fatsort | lnorder, tmpfs (ms, diagnostic) |"
  echo "|---|---:|---:|---:|---:|"
  for s in 4096 16384 65472; do
    echo "| $s slots | $(ms "$(median lnorder-$s)") | $(ms "$(median fatsort-$s)") |" \
         "$(ratio "$(median lnorder-$s)" "$(median fatsort-$s)") | $(ms "$(median lnorder-tmpfs-$s)") |"
  done
  echo
  echo "lnorder, 65,472 / 16,384 slots:" \
       "$(against "$(ratio "$(median lnorder-65472)" "$(median lnorder-16384)")" 5)"
  echo
  echo "| in a container, 65,472 slots | raw image (ms) | HDI, PC-98 table (ms) | HDI / raw | dynamic VHD (ms) | VHD / raw |"
  echo "|---|---:|---:|---:|---:|---:|"
  for tool in lnview lnorder lnerase; do
    raw=$(median "$tool")
    [ "$tool" = lnorder ] && raw=$(median lnorder-65472)
    echo "| $tool | $(ms "$raw") | $(ms "$(median "$tool-hdi")") | $(ratio "$(median "$tool-hdi")" "$raw") |" \
         "$(ms "$(median "$tool-vhd")") | $(ratio "$(median "$tool-vhd")" "$raw") |"
  done
  echo
  echo "| peak memory (MiB) | ours | peer |"
  echo "|---|---:|---:|"
  echo "| lnview / mdir -a | $(mib "${peak_kb[lnview]}") | $(mib "${peak_kb[mdir]}") |"
  lnorder_peak=$(awk -v v="${peak_kb[lnorder]}" -v l="$limit_kb" 'BEGIN {
    printf "%.1f (target %.1f, %s)", v / 1024, l / 1024, (v + 0 <= l + 0 ? "met" : "missed") }')
  echo "| lnorder / fatsort -d | $lnorder_peak | $(mib "${peak_kb[fatsort]}") |"
  echo "| lnerase / mdel | $(mib "${peak_kb[lnerase]}") | $(mib "${peak_kb[mdel]}") |"
} >"$table"

targets="$results/targets.txt"
: >"$targets"
# target LABEL VALUE LIMIT DETAIL: met when VALUE <= LIMIT; a miss says by what factor
target() {
  awk -v label="$1" -v v="$2" -v l="$3" -v detail="$4" 'BEGIN {
    if (v == "n/a" || v == "nan") { printf "%-13s %-36s (limit %s)\n", "not measured", label, l; exit }
    verdict = v + 0 <= l + 0 ? "met" : sprintf("MISSED x%.3g", v / l)
    printf "%-13s %-36s %s (limit %s)  %s\n", verdict, label, v, l, detail
  }' >>"$targets"
}
vs() { echo "$(ms "$(median "$1")") ms vs $(ms "$2") ms"; }
target "lnview / mdir -a, 65,472 slots" "$(ratio "$(median lnview)" "$(median mdir)")" 0.5 "$(vs lnview "$(median mdir)")"
target "lnerase / mdel, 65,472 slots" "$(ratio "$(median lnerase)" "$(median mdel)")" 0.35 "$(vs lnerase "$(median mdel)")"
target "lnorder / durable rewrite floor" "$(ratio "$(median lnorder-65472)" "$(median floor-rewrite)")" 2 \
  "$(vs lnorder-65472 "$(median floor-rewrite)")"
target "lnorder, floppy / FAT16 4,096 slots" "$(ratio "$(median lnorder-floppy)" "$(median lnorder-4096)")" 1.3 \
  "$(vs lnorder-floppy "$(median lnorder-4096)")"
if [ -f "$results/fatsort-65472.json" ]; then
  target "lnorder / fatsort -d, 65,472 slots" "$(ratio "$(median lnorder-65472)" "$(median fatsort-65472)")" 0.02 \
    "$(vs lnorder-65472 "$(median fatsort-65472)")"
else
  # fatsort ran past its limit: the limit is a lower bound of its time, so the ratio is an upper one.
  target "lnorder / fatsort -d, 65,472 slots" "$(ratio "$(median lnorder-65472)" "$FATSORT_LIMIT")" 0.02 \
    "$(ms "$(median lnorder-65472)") ms vs fatsort over its ${FATSORT_LIMIT} s limit (ratio is an upper bound)"
fi
target "lnorder, 65,472 / 16,384 slots" "$(ratio "$(median lnorder-65472)" "$(median lnorder-16384)")" 5 \
  "$(vs lnorder-65472 "$(median lnorder-16384)")"
target "lnorder peak memory (KiB)" "${peak_kb[lnorder]}" "$limit_kb" "2 x $((big_bytes / 1024)) KiB directory + 8 MiB"
target "lnview / floor, 65,472 slots" "$(ratio "$(median lnview)" "$floor_view")" 3 "$(vs lnview "$floor_view")"
target "lnview / floor, floppy" "$(ratio "$(median lnview-floppy)" "$floor_floppy")" 3 "$(vs lnview-floppy "$floor_floppy")"
target "lnorder / floor, 65,472 slots" "$(ratio "$(median lnorder-65472)" "$floor_store")" 3 "$(vs lnorder-65472 "$floor_store")"
target "lnerase / floor, 65,472 slots" "$(ratio "$(median lnerase)" "$floor_store")" 3 "$(vs lnerase "$floor_store")"
for kind in hdi vhd; do
  target "lnview, $kind / raw" "$(ratio "$(median lnview-$kind)" "$(median lnview)")" 1.2 \
    "$(vs lnview-$kind "$(median lnview)")"
  target "lnorder, $kind / raw" "$(ratio "$(median lnorder-$kind)" "$(median lnorder-65472)")" 1.2 \
    "$(vs lnorder-$kind "$(median lnorder-65472)")"
  target "lnerase, $kind / raw" "$(ratio "$(median lnerase-$kind)" "$(median lnerase)")" 1.2 \
    "$(vs lnerase-$kind "$(median lnerase)")"
done

echo
cat "$table"
echo
echo "Targets:"
cat "$targets"
echo
echo "JSON, table and targets: ${results#"$repo"/}"

# ------------------------------------------------------------------------------------------------
# Profile: where the slow tools spend their instructions and their system calls
# ------------------------------------------------------------------------------------------------
if [ "$profile" = 1 ]; then
  prof() {  # prof NAME IMAGE-TO-COPY-OR-- COMMAND...
    local name=$1 image=$2
    shift 2
    [ "$image" = "--" ] || cp "$image" "$scratch"
    valgrind --tool=callgrind --callgrind-out-file="$results/callgrind-$name.out" "$@" >/dev/null 2>&1
    echo "== $name: callgrind, instructions by function (self)"
    callgrind_annotate "$results/callgrind-$name.out" 2>/dev/null | sed -n '/file:function/,$p' | sed -n '3,14p' | cut -c1-150 || true
    echo "== $name: callgrind, instructions by function (inclusive, below main)"
    callgrind_annotate --inclusive=yes "$results/callgrind-$name.out" 2>/dev/null | sed -n '/file:function/,$p' |
      sed -n '3,$p' | grep -v -E 'ld-linux|below main|libc-start|\?\?\?:main ' | head -14 | cut -c1-150 || true
    [ "$image" = "--" ] || cp "$image" "$scratch"
    strace -f -c -o "$results/strace-$name.txt" "$@" >/dev/null 2>&1
    echo "== $name: system calls (count, system time)"
    sed -n '3,9p' "$results/strace-$name.txt"
    echo
  }
  export LNDOS_DRIVES="C=$big_img;D=$scratch"
  {
    prof lnview -- "$bin/lnview" 'C:\BENCH'
    prof lnorder "$big_img" "$bin/lnorder" 'D:\BENCH'
    prof lnerase "$big_img" "$bin/lnerase" "D:\\BENCH\\$erase_name"
  } | tee "$results/profile.txt"
fi
