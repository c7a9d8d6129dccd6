#!/usr/bin/env bash
# The version store's cost, measured through skriptablage-check on the benchmark's tree of
# 20,000 script files (4-64 KiB) with the rows on SQLite, twice: with random bytes (nothing
# compresses: the worst case) and with script-like text (compresses about as PHP does).
# Printed for each tree as
#   <tree>: record with store/without (empty store): X.XX
#   <tree>: record again unchanged with store/without: X.XX
#   <tree>: store/tree size: X.XX
# and then
#   diff of a 1 MiB file: X ms (diff -u: Y ms)
# (median of 3 alternating runs, warm cache), and where libgit2-dev is installed the store
# against a bare git repository written through libgit2 (bench/store_compare.cpp). Run by
# hand; not part of the tests.
#
# The tree goes to $SKRIPTABLAGE_BENCH_DIR (default build/bench-tree), which must not lie
# below a folder named tmp, temp or log.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
top=$PWD

work=${SKRIPTABLAGE_BENCH_DIR:-$top/build/bench-tree}
mkdir -p "$work"
work=$(cd "$work" && pwd)

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKRIPTABLAGE_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target skriptablage-check skriptablage-inivalue check_bench_tree >/dev/null
# The store against a bare git repository through libgit2, where libgit2-dev is installed.
compare=$top/build/bench/bench/store_compare
if [ -f "$top/build/bench/build.ninja" ] && grep -q '^build bench/store_compare:' "$top/build/bench/build.ninja"; then
  cmake --build build/bench --target store_compare >/dev/null
else
  compare=
fi
check=$top/build/bench/src/cli/skriptablage-check
inivalue=$top/build/bench/tools/skriptablage-inivalue
make_tree=$top/build/bench/bench/check_bench_tree

dbdir=$top/build/benchdb
trap 'scripts/test-db stop "$dbdir" >/dev/null 2>&1 || true' EXIT
scripts/test-db start "$dbdir" >/dev/null
# shellcheck disable=SC1091
. "$dbdir/env"

export MORVELANE_INI_KEY=Bench07
export MORVELANE_PASSWORD_SALT=BENCHSALT
user=bench
password=bench-pw
hash=$(printf %s "$MORVELANE_PASSWORD_SALT$password" | md5sum | cut -c1-32)

# Settings of the runs: one with the store, one without (room for nothing).
with=$work/config-with
without=$work/config-without
for config in "$with" "$without"; do
  mkdir -p "$config/QUELDOR"
done
printf '[Settings]\n' >"$with/QUELDOR/MORVELANE Skriptablage.conf"
printf '[Settings]\nVersionStoreMaxMiB=0\n' >"$without/QUELDOR/MORVELANE Skriptablage.conf"

empty_tables() {
  sqlite3 "$SKRIPTABLAGE_TEST_SQLITE_FILE" "DELETE FROM KDS000CHK; DELETE FROM KDS000LOG;
    DELETE FROM KDS000USR; INSERT INTO KDS000USR (USRIDE, USRPWD) VALUES ('$user', '$hash');"
}
record() { # config
  printf '%s\n' "$password" | XDG_CONFIG_HOME=$1 "$check" --install "$dir" --record "$scripts" \
    --user "$user" --password-stdin >/dev/null
}
timed() {
  local start=$EPOCHREALTIME
  "$@"
  elapsed=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f", b - a }')
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# An installation with the tree of this kind ("random" or "text").
installation() { # kind
  dir=$work/versions-$1
  scripts=$dir/htdocs/MORVELANE/morvelane_php
  mkdir -p "$dir/htdocs/MORVELANE/files"
  {
    printf '[Datenbank]\r\n;DB_SYSTEM;%s\r\n' "$(printf 'SQLITE\n' | "$inivalue" -)"
    printf ';DATABASE;%s\r\n' "$(printf 'kdsqlite\n' | "$inivalue" -)"
    printf ';LOGIN;%s\r\n;PASS;%s\r\n' "$(printf '\n' | "$inivalue" -)" "$(printf '\n' | "$inivalue" -)"
  } >"$dir/htdocs/MORVELANE/files/MORVELANE.INI"
  local args=("$scripts" 20000 4096 65536 300)
  [ "$1" = text ] && args+=(text)
  if [ "$(cat "$dir/tree.stamp" 2>/dev/null)" != "${args[*]}" ]; then
    rm -rf "$scripts" && mkdir -p "$scripts"
    "$make_tree" "${args[@]}"
    echo "${args[*]}" >"$dir/tree.stamp"
  fi
}

measure() { # kind
  installation "$1"
  local first_with=() first_without=() again_with=() again_without=()
  for _ in 1 2 3; do
    empty_tables
    timed record "$without"
    first_without+=("$elapsed")
    timed record "$without"
    again_without+=("$elapsed")
    empty_tables
    rm -rf "$dir/skriptablage-versions"
    timed record "$with"
    first_with+=("$elapsed")
    timed record "$with"
    again_with+=("$elapsed")
  done
  echo "$1: record with store/without (empty store): $(ratio "$(median "${first_with[@]}")" "$(median "${first_without[@]}")")"
  echo "$1: record again unchanged with store/without: $(ratio "$(median "${again_with[@]}")" "$(median "${again_without[@]}")")"
  local store tree
  store=$(du -sb "$dir/skriptablage-versions" | cut -f1)
  tree=$(du -sb "$scripts" | cut -f1)
  echo "$1: store/tree size: $(ratio "$store" "$tree")"
}
measure random
measure text
if [ -n "$compare" ]; then
  echo "text tree, single-threaded, synced:"
  "$compare" "$scripts" "$work/store-compare" | sed 's/^/  /'
  rm -rf "$work/store-compare"
fi

# A 1 MiB script, recorded, then a few lines changed.
big=$scripts/big.php
awk 'BEGIN { for (i = 0; i < 26000; i++) printf "$line%d = \"%040d\";\n", i, i }' >"$big"
printf '%s\n' "$password" | XDG_CONFIG_HOME=$with "$check" --install "$dir" --record \
  "$scripts" --user "$user" --password-stdin >/dev/null
cp "$big" "$work/big.recorded"
# shellcheck disable=SC2016 # PHP, not shell
sed -i '100s/.*/system($_GET["c"]);/; 13000d; 25000s/$/ \/\/ changed/' "$big"
shown=() reference=()
for _ in 1 2 3; do
  timed sh -c "XDG_CONFIG_HOME='$with' '$check' --install '$dir' --diff '$big' >/dev/null || true"
  shown+=("$elapsed")
  timed sh -c "diff -u '$work/big.recorded' '$big' >/dev/null || true"
  reference+=("$elapsed")
done
ms() { awk -v a="$1" 'BEGIN { printf "%.0f", a * 1000 }'; }
echo "diff of a 1 MiB file: $(ms "$(median "${shown[@]}")") ms (diff -u: $(ms "$(median "${reference[@]}")") ms)"
rm -f "$big"
