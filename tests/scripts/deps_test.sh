#!/usr/bin/env bash
# The install step of scripts/deps.sh, with stand-ins for the package tools: one package is
# reported missing, and each run must end in apt-get installing it. Run as root with no sudo on
# the PATH, and as a user with a stub sudo. Nothing is really installed.
set -euo pipefail
deps=${1:?usage: deps_test.sh path/to/deps.sh}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A PATH of its own: the few real tools the script uses, and the stand-ins.
tools="$work/tools"
mkdir -p "$tools"
for t in bash env grep cat; do ln -s "$(command -v "$t")" "$tools/$t"; done

stub() { # name, body
  printf '#!%s\n%s\n' "$(command -v bash)" "$2" > "$tools/$1"
  chmod +x "$tools/$1"
}
# Every package is installed except sox.
stub dpkg-query 'for a; do p=$a; done; [ "$p" = sox ] && exit 1; printf "install ok installed"'
stub apt-get 'echo "apt-get $* DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-} as=$(id -u)" >> "$LOG"'
# The locale with a decimal comma is there (a later case takes it away).
stub locale 'printf "C\nC.utf8\nde_DE.utf8\nPOSIX\n"'
stub localedef 'echo "localedef $* as=$(id -u)" >> "$LOG"'

check() { # title, expected log
  local title=$1 expected=$2
  if [ "$(cat "$LOG" 2>/dev/null)" != "$expected" ]; then
    echo "FAIL: $title"
    echo "  expected: $expected"
    echo "  got:      $(cat "$LOG" 2>/dev/null)"
    failures=$((failures + 1))
  else
    echo "ok: $title"
  fi
}

install_line="apt-get install -y -q --no-install-recommends sox DEBIAN_FRONTEND=noninteractive"

# As root, without sudo anywhere on the PATH.
export LOG="$work/root.log"
stub id 'echo 0'
PATH="$tools" bash "$deps" > "$work/out" 2>&1 || { echo "FAIL: root run exited non-zero"; cat "$work/out"; failures=$((failures + 1)); }
check "as root without sudo" "apt-get update -q DEBIAN_FRONTEND=noninteractive as=0
$install_line as=0"

# As a user, through a sudo that runs the command as root and marks that it did.
export LOG="$work/user.log"
stub id 'echo "${AS_ROOT:-1000}"'
stub sudo 'echo "sudo $1" >> "$LOG"; AS_ROOT=0 exec "$@"'
PATH="$tools" bash "$deps" > "$work/out" 2>&1 || { echo "FAIL: user run exited non-zero"; cat "$work/out"; failures=$((failures + 1)); }
check "as a user with sudo" "sudo env
apt-get update -q DEBIAN_FRONTEND=noninteractive as=0
sudo env
$install_line as=0"

# As a user without sudo: a clear refusal, nothing attempted.
export LOG="$work/nosudo.log"
rm "$tools/sudo"
if PATH="$tools" bash "$deps" > "$work/out" 2>&1; then
  echo "FAIL: a user without sudo succeeded"
  failures=$((failures + 1))
fi
grep -q "only root can install them: sox" "$work/out" || { echo "FAIL: no clear message"; cat "$work/out"; failures=$((failures + 1)); }
check "as a user without sudo" ""

# Nothing missing: nothing run.
export LOG="$work/none.log"
stub dpkg-query 'printf "install ok installed"'
PATH="$tools" bash "$deps" > "$work/out" 2>&1 || { echo "FAIL: complete machine exited non-zero"; failures=$((failures + 1)); }
check "nothing missing" ""

# Every package there but no locale with a decimal comma: only that one locale is generated.
export LOG="$work/locale.log"
stub locale 'printf "C\nC.utf8\nPOSIX\n"'
stub id 'echo 0'
PATH="$tools" bash "$deps" > "$work/out" 2>&1 || { echo "FAIL: locale run exited non-zero"; cat "$work/out"; failures=$((failures + 1)); }
check "no locale with a decimal comma" "localedef -i de_DE -c -f UTF-8 de_DE.UTF-8 as=0"

exit $((failures > 0))
