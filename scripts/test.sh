#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test (the preset "default", in build/).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
export PATH="$PATH:/usr/sbin:/sbin"
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)"
ctest --preset default -j"$(nproc)"
