#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test, with the preset named (default
# "default", in build/; "sanitize" builds the same under AddressSanitizer and
# UndefinedBehaviorSanitizer, in build-sanitize/).
#
#   bash scripts/test.sh              bash scripts/test.sh sanitize
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
case $preset in
  default | sanitize) ;;
  *) echo "test.sh: no preset named $preset (default or sanitize)" >&2; exit 1 ;;
esac
bash scripts/deps.sh
export PATH="$PATH:/usr/sbin:/sbin"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j"$(nproc)"
ctest --preset "$preset" -j"$(nproc)"
