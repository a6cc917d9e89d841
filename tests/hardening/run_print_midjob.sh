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
cupsd_pid=""
cleanup() {
  if [ -n "$cupsd_pid" ]; then
    kill "$cupsd_pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$cupsd_pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$cupsd_pid" 2>/dev/null || true
    wait "$cupsd_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work"/{etc/ppd,spool/tmp,cache,state,log,home}
cat >"$work/etc/cups-files.conf" <<CONF
ServerRoot $work/etc
RequestRoot $work/spool
TempDir $work/spool/tmp
CacheDir $work/cache
StateDir $work/state
ServerBin /usr/lib/cups
DataDir /usr/share/cups
AccessLog $work/log/access_log
ErrorLog $work/log/error_log
PageLog $work/log/page_log
Printcap $work/printcap
User lp
Group lp
SystemGroup root
FileDevice Yes
CONF
cat >"$work/etc/cupsd.conf" <<CONF
Listen $work/cups.sock
LogLevel info
Browsing No
WebInterface No
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF

export CUPS_SERVER="$work/cups.sock"
export HOME="$work/home"
unset LPDEST PRINTER

/usr/sbin/cupsd -f -c "$work/etc/cupsd.conf" -s "$work/etc/cups-files.conf" >"$work/log/cupsd.out" 2>&1 &
cupsd_pid=$!
for _ in $(seq 1 100); do
  lpstat -r >/dev/null 2>&1 && break
  kill -0 "$cupsd_pid" 2>/dev/null || { echo "FAIL: the scheduler did not start"; cat "$work/log/cupsd.out"; exit 1; }
  sleep 0.1
done
lpstat -r >/dev/null 2>&1 || { echo "FAIL: the scheduler does not answer"; exit 1; }
lpadmin -p zkmidjob -E -v file:///dev/null 2>/dev/null
lpadmin -d zkmidjob

ZK_TEST_CUPS_SOCKET="$work/cups.sock" "$program" || {
  echo "--- scheduler log (tail) ---"; tail -n 30 "$work/log/error_log" 2>/dev/null; exit 1; }
