#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer (the
# preset "fuzz", in build-fuzz/), replays the seed corpus of fuzz/corpus/ and every crash input
# kept under fuzz/crashes/, then fuzzes each target for FUZZ_SECONDS (default 120) at once.
# Longer: FUZZ_SECONDS=3600 bash scripts/fuzz.sh
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-120}
bash scripts/deps.sh fuzz
build=build-fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)" >/dev/null

targets=(lnview lnorder lnerase undo_record container)
for t in "${targets[@]}"; do
  inputs=(fuzz/corpus/$t/*)
  [ -d "fuzz/crashes/$t" ] && inputs+=(fuzz/crashes/$t/*)
  "$build/fuzz_$t" -runs=0 "${inputs[@]}" >"$build/replay_$t.log" 2>&1 ||
    { cat "$build/replay_$t.log"; echo "replay of fuzz_$t failed"; exit 1; }
  echo "fuzz_$t: replayed ${#inputs[@]} inputs"
done

pids=()
for t in "${targets[@]}"; do
  work="$build/corpus_$t"
  mkdir -p "$work"
  cp -n fuzz/corpus/$t/* "$work/"
  "$build/fuzz_$t" -max_len=65536 -max_total_time="$seconds" -timeout=20 \
    -artifact_prefix="$build/crash_$t-" "$work" >"$build/fuzz_$t.log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz_${targets[$i]}: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$build/fuzz_${targets[$i]}.log")"
  else
    status=1
    tail -n 60 "$build/fuzz_${targets[$i]}.log"
    echo "fuzz_${targets[$i]} found a crash: $(ls "$build"/crash_"${targets[$i]}"-* 2>/dev/null)"
  fi
done
exit $status
