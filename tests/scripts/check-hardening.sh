#!/usr/bin/env bash
# The programs of a build are hardened: position-independent, read-only relocations
# bound at start, a stack protector, and the product's sources compiled with fortified
# libc calls.
#   tests/scripts/check-hardening.sh BUILD_DIR
set -euo pipefail
build=${1:?build directory}
status=0
fail() {
  echo "check-hardening: $*" >&2
  status=1
}

for program in src/app/skriptablage src/cli/skriptablage-check tools/skriptablage-inivalue; do
  file=$build/$program
  [ -x "$file" ] || {
    fail "$program: not built"
    continue
  }
  # Read whole before matching: grep -q would end the pipe early.
  header=$(readelf -h "$file")
  segments=$(readelf -lW "$file")
  dynamic=$(readelf -dW "$file")
  symbols=$(readelf --dyn-syms -W "$file")
  grep -q 'Type:[[:space:]]*DYN' <<<"$header" || fail "$program: not position-independent"
  grep -q 'GNU_RELRO' <<<"$segments" || fail "$program: no read-only relocations"
  grep -Eq 'BIND_NOW|FLAGS_1.*NOW' <<<"$dynamic" || fail "$program: not bound at start"
  grep -q '__stack_chk_fail' <<<"$symbols" || fail "$program: no stack protector"
done

# Fortification is a compile-time matter: every source (or unity batch) of the product
# has it.
unfortified=$(python3 - "$build/compile_commands.json" <<'PY'
import json, sys
product = [e for e in json.load(open(sys.argv[1])) if "/src/" in e["file"]]
if not product:
    print("no product source in the compile commands")
for entry in product:
    if "-D_FORTIFY_SOURCE=2" not in entry["command"]:
        print(entry["file"])
PY
)
[ -z "$unfortified" ] || fail "compiled without _FORTIFY_SOURCE: $unfortified"
exit $status
