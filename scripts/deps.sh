#!/usr/bin/env bash
# Installs with apt-get every Debian 12 package the build, the tests and the program need
# and that this machine does not have yet.
set -euo pipefail
pkgs=(build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev clang-format
      libgtest-dev libgmock-dev googletest libbenchmark-dev qt6-base-dev libpng-dev zlib1g-dev
      libasound2-dev libjack-jackd2-dev jackd2 sox python3-numpy python3-scipy csound)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo -E apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
