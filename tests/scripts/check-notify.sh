#!/usr/bin/env bash
# skriptablage-notify with stand-ins for systemctl, journalctl and sendmail: the report
# of a failed check goes out by mail, and to the journal (priority err) when no address
# is set or the mail cannot be handed over.
#   tests/scripts/check-notify.sh
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
fail() {
  echo "check-notify: $*" >&2
  status=1
}

mkdir -p "$tmp/bin" "$tmp/state"
cat >"$tmp/bin/systemctl" <<'STUB'
#!/bin/sh
case "$*" in
  *Result*) echo exit-code ;;
  *InvocationID*) echo 0123abcd ;;
esac
STUB
cat >"$tmp/bin/journalctl" <<'STUB'
#!/bin/sh
echo "journalctl $*"
echo "skriptablage-check: modifiziert: morvelane_php\\Lib\\DB.php"
STUB
cat >"$tmp/bin/sendmail" <<'STUB'
#!/bin/sh
cat >"$MAIL_FILE"
exit "${SENDMAIL_EXIT:-0}"
STUB
chmod +x "$tmp/bin/"*
printf '%s\n' '{"exitCode":1,"errors":[{"name":"morvelane_php\\DB.php","status":"modifiziert"}]}' \
  >"$tmp/state/srv-morvelane.json"

notify() { # environment assignments...
  env PATH="$tmp/bin:$PATH" SKRIPTABLAGE_STATE_DIRECTORY="$tmp/state" MAIL_FILE="$tmp/mail" \
    "$@" "$repo/contrib/skriptablage-notify" skriptablage-check@srv-morvelane.service
}

# Mailed: headers, the run's journal lines (by its invocation) and the report.
rm -f "$tmp/mail"
out=$(notify SKRIPTABLAGE_MAILTO=admin@example.org)
[ -z "$out" ] || fail "a mailed report is also printed: $out"
mail=$(cat "$tmp/mail" 2>/dev/null || true)
for expected in 'To: admin@example.org' \
  'Subject: skriptablage: skriptablage-check@srv-morvelane.service auf' \
  '(exit-code)' '_SYSTEMD_INVOCATION_ID=0123abcd' 'DB.php","status":"modifiziert"'; do
  grep -qF -- "$expected" <<<"$mail" || fail "the mail lacks '$expected': $mail"
done

# Without an address, or when sendmail fails: every line to the journal at err.
for setting in "SKRIPTABLAGE_MAILTO=" "SKRIPTABLAGE_MAILTO=admin@example.org SENDMAIL_EXIT=75"; do
  # shellcheck disable=SC2086 # the assignments are words of their own
  out=$(notify $setting)
  grep -qF 'DB.php","status":"modifiziert"' <<<"$out" || fail "($setting) report not logged: $out"
  if grep -qv '^<3>' <<<"$out"; then
    fail "($setting) a line without priority err: $out"
  fi
done
exit $status
