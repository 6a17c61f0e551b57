#!/usr/bin/env bash
# Times lnview, lnorder and lnerase beside mdir, fatsort and mdel on the benchmark images, and
# beside their floors: the bytes read and written once for lnview, a careful durable rewrite for
# the writers. Every comparison is timed in paired rounds (each command once a round, in turn),
# and a ratio is the median of the rounds' ratios with its quartiles. Also measures peak memory
# and page faults, runs the lnorder scaling series and says which targets are met.
#
#   bash bench/run.sh              the whole run, four to six minutes (a third of it fatsort)
#   bash bench/run.sh --profile    the same, then callgrind and a system-call count per tool
#
# Release tools, the floor, the timer and the image maker are built in build-bench (the preset
# "bench"); the images live in a temporary directory that is removed at the end; the plans, the
# runs (one line each), the table and the targets stay in build-bench/bench-results.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
profile=0
[ "${1:-}" = "--profile" ] && profile=1

# Limits, overridable from the environment.
FATSORT_LIMIT=${FATSORT_LIMIT:-120}   # seconds for one fatsort run; a slower size is not timed
RUNS=${RUNS:-30}                      # rounds of every group
FATSORT_RUNS=${FATSORT_RUNS:-5}       # fatsort grows about quadratically: fewer rounds beside it
FATSORT_BIG_RUNS=${FATSORT_BIG_RUNS:-3}

export PATH="$PATH:/usr/sbin:/sbin"
# The tools' own bytes, as on DOS, whatever the terminal: the timings compare like with like.
export LNDOS_CONSOLE=dos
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
# Timing, in paired rounds
# ------------------------------------------------------------------------------------------------
# A group is commands timed together: every round runs each of them once, in turn (bench_rounds
# turns their order by one each round), and a ratio is the median of the ratios of runs of the
# same round, so that the machine's load moves both of its sides alike. Timed in blocks of their
# own, a tool that spends its time on the CPU and a floor that waits on the disk drift apart
# with the load. A writer works on a fresh copy, synced to the disk before its run: without
# that the run's first flush, the undo record's, waits for the copy's 48 MiB to go out.

# plan NAME PREPARE FLUSH [VAR=VALUE...] WORD...: one line of a group's plan; PREPARE runs before
# the run, untimed, and FLUSH is a file flushed with fdatasync at its end, timed ("-": none).
plan() { local IFS=$'\t'; echo "$*"; }
fresh() { echo "cp $1 $2 && sync $2"; }
# rounds GROUP ROUNDS WARMUP: times the plan read from the standard input; fails when a run does.
rounds() {
  local group=$1 n=$2 warmup=$3
  cat >"$results/$group.plan"
  if ! "$bin/bench_rounds" run "$results/$group.plan" "$n" "$warmup" "$results/$group.tsv" \
      2>"$results/$group.err"; then
    cat "$results/$group.err" >&2
    rm -f "$results/$group.tsv"
    return 1
  fi
  local name
  for name in $(cut -f1 "$results/$group.plan"); do
    awk -v n="$name" -v t="$(med "$group" "$name")" 'BEGIN { printf "  %s: median %.2f ms\n", n, t * 1000 }'
  done
}
# med GROUP NAME [rss|faults]: the median of a command's runs (wall seconds by default).
med() {
  if [ -f "$results/$1.tsv" ]; then "$bin/bench_rounds" median "$results/$1.tsv" "${@:2}"; else echo nan; fi
}
# ratio GROUP A B...: A over the sum of the Bs in each round, "median first-quartile third-quartile".
ratio() {
  if [ -f "$results/$1.tsv" ]; then "$bin/bench_rounds" ratio "$results/$1.tsv" "${@:2}"; else echo nan nan nan; fi
}

