#!/usr/bin/env bash
# Times skriptablage-check over a tree of 20,000 script files against one md5sum
# process over the same files, and the recording of the tree against the check, with
# the rows on SQLite and on MariaDB, and prints
#   check/md5sum ratio (SQLite): X.XX
#   record/check ratio (SQLite): X.XX
#   check/md5sum ratio (MariaDB): X.XX
#   record/check ratio (MariaDB): X.XX
# (median of 3 alternating runs each, warm cache; the recording into empty tables, with
# the servers' usual durability), then the peers (hashdeep, rhash, AIDE) against md5sum and
# the check, the floor (the files only read on two threads, read and hashed on two threads,
# and the MD5 kernel's speed), and the check against md5sum with the tree's pages dropped
# from the cache before each run (SQLite).
# Run by hand; not part of the tests.
#
#   bench/check_bench.sh            the ratios
#   bench/check_bench.sh --memory   also the peak memory over 100,000 small files
#   bench/check_bench.sh --memory-only   only that
#   bench/check_bench.sh --million  only the check over 1,000,000 small files against
#                                   the one over 100,000 (time and peak memory, SQLite;
#                                   the first run makes and records the tree: minutes)
#   bench/check_bench.sh --links    only the check of the tree with 24 folders of two
#                                   links each to the next (2^24 paths) against the
#                                   check without them (SQLite); the check must stop
#                                   with exit 2, within seconds
#   bench/check_bench.sh --signatures   only the cost of signed records: the tree recorded
#                                   and signed with a key of the bench's own, then the
#                                   check with Signatures=warn against the one with
#                                   Signatures=off and against the floor of reading it and
#                                   making each file's MD5 and SHA-256 on as many threads,
#                                   everything pinned to 2 and to 8 CPUs (taskset; the 8
#                                   are skipped on a smaller machine), SQLite and MariaDB:
#                                     signed check / plain check (SQLite, 2 cores): X.XX
#                                     signed check / read+md5+sha256 floor (SQLite, 2 cores): X.XX
#                                   (median of 5 interleaved runs, warm cache; both
#                                   checks must name the same files in error, and only the
#                                   signed one may say it verified signatures; the check
#                                   itself starts as many threads as the machine has CPUs,
#                                   whatever the mask)
#   bench/check_bench.sh --signatures --memory   also the peak memory of the signed check
#                                   over 100,000 small files against the plain check's
#                                   (the largest of 3 interleaved runs each, unpinned)
#
# The trees go to $SKRIPTABLAGE_BENCH_DIR (default build/bench-tree), which must not
# lie below a folder named tmp, temp or log: there no file is guarded.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
top=$PWD

usage() {
  echo "usage: $0 [--memory | --memory-only | --million | --links | --signatures [--memory]]" >&2
  exit 2
}
memory=0 ratios=1 links=0 million=0 signatures=0
case "${1:-}" in
"") ;;
--memory) memory=1 ;;
--memory-only) memory=1 ratios=0 ;;
--links) links=1 ratios=0 ;;
--million) million=1 ratios=0 ;;
--signatures)
  signatures=1 ratios=0
  case "${2:-}" in
  "") ;;
  --memory) memory=1 ;;
  *) usage ;;
  esac
  ;;
*) usage ;;
esac

