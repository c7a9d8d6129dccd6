#!/usr/bin/env bash
# What a user types first works without a display and without settings: --help and
# --version of the three programs; the INI value tool takes its key from a file or
# standard input as from the environment, and never from the command line.
#   tests/scripts/check-programs-answer.sh BUILD_DIR
set -euo pipefail
build=${1:?build directory}
app=$build/src/app/skriptablage
check=$build/src/cli/skriptablage-check
inivalue=$build/tools/skriptablage-inivalue
status=0
fail() {
  echo "check-programs-answer: $*" >&2
  status=1
}

# No display at all: the window must not even be tried.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
for program in "$app" "$check" "$inivalue"; do
  name=$(basename "$program")
  out=$("$program" --version 2>&1) || fail "$name --version failed: $out"
  [[ $out == "$name "[0-9]* ]] || fail "$name --version said: $out"
  out=$("$program" --help 2>&1) || fail "$name --help failed: $out"
  [[ $out == *--version* ]] || fail "$name --help does not list --version: $out"
done

key=DemoKey
from_env=$(MORVELANE_INI_KEY=$key "$inivalue" geheim)
from_stdin=$(printf '%s\n' "$key" | "$inivalue" --key-file - geheim)
keyfile=$(mktemp)
trap 'rm -f "$keyfile"' EXIT
printf '%s\n' "$key" >"$keyfile"
from_file=$("$inivalue" --key-file "$keyfile" geheim)
[[ -n $from_env && $from_env == "$from_stdin" && $from_env == "$from_file" ]] ||
  fail "the key from the environment, stdin and a file give $from_env, $from_stdin, $from_file"
if "$inivalue" --key "$key" geheim >/dev/null 2>&1; then
  fail "the key is still taken from the command line"
fi
exit $status