echo
echo "timing (paired rounds, warm page cache)"
erase_at=$(manifest $big ERASE_CLUSTER_OFFSET)
cluster_bytes=$(manifest $big CLUSTER_BYTES)
work_drive="LNDOS_DRIVES=D=$scratch"
# Each tool sees only the drive it works on, as a user would map it. The floor of lnview: the
# directory's bytes read once from the image at its offset, and the listing's bytes written once.
{
  plan lnview - - "LNDOS_DRIVES=C=$big_img" "$bin/lnview" 'C:\BENCH'
  plan mdir - - mdir -a -i "$big_img" ::/BENCH
  plan floor-read - - dd "if=$big_img" of=/dev/null "bs=$big_bytes" count=1 iflag=skip_bytes "skip=$big_offset" status=none
  plan floor-list - - dd if=/dev/zero of=/dev/null "bs=$listing_bytes" count=1 status=none
} | rounds view "$RUNS" 3
# The floppy's floor reads its directory's 128 KiB in one piece although the directory is scattered.
{
  plan lnview - - "LNDOS_DRIVES=A=$work/$floppy.img" "$bin/lnview" 'A:\BENCH'
  plan mdir - - mdir -a -i "$work/$floppy.img" ::/BENCH
  plan floor-read - - dd "if=$work/$floppy.img" of=/dev/null "bs=$floppy_bytes" count=1 iflag=skip_bytes \
    "skip=$floppy_offset" status=none
  plan floor-list - - dd if=/dev/zero of=/dev/null "bs=$floppy_listing_bytes" count=1 status=none
} | rounds view-floppy "$RUNS" 3
# lnorder beside its durable rewrite floor, at the three sizes, and on the floppy's 256 scattered
# clusters beside the FAT16 directory of as many slots in 64.
{
  plan lnorder-65472 "$(fresh "$big_img" "$scratch")" - "$work_drive" "$bin/lnorder" 'D:\BENCH'
  plan floor-rewrite "$(fresh "$big_img" "$work/floor.img")" - \
    "$bin/floor_rewrite" "$work/floor.img" "$big_offset" "$big_bytes"
  plan lnorder-16384 "$(fresh "$work/$mid.img" "$scratch")" - "$work_drive" "$bin/lnorder" 'D:\BENCH'
  plan lnorder-4096 "$(fresh "$work/$small.img" "$scratch")" - "$work_drive" "$bin/lnorder" 'D:\BENCH'
  plan lnorder-floppy "$(fresh "$work/$floppy.img" "$scratch")" - "$work_drive" "$bin/lnorder" 'D:\BENCH'
} | rounds order "$RUNS" 1
# lnerase beside its own floor (the directory read, the cluster of the entry rewritten durably),
# mdel with an fdatasync of the image after it (the fair peer: lnerase's delete is on the disk
# when it ends), and mdel alone, which flushes nothing.
{
  plan lnerase "$(fresh "$big_img" "$scratch")" - "$work_drive" "$bin/lnerase" "D:\\BENCH\\$erase_name"
  plan floor-erase "$(fresh "$big_img" "$work/floor.img")" - \
    "$bin/floor_rewrite" "$work/floor.img" "$big_offset" "$big_bytes" "$erase_at" "$cluster_bytes"
  plan mdel-fdatasync "$(fresh "$big_img" "$scratch")" "$scratch" mdel -i "$scratch" "::/BENCH/$erase_name"
  plan mdel "$(fresh "$big_img" "$scratch")" - mdel -i "$scratch" "::/BENCH/$erase_name"
} | rounds erase "$RUNS" 1

