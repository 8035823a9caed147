#!/usr/bin/env bash
# Installs what is missing, builds Echoplot and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/tools/setup-debian.sh"
"$root/tools/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ ! -x "$root/build/echoplot" ]; then
  echo "Echoplot's user interface is not built yet: the engine and its tests are, the window is not." >&2
  exit 1
fi
exec "$root/build/echoplot" "$@"
