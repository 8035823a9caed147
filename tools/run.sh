#!/usr/bin/env bash
# Installs what is missing, builds Echoplot (the program's own targets only: tests and benchmarks are
# built by tools/test.sh) and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup-debian.sh"
ECHOPLOT_TARGETS=echoplot "$root/tools/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
exec "$root/build/echoplot" "$@"
