#!/usr/bin/env bash
# Installs with apt-get every Debian 12 package the build, the tests and the program need
# and that this machine does not have yet. Runs as root, or as a user who may use sudo.
set -euo pipefail
pkgs=(build-essential cmake ninja-build ccache pkg-config git clang lld libclang-rt-14-dev clang-format clang-tidy python3
      libgtest-dev libgmock-dev googletest libbenchmark-dev qt6-base-dev libpng-dev zlib1g-dev
      fonts-dejavu fonts-liberation2
      libasound2-dev libjack-jackd2-dev jackd2 sox python3-numpy python3-scipy csound python3-mido midicsv fluidsynth timgm6mb-soundfont amsynth
      puredata-core supercollider-server
      dpf-plugins-vst lsp-plugins-vst
      xvfb xdotool x11-apps x11-utils openbox)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0
echo "Installing: ${missing[*]}"
# The environment goes through env rather than sudo -E, which sudo's policy may refuse; as root
# there is nothing in front of it at all.
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "deps.sh: these packages are missing and only root can install them: ${missing[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
