#!/usr/bin/env bash
# Installs what is missing, builds Echoplot for installing under /usr (without tests and benchmarks) in
# build-package/ and makes the Debian package there: build-package/echoplot_<version>_<arch>.deb.
# Install it with: sudo apt install ./build-package/echoplot_*.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$root/build-package
"$root/tools/setup-debian.sh"
"$root/tools/build.sh" "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DECHOPLOT_BUILD_TESTS=OFF -DECHOPLOT_BUILD_BENCH=OFF
(cd "$dir" && cpack -G DEB)
ls "$dir"/echoplot_*.deb
