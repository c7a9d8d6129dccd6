#!/usr/bin/env bash
# scripts/demo from a checkout below a folder named tmp: the demo installation goes to
# $XDG_DATA_HOME/skriptablage-demo, says so, and shows its error list (no display).
# The checkout is the real one reached through a link, and the main build is reused.
#   tests/scripts/demo-below-tmp.sh BUILD_DIR   (BUILD_DIR named main, as scripts/test makes it)
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?build directory}" && pwd)
if [ "$(basename "$build")" != main ]; then
  echo "demo-below-tmp: scripts/demo builds in \$SKRIPTABLAGE_BUILD_DIR/main, not $build" >&2
  exit 77
fi

# The checkout, reached through a link below the system's tmp folder; the user's data in
# the build, where nothing is named tmp (the demo would refuse such a place).
case "${build,,}/" in
*/tmp/* | */temp/* | */log/* | */.svn/*)
  echo "demo-below-tmp: the build $build itself lies where nothing is guarded" >&2
  exit 77
  ;;
esac
link=$(mktemp -d /tmp/skriptablage-demo-test.XXXXXX)
tmp=$(mktemp -d "$build/demo-below-tmp.XXXXXX")
trap 'rm -rf "$tmp" "$link"' EXIT
mkdir -p "$tmp/home"
ln -s "$repo" "$link/checkout"
data=$tmp/data

status=0
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u SKRIPTABLAGE_DEMO_DIR HOME="$tmp/home" \
  XDG_DATA_HOME="$data" SKRIPTABLAGE_BUILD_DIR="$(dirname "$build")" \
  "$link/checkout/scripts/demo" 2>&1) || status=$?
echo "$out"
fail() {
  echo "demo-below-tmp: $*" >&2
  exit 1
}
[ "$status" -eq 0 ] || fail "scripts/demo exited with $status"
[ -f "$data/skriptablage-demo/ready" ] || fail "no demo installation in $data/skriptablage-demo"
mode=$(stat -c %a "$data/skriptablage-demo/kdsystem.db")
[ "$mode" = 600 ] || fail "the demo database, holding password hashes, has mode $mode, not 600"
grep -q "the demo installation lives in $data/skriptablage-demo" <<<"$out" ||
  fail "scripts/demo does not say where the demo lives"
for line in $'modifiziert\tmorvelane_php\\Lib\\DB.php' $'Datei fehlt\tmorvelane_php\\js\\alt.js'; do
  grep -qF "$line" <<<"$out" || fail "the demo's error list lacks: $line"
done
