#!/usr/bin/env bash
# Prints the interface thread's longest stall while the list pastes, records and deletes
# 6,000 files, each against the idle event loop's longest gap, how soon a 100,000-file
# folder shows its names, and how soon their error list opens and fills. Run by hand on
# the SQLite test database of scripts/test-db; not part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps
build=build/stall
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target stall_probe
db=$PWD/build/stall-db
scripts/test-db start "$db" >/dev/null
trap 'scripts/test-db stop "$db" >/dev/null' EXIT
# shellcheck disable=SC1091
. "$db/env"
export SKRIPTABLAGE_REQUIRE_DB=1 QT_QPA_PLATFORM=offscreen
"$build/bench/stall_probe" 2>&1 | grep -E '^QINFO|^FAIL|Totals' | sed 's/^QINFO *: *StallProbe::[a-zA-Z]*() //'
