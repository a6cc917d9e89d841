#!/usr/bin/env bash
# Starts a private print scheduler with one printer that takes every job
# (to /dev/null), runs print_midjob_test against it, and stops and removes
# everything it started.
#
#   run_print_midjob.sh PRINT_MIDJOB_TEST
#
# Needs root (the scheduler runs its filters as lp) and the Debian package
# cups; exits 77 (skipped) without them.
set -euo pipefail
program=${1:?usage: run_print_midjob.sh PRINT_MIDJOB_TEST}

skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root for a private print scheduler"
for tool in /usr/sbin/cupsd /usr/sbin/lpadmin /usr/bin/lpstat; do
  [ -x "$tool" ] || skip "missing $tool"
done

work=$(mktemp -d /tmp/zkmidjob.XXXXXX)
chmod 755 "$work"
# shellcheck source=tests/cups/private_scheduler.sh
. "$(dirname "$0")/../cups/private_scheduler.sh"
cleanup() {
  private_scheduler_stop
  rm -rf "$work"
}
trap cleanup EXIT

private_scheduler_start "$work" Yes all >"$work/start.out" || { echo "FAIL: $(cat "$work/start.out")"; exit 1; }
lpadmin -p zkmidjob -E -v file:///dev/null 2>/dev/null
lpadmin -d zkmidjob

ZK_TEST_CUPS_SOCKET="$work/cups.sock" "$program" || {
  echo "--- scheduler log (tail) ---"; tail -n 30 "$work/log/error_log" 2>/dev/null; exit 1; }
