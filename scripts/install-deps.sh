#!/usr/bin/env bash
# Installs the packages that building, testing and playing need, on a
# Debian-like machine. Only missing packages are installed.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config make python3
  libgtest-dev libgmock-dev
  libasound2-dev libasound2-plugins alsa-utils
  twolame lame mpg123 ffmpeg sox
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
