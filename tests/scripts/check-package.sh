#!/usr/bin/env bash
# Builds the Debian packages from the main build (scripts/package --prebuilt) and checks
# them as a distribution would: lintian -I --pedantic clean, hardening-check, both
# packages unpacked and their programs run, the split of the dependencies, the desktop
# entry, the AppStream metadata, the manual pages (groff warnings fail), the systemd
# units with their exposure score, and the purge of enabled instances.
#   tests/scripts/check-package.sh BUILD_DIR
# Without the tools: exit 77 (CTest: skipped), or 1 when SKRIPTABLAGE_REQUIRE_DB is set,
# as it is in CI.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?build directory}

missing=()
for tool in lintian desktop-file-validate appstreamcli dpkg-deb dpkg-buildpackage dh \
  hardening-check man; do
  command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "check-package: not installed: ${missing[*]} (scripts/install-deps installs them)" >&2
  [ -n "${SKRIPTABLAGE_REQUIRE_DB+set}" ] && exit 1
  exit 77
fi

# The package takes this build's programs and paths as they are.
if ! grep -qx 'CMAKE_INSTALL_PREFIX:PATH=/usr' "$build/CMakeCache.txt"; then
  echo "check-package: $build is not configured with -DCMAKE_INSTALL_PREFIX=/usr" \
    "(scripts/test configures it so)" >&2
  [ -n "${SKRIPTABLAGE_REQUIRE_DB+set}" ] && exit 1
  exit 77
fi

