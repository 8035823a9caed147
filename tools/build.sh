#!/usr/bin/env bash
# tools/build.sh BUILD_DIR [cmake options...]: configures (once) and builds; with ECHOPLOT_TARGETS set
# (names separated by blanks), only those targets and what they need.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
jobs=${ECHOPLOT_JOBS:-$(nproc)}
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
targets=()
for target in ${ECHOPLOT_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$dir" -j "$jobs" "${targets[@]}"
