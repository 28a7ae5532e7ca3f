#!/usr/bin/env bash
# Installs with apt-get every Debian 12 package the build, the tests and the program need
# and that this machine does not have yet. Runs as root, or as a user who may use sudo.
set -euo pipefail
pkgs=(build-essential cmake ninja-build ccache pkg-config git clang lld libclang-rt-14-dev clang-format clang-tidy python3
      libgtest-dev libgmock-dev googletest libbenchmark-dev qt6-base-dev libpng-dev zlib1g-dev
      fonts-dejavu fonts-liberation2
      libasound2-dev libjack-jackd2-dev jackd2 sox python3-numpy python3-scipy csound python3-mido midicsv fluidsynth locales timgm6mb-soundfont amsynth
      puredata-core supercollider-server
      dpf-plugins-vst lsp-plugins-vst
      xvfb xdotool x11-apps x11-utils openbox)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# A locale whose decimal separator is a comma, so that the test that numbers are read and written
# whatever the process's locale has one to try (the C and C.UTF-8 locales have a point).
locales=$(locale -a 2>/dev/null || true)
comma_locale=1
grep -qiE '^de_DE\.utf-?8$' <<<"$locales" || comma_locale=0
((${#missing[@]})) || ((comma_locale == 0)) || exit 0
# The environment goes through env rather than sudo -E, which sudo's policy may refuse; as root
# there is nothing in front of it at all.
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    what=("${missing[@]}")
    ((comma_locale)) || what+=("the locale de_DE.UTF-8")
    echo "deps.sh: these packages are missing and only root can install them: ${what[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
if ((comma_locale == 0)); then
  # Only this one locale, from the definitions the package locales installs: generating every
  # locale of /etc/locale.gen takes minutes.
  echo "Generating the locale de_DE.UTF-8"
  "${as_root[@]}" env localedef -i de_DE -c -f UTF-8 de_DE.UTF-8
fi
