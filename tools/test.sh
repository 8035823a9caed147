#!/usr/bin/env bash
# Installs what is missing, builds Echoplot and runs the whole test suite:
#   1. the normal build: every test (unit, gui offscreen, net when root, bench smoke runs);
#   2. the engine and tree-grid tests under AddressSanitizer and UBSan;
#   3. the threaded engine and tree-grid tests under ThreadSanitizer;
#   4. an install of the normal build into a temporary folder, checked as a desktop sees it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup-debian.sh"
jobs=${ECHOPLOT_JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen
status=0

run_ctest() { # dir, ctest args...
  local dir=$1; shift
  (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@") || status=1
}

echo "== build"
"$root/tools/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== tests"
run_ctest "$root/build"

echo "== AddressSanitizer + UBSan"
"$root/tools/build.sh" "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DECHOPLOT_SANITIZE=address,undefined \
  -DECHOPLOT_BUILD_GUI=OFF -DECHOPLOT_BUILD_BENCH=OFF
run_ctest "$root/build-asan" -L unit

echo "== ThreadSanitizer"
"$root/tools/build.sh" "$root/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DECHOPLOT_SANITIZE=thread \
  -DECHOPLOT_BUILD_GUI=OFF -DECHOPLOT_BUILD_BENCH=OFF
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
run_ctest "$root/build-tsan" -L threads

echo "== install"
"$root/tools/check-install.sh" "$root/build" || status=1

exit $status
