#!/usr/bin/env bash
# Builds an optimised tree and runs every benchmark program under bench/ at full size.
# Each program prints its result lines (ratios against a peer measured in the same run).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup-debian.sh"
"$root/tools/build.sh" "$root/build-bench" -DCMAKE_BUILD_TYPE=Release -DECHOPLOT_BUILD_TESTS=OFF
export QT_QPA_PLATFORM=offscreen
for exe in $(find "$root/build-bench/bench" -mindepth 2 -maxdepth 2 -type f -executable -name 'bench_*' | sort); do
  echo "== $(basename "$exe")"
  "$exe" "$@"
done