# lnorder beside fatsort at each size; fatsort grows about quadratically, so it has few rounds.
declare -A scale_slots=([$small]=4096 [$mid]=16384 [$big]=65472)
for image in $small $mid $big; do
  s=${scale_slots[$image]}
  if [ -n "$fatsort_over" ] && [ "$s" -ge "$fatsort_over" ]; then
    echo "  fatsort-$s: not timed, it took longer than ${FATSORT_LIMIT} s at $fatsort_over slots"
    continue
  fi
  n=$FATSORT_RUNS
  warmup=1
  [ "$image" = "$big" ] && { n=$FATSORT_BIG_RUNS; warmup=0; }
  if ! {
    plan "lnorder-$s" "$(fresh "$work/$image.img" "$scratch")" - "$work_drive" "$bin/lnorder" 'D:\BENCH'
    plan "fatsort-$s" "$(fresh "$work/$image.img" "$scratch")" - timeout "$FATSORT_LIMIT" fatsort -d /BENCH "$scratch"
  } | rounds "fatsort-$s" "$n" "$warmup"; then
    echo "  fatsort-$s: over the limit of ${FATSORT_LIMIT} s per run"
    fatsort_over=$s
  fi
done

# Containers: each tool on the largest directory in the raw image, in an HDI (PC-98 table) and in
# a dynamic VHD, in the same rounds.
for tool in lnview lnorder lnerase; do
  for kind in img hdi vhd; do
    case $tool in
      lnview) plan "$kind" - - "LNDOS_DRIVES=C=$work/$big.$kind" "$bin/lnview" 'C:\BENCH' ;;
      lnorder) plan "$kind" "$(fresh "$work/$big.$kind" "$work/work.$kind")" - \
                 "LNDOS_DRIVES=D=$work/work.$kind" "$bin/lnorder" 'D:\BENCH' ;;
      lnerase) plan "$kind" "$(fresh "$work/$big.$kind" "$work/work.$kind")" - \
                 "LNDOS_DRIVES=D=$work/work.$kind" "$bin/lnerase" "D:\\BENCH\\$erase_name" ;;
    esac
  done | rounds "$tool-containers" "$RUNS" 1
done

# Diagnostic, no target: the two writers with the image in memory (tmpfs), where a flush costs
# nothing, to tell the cost of the host DOS's flushes from the tools' own work.
if [ -d /dev/shm ] && [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && shm=$(mktemp -d -p /dev/shm 2>/dev/null); then
  for image in $small $mid $big; do cp "$work/$image.img" "$shm/$image.img"; done
  {
    for image in $small $mid $big; do
      plan "lnorder-${scale_slots[$image]}" "cp $shm/$image.img $shm/work.img" - "LNDOS_DRIVES=D=$shm/work.img" \
        "$bin/lnorder" 'D:\BENCH'
    done
    plan lnerase "cp $shm/$big.img $shm/work.img" - "LNDOS_DRIVES=D=$shm/work.img" "$bin/lnerase" "D:\\BENCH\\$erase_name"
    plan mdel "cp $shm/$big.img $shm/work.img" - mdel -i "$shm/work.img" "::/BENCH/$erase_name"
  } | rounds tmpfs "$RUNS" 1
fi

# ------------------------------------------------------------------------------------------------
# Table and targets
# ------------------------------------------------------------------------------------------------
ms() { awk -v t="$1" 'BEGIN { if (t == "nan") print "n/a"; else printf "%.2f", t * 1000 }'; }
mib() { awk -v k="$1" 'BEGIN { if (k == "nan") print "n/a"; else printf "%.1f", k / 1024 }'; }
# sum_med GROUP NAME...: the medians of the commands added, for the table (the ratio is taken
# round by round, not from these).
sum_med() {
  local group=$1 total=0 name
  shift
  for name in "$@"; do total=$(awk -v a="$total" -v b="$(med "$group" "$name")" 'BEGIN { print a + b }'); done
  echo "$total"
}

targets="$results/targets.txt"
: >"$targets"
# verdict VALUE LIMIT: "met", "MISSED xF", or "-" when there is no target
verdict() {
  awk -v v="$1" -v l="$2" 'BEGIN {
    if (l == "-") print "-"
    else if (v == "nan") print "not measured"
    else if (v + 0 <= l + 0) print "met"
    else printf "MISSED x%.3g\n", v / l
  }'
}
# row LABEL GROUP A AGAINST LIMIT B...: a row of the table, A's runs over the Bs' round by round;
# with a LIMIT, a line of targets.txt too.
row() {
  local label=$1 group=$2 a=$3 against=$4 limit=$5
  shift 5
  local r q1 q3 v
  read -r r q1 q3 <<<"$(ratio "$group" "$a" "$@")"
  v=$(verdict "$r" "$limit")
  echo "| $label | $(ms "$(med "$group" "$a")") | $against | $(ms "$(sum_med "$group" "$@")") |" \
       "$r ($q1 to $q3) | $([ "$limit" = - ] && echo - || echo "$limit, $v") |"
  if [ "$limit" != - ]; then
    printf "%-13s %-44s %s (%s to %s, limit %s)  %s ms vs %s ms\n" "$v" "$label / $against" "$r" "$q1" "$q3" "$limit" \
      "$(ms "$(med "$group" "$a")")" "$(ms "$(sum_med "$group" "$@")")" >>"$targets"
  fi
}

