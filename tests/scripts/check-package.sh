#!/usr/bin/env bash
# Builds the Debian package from the main build and checks it as a distribution would:
# lintian (errors fail), the desktop entry, the AppStream metadata, the manual pages
# (groff warnings fail), the systemd units and the declared dependencies.
#   tests/scripts/check-package.sh BUILD_DIR
# Without lintian and the validators: exit 77 (CTest: skipped), or 1 when
# SKRIPTABLAGE_REQUIRE_DB is set, as it is in CI.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?build directory}

missing=()
for tool in lintian desktop-file-validate appstreamcli dpkg-deb man; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "check-package: not installed: ${missing[*]} (scripts/install-deps installs them)" >&2
  [ -n "${SKRIPTABLAGE_REQUIRE_DB+set}" ] && exit 1
  exit 77
fi

status=0
fail() {
  echo "check-package: $*" >&2
  status=1
}

deb=$("$repo/scripts/package" "$build")
[ -f "$deb" ] || {
  echo "check-package: no package built" >&2
  exit 1
}
echo "package: $deb"

echo "== lintian"
lintian --fail-on error --tag-display-limit 0 --display-info "$deb" || fail "lintian reports errors"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
dpkg-deb -x "$deb" "$tmp/root"
root=$tmp/root

echo "== contents"
for program in skriptablage skriptablage-check skriptablage-inivalue; do
  [ -x "$root/usr/bin/$program" ] || fail "usr/bin/$program missing"
  [ -f "$root/usr/share/man/man1/$program.1.gz" ] || fail "manual page of $program missing"
  [ -f "$root/usr/share/bash-completion/completions/$program" ] ||
    fail "bash completion of $program missing"
done
for size in 16 22 24 32 48 64 128 256; do
  [ -f "$root/usr/share/icons/hicolor/${size}x${size}/apps/skriptablage.png" ] ||
    fail "icon ${size}x${size} missing"
done
[ -f "$root/usr/share/icons/hicolor/scalable/apps/skriptablage.svg" ] || fail "scalable icon missing"
"$root/usr/bin/skriptablage-check" --version | grep -q '^skriptablage-check [0-9]' ||
  fail "the packaged skriptablage-check does not tell its version"

echo "== dependencies"
fields=$(dpkg-deb -f "$deb" Depends Recommends)
echo "$fields"
for needed in libqt6core6 libqt6widgets6 libodbc2 qt6-qpa-plugins libsqliteodbc; do
  grep -q "$needed" <<<"$fields" || fail "$needed is not declared"
done

echo "== desktop entry and AppStream metadata"
for desktop in "$root"/usr/share/applications/*.desktop; do
  desktop-file-validate "$desktop" || fail "desktop-file-validate: $desktop"
done
for metainfo in "$root"/usr/share/metainfo/*.metainfo.xml; do
  # --no-net: the screenshot's address is checked for its form only.
  appstreamcli validate --no-net --strict "$metainfo" || fail "appstreamcli: $metainfo"
done

echo "== manual pages"
for page in "$root"/usr/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done

echo "== systemd units"
if command -v systemd-analyze >/dev/null 2>&1; then
  units=$tmp/units
  mkdir -p "$units"
  for unit in "$root"/usr/lib/systemd/system/skriptablage-*@.*; do
    # The packaged program stands in for the installed one.
    sed "s|^ExecStart=skriptablage-check |ExecStart=$root/usr/bin/skriptablage-check |" "$unit" \
      >"$units/$(basename "$unit")"
  done
  instance=$(systemd-escape --path /srv/morvelane)
  report=$(cd "$units" && systemd-analyze verify --man=no \
    "./skriptablage-check@$instance.service" "./skriptablage-check@$instance.timer" \
    "./skriptablage-watch@$instance.service" 2>&1) ||
    fail "systemd-analyze verify: $report"
  [ -z "$report" ] || fail "systemd-analyze verify: $report"
  # The nightly check runs sandboxed: systemd's own exposure score at most 2.5.
  security=$(cd "$units" && systemd-analyze security --offline=true \
    "./skriptablage-check@$instance.service" 2>&1) || true
  score=$(sed -n 's/.*Overall exposure level for .*: \([0-9.]*\) .*/\1/p' <<<"$security")
  if [ -z "$score" ] || ! awk -v s="$score" 'BEGIN { exit !(s <= 2.5) }'; then
    fail "exposure of skriptablage-check@.service ${score:-unknown} (at most 2.5): $security"
  fi
else
  echo "systemd-analyze is not installed: units not verified"
fi
exit $status