status=0
fail() {
  echo "check-package: $*" >&2
  status=1
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mapfile -t debs < <("$repo/scripts/package" --prebuilt "$build" "$tmp/out")
check_deb=$(printf '%s\n' "${debs[@]}" | grep '/skriptablage-check_' || true)
app_deb=$(printf '%s\n' "${debs[@]}" | grep '/skriptablage_' || true)
if [ -z "$check_deb" ] || [ -z "$app_deb" ]; then
  echo "check-package: not both packages built: ${debs[*]}" >&2
  exit 1
fi
printf 'package: %s\n' "${debs[@]}"
printf '%s\n' "${debs[@]}" | grep -q -- '-dbgsym_' || fail "no -dbgsym package"
version=$(dpkg-deb -f "$check_deb" Version)

echo "== lintian"
lintian -I --pedantic --fail-on error,warning,info,pedantic --tag-display-limit 0 \
  "$tmp"/out/*.changes || fail "lintian reports tags"

root=$tmp/root
dpkg-deb -x "$check_deb" "$root"
dpkg-deb -x "$app_deb" "$root"

echo "== contents and versions"
check_files=$(dpkg-deb -c "$check_deb")
app_files=$(dpkg-deb -c "$app_deb")
for program in skriptablage skriptablage-check skriptablage-inivalue; do
  files=$check_files
  [ "$program" = skriptablage ] && files=$app_files
  grep -q "\./usr/bin/$program\$" <<<"$files" || fail "$program is not in its package"
  [ -f "$root/usr/share/man/man1/$program.1.gz" ] || fail "manual page of $program missing"
  [ -f "$root/usr/share/bash-completion/completions/$program" ] ||
    fail "bash completion of $program missing"
  # The program of the package, not one installed on the machine; the version it tells
  # is the package's or the start of it (a build not made by scripts/test says 0.1.0).
  told=$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/$program" --version 2>&1) || true
  told=${told#"$program "}
  [[ -n $told && $version == "$told"* ]] || fail "$program --version says '$told' (package $version)"
done
for size in 16 22 24 32 48 64 128 256; do
  [ -f "$root/usr/share/icons/hicolor/${size}x${size}/apps/skriptablage.png" ] ||
    fail "icon ${size}x${size} missing"
done
[ -f "$root/usr/share/icons/hicolor/scalable/apps/skriptablage.svg" ] || fail "scalable icon missing"
for doc in README.Debian.gz skriptablage-check.schema.json; do
  [ -f "$root/usr/share/doc/skriptablage-check/$doc" ] || fail "$doc missing"
done

echo "== dependencies"
check_depends=$(dpkg-deb -f "$check_deb" Depends Recommends)
app_depends=$(dpkg-deb -f "$app_deb" Depends)
echo "skriptablage-check: $check_depends"
echo "skriptablage: $app_depends"
for needed in libqt6core6 libodbc2 libsqliteodbc; do
  grep -q "$needed" <<<"$check_depends" || fail "skriptablage-check does not declare $needed"
done
# The command for a server: no graphical library.
if grep -Eq 'libqt6(gui|widgets)|qpa' <<<"$check_depends"; then
  fail "skriptablage-check depends on graphical libraries"
fi
for needed in "skriptablage-check (= $version)" libqt6widgets6 qt6-qpa-plugins; do
  grep -qF "$needed" <<<"$app_depends" || fail "skriptablage does not declare $needed"
done

echo "== hardening-check"
# Fortified calls are checked by the test "hardening" per source; Debian 12's C start
# files carry no IBT/SHSTK note, so no program on it shows control-flow protection.
hardening-check --nofortify --nocfprotection "$root"/usr/bin/* || fail "hardening-check"
if readelf -S "$root"/usr/bin/skriptablage-check | grep -q '\.comment'; then
  fail "a .comment section is left in the programs"
fi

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
  zcat "$page" | grep -q '^\.SH FILES' || fail "$(basename "$page") has no FILES section"
done

echo "== purge"
# An instance the administrator enabled is disabled on purge, its reports removed;
# what belongs to others stays.
control=$tmp/control
dpkg-deb -e "$check_deb" "$control"
fake=$tmp/fake
mkdir -p "$fake/etc/systemd/system/timers.target.wants" "$fake/var/lib/private/skriptablage"
wants=$fake/etc/systemd/system/timers.target.wants
ln -s /lib/systemd/system/skriptablage-check@.timer "$wants/skriptablage-check@srv-morvelane.timer"
ln -s /lib/systemd/system/other.timer "$wants/other.timer"
ln -s private/skriptablage "$fake/var/lib/skriptablage"
echo '{}' >"$fake/var/lib/private/skriptablage/srv-morvelane.json"
DPKG_ROOT=$fake sh "$control/postrm" purge || fail "postrm purge failed"
[ ! -L "$wants/skriptablage-check@srv-morvelane.timer" ] || fail "purge leaves the enabled timer"
[ -L "$wants/other.timer" ] || fail "purge removed another package's timer"
[ ! -e "$fake/var/lib/private/skriptablage" ] || fail "purge leaves the reports"

echo "== systemd units"
if command -v systemd-analyze >/dev/null 2>&1; then
  units=$tmp/units
  mkdir -p "$units"
  for unit in "$root"/lib/systemd/system/skriptablage-*@.*; do
    # The packaged programs stand in for the installed ones.
    sed -e "s|^ExecStart=skriptablage-check |ExecStart=$root/usr/bin/skriptablage-check |" \
      -e "s|^ExecStart=/usr/libexec/|ExecStart=$root/usr/libexec/|" "$unit" \
      >"$units/$(basename "$unit")"
  done
  instance=$(systemd-escape --path /srv/morvelane)
  report=$(cd "$units" && systemd-analyze verify --man=no \
    "./skriptablage-check@$instance.service" "./skriptablage-check@$instance.timer" \
    "./skriptablage-watch@$instance.service" \
    "./skriptablage-notify@skriptablage-check@$instance.service.service" 2>&1) ||
    fail "systemd-analyze verify: $report"
  [ -z "$report" ] || fail "systemd-analyze verify: $report"
  grep -q '^OnFailure=skriptablage-notify@%n.service' "$units/skriptablage-check@.service" ||
    fail "a failed check notifies nobody"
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