work=${SKRIPTABLAGE_BENCH_DIR:-$top/build/bench-tree}
mkdir -p "$work"
work=$(cd "$work" && pwd)
case "/${work,,}/" in
*/tmp/* | */temp/* | */log/* | */.svn/*)
  echo "check_bench: $work lies below tmp, temp, log or .svn; set SKRIPTABLAGE_BENCH_DIR" >&2
  exit 2
  ;;
esac

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DSKRIPTABLAGE_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench --target skriptablage-check skriptablage-inivalue check_bench_tree \
  read_floor >/dev/null
# SKRIPTABLAGE_BENCH_CHECK times another build of the command, e.g. an engine change.
check=${SKRIPTABLAGE_BENCH_CHECK:-$top/build/bench/src/cli/skriptablage-check}
inivalue=$top/build/bench/tools/skriptablage-inivalue
make_tree=$top/build/bench/bench/check_bench_tree
read_floor=$top/build/bench/bench/read_floor

dbdir=$top/build/benchdb
trap 'scripts/test-db stop "$dbdir" >/dev/null 2>&1 || true' EXIT
scripts/test-db start "$dbdir" >/dev/null
# shellcheck disable=SC1091
. "$dbdir/env"

# Made-up secrets of this benchmark only; none of them goes on a command line.
export MORVELANE_INI_KEY=Bench07
export MORVELANE_PASSWORD_SALT=BENCHSALT
user=bench
password=bench-pw
hash=$(printf %s "$MORVELANE_PASSWORD_SALT$password" | md5sum | cut -c1-32)

sqlite() { sqlite3 "$SKRIPTABLAGE_TEST_SQLITE_FILE"; }
maria() { mariadb --no-defaults -S "$SKRIPTABLAGE_TEST_MARIADB_SOCKET" -uroot KDSYSTEM; }

ini_value() { printf '%s\n' "$1" | "$inivalue" -; }

# installation DIR SYSTEM DSN LOGIN PASSWORD: an installation whose INI file names the DSN.
installation() {
  local dir=$1
  mkdir -p "$dir/htdocs/MORVELANE/files" "$dir/htdocs/MORVELANE/morvelane_php"
  {
    printf '[Datenbank]\r\n'
    printf ';DB_SYSTEM;%s\r\n' "$(ini_value "$2")"
    printf ';DATABASE;%s\r\n' "$(ini_value "$3")"
    printf ';LOGIN;%s\r\n' "$(ini_value "$4")"
    printf ';PASS;%s\r\n' "$(ini_value "$5")"
  } >"$dir/htdocs/MORVELANE/files/MORVELANE.INI"
}

# script_tree DIR COUNT MIN MAX FOLDERS: the random script tree, made once and kept.
# A handful of files change after recording (the next run records them again); then the
# tree's pages are read into the cache.
change_and_warm() { # dir
  local scripts=$1/htdocs/MORVELANE/morvelane_php file
  local -a changed
  mapfile -t changed < <(find "$scripts" -name '*.php' | sort | head -n "$changed_files")
  for file in "${changed[@]}"; do
    printf 'changed\n' >>"$file"
  done
  find "$scripts" -type f -print0 | xargs -0 cat >/dev/null
}

script_tree() {
  local scripts=$1/htdocs/MORVELANE/morvelane_php stamp="$2 $3 $4 $5"
  if [ "$(cat "$1/tree.stamp" 2>/dev/null)" != "$stamp" ]; then
    rm -rf "$scripts" && mkdir -p "$scripts"
    "$make_tree" "$scripts" "$2" "$3" "$4" "$5"
    echo "$stamp" >"$1/tree.stamp"
  fi
}

# record DIR: a row for every guarded file, through the command itself.
record() {
  printf '%s\n' "$password" |
    "$check" --install "$1" --record "$1/htdocs/MORVELANE/morvelane_php" --user "$user" \
      --password-stdin >/dev/null
}

# prepare NAME: empty tables with the benchmark's user in them.
prepare() {
  local sql="DELETE FROM KDS000CHK; DELETE FROM KDS000LOG; DELETE FROM KDS000USR;
    INSERT INTO KDS000USR (USRIDE, USRPWD) VALUES ('$user', '$hash');"
  case $1 in
  SQLite) echo "$sql" | sqlite ;;
  MariaDB) echo "$sql" | maria ;;
  esac
}

# timed CMD...: wall time of one run in $elapsed (seconds).
timed() {
  local start=$EPOCHREALTIME end
  "$@"
  end=$EPOCHREALTIME
  elapsed=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# taskset and its CPUs where a run pins the check; empty, it may use every CPU.
pin=()
run_check() {
  local rc=0
  "${pin[@]}" "$check" --install "$1" >"$work/check.out" 2>"$work/check.err" || rc=$?
  if [ "$rc" -ne 1 ]; then
    echo "check_bench: skriptablage-check exited with $rc:" >&2
    cat "$work/check.err" >&2
    exit 1
  fi
}
run_md5sum() { find "$1/htdocs/MORVELANE/morvelane_php" -type f -print0 | xargs -0 md5sum >/dev/null; }

changed_files=7
# ratio NAME SYSTEM DSN LOGIN PASSWORD
ratio() {
  local name=$1 dir=$work/speed
  installation "$dir" "$2" "$3" "$4" "$5"
  script_tree "$dir" 20000 4096 65536 300
  prepare "$name"
  record "$dir"
  change_and_warm "$dir"
  run_check "$dir"
  local errors elapsed
  errors=$(wc -l <"$work/check.out")
  local -a checks=() sums=()
  for _ in 1 2 3; do
    timed run_check "$dir"
    checks+=("$elapsed")
    timed run_md5sum "$dir"
    sums+=("$elapsed")
  done
  local c m
  c=$(median "${checks[@]}")
  m=$(median "${sums[@]}")
  echo "$name: check ${checks[*]} s, md5sum ${sums[*]} s, $errors files in error" >&2
  awk -v c="$c" -v m="$m" -v n="$name" 'BEGIN { printf "check/md5sum ratio (%s): %.2f\n", n, c / m }'
  # Recording into empty tables: an update that finds no row, then the insert.
  local -a records=()
  for _ in 1 2 3; do
    prepare "$name"
    timed record "$dir"
    records+=("$elapsed")
  done
  local r
  r=$(median "${records[@]}")
  echo "$name: record ${records[*]} s" >&2
  awk -v r="$r" -v c="$c" -v n="$name" 'BEGIN { printf "record/check ratio (%s): %.2f\n", n, r / c }'
}

if [ "$ratios" -eq 1 ]; then
  ratio SQLite SQLITE kdsqlite "" ""
  ratio MariaDB MYSQL kdmaria "$SKRIPTABLAGE_TEST_MARIADB_USER" "$SKRIPTABLAGE_TEST_MARIADB_PASSWORD"

  # The tools an administrator would pick instead, on the same tree, each against md5sum
  # and against the check (SQLite, the last tables recorded above).
  need() { # command package
    command -v "$1" >/dev/null 2>&1 && return
    local sudo=
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get install -y "$2" >/dev/null
  }
  need hashdeep hashdeep
  need rhash rhash
  need aide aide
  scripts=$work/speed/htdocs/MORVELANE/morvelane_php
  aide_dir=$work/aide
  mkdir -p "$aide_dir"
  cat >"$aide_dir/aide.conf" <<CONF
database_in=file:$aide_dir/aide.db
database_out=file:$aide_dir/aide.db.new
database_new=file:$aide_dir/aide.db.new
report_url=file:/dev/null
gzip_dbout=no
Md5Only = md5
$scripts Md5Only
CONF
  aide --config="$aide_dir/aide.conf" --init >/dev/null
  mv "$aide_dir/aide.db.new" "$aide_dir/aide.db"
  run_hashdeep() { hashdeep -c md5 -r -j2 "$scripts" >/dev/null; }
  run_rhash() { rhash --md5 -r "$scripts" >/dev/null; }
  run_aide() { aide --config="$aide_dir/aide.conf" --check >/dev/null; }
  prepare SQLite
  installation "$work/speed" SQLITE kdsqlite "" ""
  record "$work/speed"
  printf 'changed\n' >>"$(find "$scripts" -name '*.php' | sort | head -n 1)"
  declare -A peer_times=()
  for peer in md5sum check hashdeep rhash aide; do
    runs=()
    for _ in 1 2 3; do
      case $peer in
      md5sum) timed run_md5sum "$work/speed" ;;
      check) timed run_check "$work/speed" ;;
      aide) timed run_aide || true ;;
      *) timed "run_$peer" ;;
      esac
      runs+=("$elapsed")
    done
    peer_times[$peer]=$(median "${runs[@]}")
    echo "$peer: ${runs[*]} s" >&2
  done
  for peer in hashdeep rhash aide; do
    awk -v p="${peer_times[$peer]}" -v m="${peer_times[md5sum]}" -v c="${peer_times[check]}" \
      -v n="$peer" 'BEGIN { printf "%s/md5sum ratio: %.2f, check/%s ratio: %.2f\n", n, p / m, n, c / p }'
  done
  # The floor: the same files only opened, read and closed on two threads, then the same
  # with their MD5s made as the check makes them, and the MD5 kernel's speed; what a check
  # cannot go below on this machine.
  floors=() hashed=()
  for _ in 1 2 3; do
    find "$scripts" -type f | "$read_floor" 2 - >"$work/floor.out"
    floors+=("$(awk '/^read:/ { print $2 }' "$work/floor.out")")
    hashed+=("$(awk '/^read and md5:/ { print $4 }' "$work/floor.out")")
  done
  floor=$(median "${floors[@]}")
  floor_md5=$(median "${hashed[@]}")
  kernel=$(sed -n 's/^md5 kernel: //p' "$work/floor.out")
  echo "floor: read ${floors[*]} s, read and md5 ${hashed[*]} s, md5 kernel $kernel" >&2
  awk -v f="$floor" -v m="${peer_times[md5sum]}" -v c="${peer_times[check]}" -v k="$kernel" \
    'BEGIN { printf "floor (parallel read)/md5sum ratio: %.2f, check/floor ratio: %.2f, md5 kernel: %s\n", f / m, c / f, k }'
  awk -v f="$floor_md5" -v m="${peer_times[md5sum]}" -v c="${peer_times[check]}" \
    'BEGIN { printf "floor (parallel read and md5)/md5sum ratio: %.2f, check/floor ratio: %.2f\n", f / m, c / f }'

  # A nightly check meets a cold cache: the tree's pages dropped before each run.
  drop_tree() {
    find "$1" -type f -print0 | python3 -c '
import os, sys
for path in sys.stdin.buffer.read().split(b"\0"):
    if path:
        fd = os.open(path, os.O_RDONLY)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)
'
  }
  colds=() cold_sums=()
  for _ in 1 2 3; do
    drop_tree "$scripts"
    timed run_check "$work/speed"
    colds+=("$elapsed")
    drop_tree "$scripts"
    timed run_md5sum "$work/speed"
    cold_sums+=("$elapsed")
  done
  echo "cold cache: check ${colds[*]} s, md5sum ${cold_sums[*]} s" >&2
  awk -v c="$(median "${colds[@]}")" -v m="$(median "${cold_sums[@]}")" \
    'BEGIN { printf "check/md5sum ratio, cold cache (SQLite): %.2f\n", c / m }'
fi

timer=/usr/bin/time
if [ "$memory" -eq 1 ] || [ "$million" -eq 1 ]; then
  if [ ! -x "$timer" ]; then
    sudo=
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get install -y time >/dev/null
  fi
fi

# timed_peak DIR: one check's wall time (s) and peak memory (KiB) in $elapsed and $peak.
timed_peak() {
  local rc=0
  "$timer" -f '%e %M' -o "$work/time.out" "$check" --install "$1" >/dev/null 2>"$work/check.err" || rc=$?
  if [ "$rc" -ne 0 ]; then
    echo "check_bench: skriptablage-check exited with $rc" >&2
    cat "$work/check.err" >&2
    exit 1
  fi
  read -r elapsed peak <"$work/time.out"
}

if [ "$memory" -eq 1 ] && [ "$signatures" -eq 0 ]; then
  # memory NAME SYSTEM DSN LOGIN PASSWORD
  memory() {
    local name=$1 dir=$work/memory rc=0
    installation "$dir" "$2" "$3" "$4" "$5"
    script_tree "$dir" 100000 100 100 1000
    prepare "$name"
    record "$dir"
    "$timer" -v "$check" --install "$dir" >/dev/null 2>"$work/time.out" || rc=$?
    if [ "$rc" -ne 0 ]; then
      echo "check_bench: skriptablage-check exited with $rc" >&2
      cat "$work/time.out" >&2
      exit 1
    fi
    awk -v n="$name" -F': ' '/Maximum resident set size/ {
      printf "peak memory over 100,000 files (%s): %.1f MiB\n", n, $2 / 1024 }' "$work/time.out"
  }
  memory SQLite SQLITE kdsqlite "" ""
  memory MariaDB MYSQL kdmaria "$SKRIPTABLAGE_TEST_MARIADB_USER" \
    "$SKRIPTABLAGE_TEST_MARIADB_PASSWORD"
fi

if [ "$links" -eq 1 ]; then
  dir=$work/speed
  scripts=$dir/htdocs/MORVELANE/morvelane_php
  installation "$dir" SQLITE kdsqlite "" ""
  script_tree "$dir" 20000 4096 65536 300
  prepare SQLite
  record "$dir"
  printf 'changed\n' >>"$(find "$scripts" -name '*.php' | sort | head -n 1)"
  find "$scripts" -type f -print0 | xargs -0 cat >/dev/null # warm cache
  plain=()
  for _ in 1 2 3; do
    timed run_check "$dir"
    plain+=("$elapsed")
  done
  # 24 folders, each with two links to the next: 2^24 paths to the last one's files.
  fan=$scripts/fan
  rm -rf "$fan"
  for level in $(seq 0 24); do
    mkdir -p "$fan/d$level"
  done
  printf '<?php\n' >"$fan/d24/x.php"
  for level in $(seq 0 23); do
    ln -s "$fan/d$((level + 1))" "$fan/d$level/a"
    ln -s "$fan/d$((level + 1))" "$fan/d$level/b"
  done
  fanned=()
  rc=0
  for _ in 1 2 3; do
    start=$EPOCHREALTIME
    rc=0
    "$check" --install "$dir" >/dev/null 2>"$work/links.err" || rc=$?
    end=$EPOCHREALTIME
    fanned+=("$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }')")
  done
  rm -rf "$fan"
  echo "check ${plain[*]} s, with 2^24 link paths ${fanned[*]} s (exit $rc: $(head -n 1 "$work/links.err"))" >&2
  if [ "$rc" -ne 2 ]; then
    echo "check_bench: the check over 2^24 link paths exited with $rc, not 2" >&2
    exit 1
  fi
  awk -v f="$(median "${fanned[@]}")" -v c="$(median "${plain[@]}")" \
    'BEGIN { printf "check with 2^24 link paths/check ratio (SQLite): %.2f (%.2f s)\n", f / c, f }'
fi

if [ "$million" -eq 1 ]; then
  # The same files per folder, ten times the folders: time should grow tenfold.
  declare -A sizes=([100000]=1000 [1000000]=10000)
  declare -A times=() peaks=()
  for count in 100000 1000000; do
    dir=$work/files$count
    installation "$dir" SQLITE kdsqlite "" ""
    script_tree "$dir" "$count" 100 100 "${sizes[$count]}"
    prepare SQLite
    record "$dir"
    find "$dir/htdocs/MORVELANE/morvelane_php" -type f -print0 | xargs -0 cat >/dev/null # warm
    runs=() most=0
    for _ in 1 2 3; do
      timed_peak "$dir"
      runs+=("$elapsed")
      [ "$peak" -gt "$most" ] && most=$peak
    done
    times[$count]=$(median "${runs[@]}")
    peaks[$count]=$most
    echo "$count files: check ${runs[*]} s, peak $((most / 1024)) MiB" >&2
  done
  awk -v a="${times[100000]}" -v b="${times[1000000]}" -v p="${peaks[1000000]}" \
    'BEGIN { printf "check over 1,000,000 files (SQLite): %.1f s, %.1fx the time over 100,000, peak memory %.0f MiB\n", b, b / a, p / 1024 }'
fi

if [ "$signatures" -eq 1 ]; then
  # Signing set up as an administrator does it: a key of the bench's own, the line --keygen
  # prints in a trusted-keys file that only root (or the user who runs) may change, chain
  # marks in a folder of their own, and two settings files that differ in Signatures= alone.
  sig=$work/signatures
  rm -rf "$sig"
  mkdir -p "$sig/trust" "$sig/state" "$sig/warn/QUELDOR" "$sig/off/QUELDOR"
  chmod 755 "$sig/trust"
  chmod 700 "$sig/state"
  if ! "$check" --keygen "$sig/signing-key" </dev/null >"$sig/trust/trusted-keys" 2>"$work/check.err"; then
    cat "$work/check.err" >&2
    exit 1
  fi
  chmod 644 "$sig/trust/trusted-keys"
  for policy in warn off; do
    printf '[Settings]\nSignatures=%s\nTrustedKeys=%s\nChainMarks=%s\n' "$policy" \
      "$sig/trust/trusted-keys" "$sig/state/chain-marks" \
      >"$sig/$policy/QUELDOR/MORVELANE Skriptablage.conf"
  done

  sql() { # NAME: the statements on stdin, on that system's database
    case $1 in
    SQLite) sqlite ;;
    MariaDB) maria ;;
    esac
  }
  # The table of signed records, once per database (each run of the bench starts new ones).
  declare -A signature_table=()
  # record_signed NAME SYSTEM DSN LOGIN PASSWORD DIR: DIR recorded and signed into empty
  # tables, a chain with no records and no marks before it.
  record_signed() {
    local dir=$6
    installation "$dir" "$2" "$3" "$4" "$5"
    if [ -z "${signature_table[$1]:-}" ]; then
      "$check" --install "$dir" --create-signature-table >/dev/null
      signature_table[$1]=1
    fi
    prepare "$1"
    echo 'DELETE FROM SKR000SIG;' | sql "$1"
    rm -f "$sig/state/chain-marks"
    printf '%s\n' "$password" |
      XDG_CONFIG_HOME=$sig/warn "$check" --install "$dir" --record \
        "$dir/htdocs/MORVELANE/morvelane_php" --user "$user" --password-stdin \
        --signing-key "$sig/signing-key" >/dev/null
  }
  # checked POLICY DIR: "<signatures field> <files in error>" of one check with --json.
  checked() {
    local rc=0
    XDG_CONFIG_HOME=$sig/$1 "$check" --install "$2" --json >"$work/check.out" 2>"$work/check.err" ||
      rc=$?
    if [ "$rc" -gt 1 ]; then
      echo "check_bench: skriptablage-check (Signatures=$1) exited with $rc:" >&2
      cat "$work/check.err" "$work/check.out" >&2
      exit 1
    fi
    python3 -c 'import json, sys
report = json.load(sys.stdin)
print(report.get("signatures", "none"), len(report.get("errors", [])))' <"$work/check.out"
  }
  # first_cpus COUNT: the first COUNT CPUs this script may run on, for taskset -c.
  first_cpus() {
    python3 -c 'import os, sys
print(",".join(map(str, sorted(os.sched_getaffinity(0))[:int(sys.argv[1])])))' "$1"
  }

  cores=$(nproc)
  # signed_ratios NAME SYSTEM DSN LOGIN PASSWORD
  signed_ratios() {
    local name=$1 dir=$work/speed
    script_tree "$dir" 20000 4096 65536 300
    record_signed "$@" "$dir"
    local scripts=$dir/htdocs/MORVELANE/morvelane_php
    change_and_warm "$dir"
    # Both see the same files in error; only the signed one says it verified signatures.
    local signed plain
    signed=$(checked warn "$dir")
    plain=$(checked off "$dir")
    echo "$name: signed check: signatures ${signed% *}, ${signed#* } files in error; plain check: signatures ${plain% *}, ${plain#* } files in error" >&2
    if [ "$signed" != "warn $changed_files" ] || [ "$plain" != "none $changed_files" ]; then
      echo "check_bench: expected \"warn $changed_files\" and \"none $changed_files\"" >&2
      exit 1
    fi
    local count cpus elapsed
    for count in 2 8; do
      if [ "$cores" -lt "$count" ]; then
        echo "signed check ($name, $count cores): skipped, this machine has $cores CPUs"
        continue
      fi
      cpus=$(first_cpus "$count")
      local -a signs=() plains=() floors=()
      pin=(taskset -c "$cpus")
      for _ in 1 2 3 4 5; do
        XDG_CONFIG_HOME=$sig/warn timed run_check "$dir"
        signs+=("$elapsed")
        XDG_CONFIG_HOME=$sig/off timed run_check "$dir"
        plains+=("$elapsed")
        find "$scripts" -type f | "${pin[@]}" "$read_floor" "$count" - >"$work/floor.out"
        floors+=("$(awk '/^read, md5 and sha256:/ { print $5 }' "$work/floor.out")")
      done
      pin=()
      echo "$name, $count cores ($cpus): signed check ${signs[*]} s, plain check ${plains[*]} s, read+md5+sha256 floor ${floors[*]} s" >&2
      awk -v s="$(median "${signs[@]}")" -v p="$(median "${plains[@]}")" \
        -v f="$(median "${floors[@]}")" -v n="$name" -v c="$count" 'BEGIN {
          printf "signed check / plain check (%s, %d cores): %.2f\n", n, c, s / p
          printf "signed check / read+md5+sha256 floor (%s, %d cores): %.2f\n", n, c, s / f }'
    done
  }

  # signed_memory NAME SYSTEM DSN LOGIN PASSWORD: the largest peak of 3 interleaved runs each.
  signed_memory() {
    local name=$1 dir=$work/memory
    script_tree "$dir" 100000 100 100 1000
    record_signed "$@" "$dir"
    local signed_peak=0 plain_peak=0 signed_runs=() plain_runs=()
    for _ in 1 2 3; do
      XDG_CONFIG_HOME=$sig/warn timed_peak "$dir"
      signed_runs+=("$elapsed")
      [ "$peak" -gt "$signed_peak" ] && signed_peak=$peak
      XDG_CONFIG_HOME=$sig/off timed_peak "$dir"
      plain_runs+=("$elapsed")
      [ "$peak" -gt "$plain_peak" ] && plain_peak=$peak
    done
    echo "$name, 100,000 files: signed check ${signed_runs[*]} s, peak $((signed_peak / 1024)) MiB; plain check ${plain_runs[*]} s, peak $((plain_peak / 1024)) MiB" >&2
    awk -v s="$signed_peak" -v p="$plain_peak" -v n="$name" 'BEGIN {
      printf "peak memory over 100,000 files, signed check / plain check (%s): %.2f (%.1f MiB against %.1f MiB)\n", n, s / p, s / 1024, p / 1024 }'
  }

  for system in SQLite MariaDB; do
    case $system in
    SQLite) db=(SQLITE kdsqlite "" "") ;;
    MariaDB) db=(MYSQL kdmaria "$SKRIPTABLAGE_TEST_MARIADB_USER" "$SKRIPTABLAGE_TEST_MARIADB_PASSWORD") ;;
    esac
    signed_ratios "$system" "${db[@]}"
    if [ "$memory" -eq 1 ]; then
      signed_memory "$system" "${db[@]}"
    fi
  done
fi
