#!/usr/bin/env bash
# Installs the Debian 12 packages that Echoplot needs to build, test and run, skipping those already present.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-svg-dev qt6-multimedia-dev libqt6multimedia6 qt6-qpa-plugins
  gstreamer1.0-plugins-good dbus-daemon
  libsqlite3-dev libidn2-dev libxxhash-dev libgtest-dev libgmock-dev libbenchmark-dev
  libxcb1-dev
  xvfb xauth x11-apps trayer imagemagick fonts-noto-color-emoji fonts-dejavu-core fonts-noto-cjk
  iproute2 iputils-ping fping nftables procps
  qt6-translations-l10n
  desktop-file-utils appstream dpkg-dev file xdotool
  libfuse3-dev fuse3
  cpio perl python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