# lnorder's peak memory: at most twice the directory's size and 8 MiB.
limit_kb=$((2 * big_bytes / 1024 + 8192))
cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
mem=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
table="$results/table.md"
{
  echo "Machine: $(nproc) CPUs, $cpu, $mem memory, $(uname -sr), load average $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "Tools: fatsort $(fatsort --version 2>/dev/null | sed -n 's/^fatsort //p' | head -1),"\
       "mtools $(mdir --version 2>/dev/null | head -1 | awk '{print $NF}'), $(c++ --version | head -1)"
  echo "Images: in a temporary directory on file system type $(stat -f -c %T "$work"), page cache warm"
  echo "Tree: $(git rev-parse --short HEAD 2>/dev/null || echo unknown)$(git diff --quiet HEAD 2>/dev/null || echo ' with uncommitted changes')"
  echo
  echo "Directory BENCH: $(manifest $big SLOTS) slots ($(mib $((big_bytes / 1024))) MiB), $(manifest $big FILES) files," \
       "FAT16, 2 KiB clusters; floppy: $(manifest $floppy SLOTS) slots in 256 scattered clusters, FAT12"
  echo "Rounds: $RUNS ($FATSORT_RUNS beside fatsort, $FATSORT_BIG_RUNS at 65,472 slots); each ratio is the median of"\
       "the ratios of runs in the same round, with the first and third quartiles."
  echo
  echo "| measurement | ours (ms) | against | theirs (ms) | ours / theirs, median of rounds (quartiles) | target |"
  echo "|---|---:|---|---:|---:|---|"
  row "lnview, 65,472 slots" view lnview "mdir -a" 0.5 mdir
  row "lnview, 65,472 slots" view lnview "its floor (dd read + dd listing)" 3 floor-read floor-list
  row "lnview, floppy" view-floppy lnview "mdir -a" - mdir
  row "lnview, floppy" view-floppy lnview "its floor (dd read + dd listing)" 3 floor-read floor-list
  row "lnorder, 65,472 slots" order lnorder-65472 "durable rewrite floor" 2 floor-rewrite
  if [ -f "$results/fatsort-65472.tsv" ]; then
    row "lnorder, 65,472 slots" fatsort-65472 lnorder-65472 "fatsort -d" 0.02 fatsort-65472
  fi
  row "lnorder, 65,472 slots" order lnorder-65472 "lnorder, 16,384 slots" 5 lnorder-16384
  row "lnorder, floppy (4,096 slots)" order lnorder-floppy "lnorder, FAT16 4,096 slots" 1.1 lnorder-4096
  row "lnerase, 65,472 slots" erase lnerase "its floor (read, one cluster rewritten durably)" 1.5 floor-erase
  row "lnerase, 65,472 slots" erase lnerase "mdel + fdatasync" 0.35 mdel-fdatasync
  row "lnerase, 65,472 slots" erase lnerase "mdel, which flushes nothing" - mdel
  for kind in hdi vhd; do
    for tool in lnview lnorder lnerase; do
      row "$tool, 65,472 slots, $kind" "$tool-containers" "$kind" "$tool, raw image" 1.2 img
    done
  done
  if [ -f "$results/tmpfs.tsv" ]; then
    row "lnerase, image on tmpfs (diagnostic)" tmpfs lnerase "mdel, tmpfs" - mdel
  fi
  echo
  echo "Floors: dd of the directory's bytes to /dev/null, $(ms "$(med view floor-read)") ms (floppy"\
       "$(ms "$(med view-floppy floor-read)") ms); of the listing's $listing_bytes bytes from /dev/zero,"\
       "$(ms "$(med view floor-list)") ms (floppy, $floppy_listing_bytes bytes, $(ms "$(med view-floppy floor-list)") ms);"\
       "a durable rewrite of the directory (read once, record written and flushed, bytes written back and flushed,"\
       "record removed), $(ms "$(med order floor-rewrite)") ms; the same with one cluster rewritten,"\
       "$(ms "$(med erase floor-erase)") ms."
  echo
  echo "| scaling | lnorder (ms) | fatsort -d (ms) | lnorder / fatsort, median of rounds | lnorder, tmpfs (ms, diagnostic) |"
  echo "|---|---:|---:|---:|---:|"
  for s in 4096 16384 65472; do
    echo "| $s slots | $(ms "$(med order "lnorder-$s")") | $(ms "$(med "fatsort-$s" "fatsort-$s")") |" \
         "$(ratio "fatsort-$s" "lnorder-$s" "fatsort-$s" | cut -d' ' -f1) | $(ms "$(med tmpfs "lnorder-$s")") |"
  done
  echo
  echo "| memory | peak (MiB, one run) | minor faults (median) | peer's peak (MiB) |"
  echo "|---|---:|---:|---:|"
  echo "| lnview / mdir -a | $(mib "${peak_kb[lnview]}") | $(med view lnview faults) | $(mib "${peak_kb[mdir]}") |"
  lnorder_peak=$(awk -v v="${peak_kb[lnorder]}" -v l="$limit_kb" 'BEGIN {
    printf "%.1f (target %.1f, %s)", v / 1024, l / 1024, (v + 0 <= l + 0 ? "met" : "missed") }')
  echo "| lnorder / fatsort -d | $lnorder_peak | $(med order lnorder-65472 faults) | $(mib "${peak_kb[fatsort]}") |"
  echo "| lnerase / mdel | $(mib "${peak_kb[lnerase]}") | $(med erase lnerase faults) | $(mib "${peak_kb[mdel]}") |"
  echo "| durable rewrite floor | | $(med order floor-rewrite faults) | |"
} >"$table"

if [ ! -f "$results/fatsort-65472.tsv" ]; then
  # fatsort ran past its limit: the limit is a lower bound of its time, so the ratio is an upper one.
  upper=$(awk -v a="$(med order lnorder-65472)" -v l="$FATSORT_LIMIT" 'BEGIN { printf "%.3g", a / l }')
  printf "%-13s %-44s %s (limit 0.02)  fatsort over its %s s limit: the ratio is an upper bound\n" \
    "$(verdict "$upper" 0.02)" "lnorder, 65,472 slots / fatsort -d" "$upper" "$FATSORT_LIMIT" >>"$targets"
fi
printf "%-13s %-44s %s (limit %s)  2 x %s KiB directory + 8 MiB\n" "$(verdict "${peak_kb[lnorder]}" "$limit_kb")" \
  "lnorder peak memory (KiB)" "${peak_kb[lnorder]}" "$limit_kb" "$((big_bytes / 1024))" >>"$targets"

echo
cat "$table"
echo
echo "Targets:"
cat "$targets"
echo
echo "Plans, runs, table and targets: ${results#"$repo"/}"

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
