# A private print scheduler for the printing tests, sourced by them: its
# own configuration, spool and socket under a work directory, no systemd,
# nothing shared with the machine's own scheduler.
#
#   private_scheduler_start WORK FILE_DEVICE ALLOW   # FILE_DEVICE Yes|No, ALLOW localhost|all
#   private_scheduler_stop
#
# Start exports CUPS_SERVER (the private socket) and HOME (WORK/home), unsets
# LPDEST and PRINTER, sets cupsd_pid and returns once the scheduler answers;
# it returns 1 with the reason on standard output when it does not.

cupsd_pid=""

private_scheduler_answers() {
  [ "$(lpstat -r 2>/dev/null)" = "scheduler is running" ]
}

private_scheduler_start() {
  local work=$1 file_device=$2 allow=$3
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
FileDevice $file_device
CONF
  cat >"$work/etc/cupsd.conf" <<CONF
Listen $work/cups.sock
LogLevel info
Browsing No
WebInterface No
<Location />
  Order allow,deny
  Allow $allow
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

  /usr/sbin/cupsd -f -c "$work/etc/cupsd.conf" -s "$work/etc/cups-files.conf" \
    >"$work/log/cupsd.out" 2>&1 &
  cupsd_pid=$!
  # lpstat -r exits 0 whether or not the scheduler runs: read what it says.
  for _ in $(seq 1 100); do
    private_scheduler_answers && return 0
    if ! kill -0 "$cupsd_pid" 2>/dev/null; then
      echo "the scheduler did not start: $(cat "$work/log/cupsd.out")"
      return 1
    fi
    sleep 0.1
  done
  private_scheduler_answers && return 0
  echo "the scheduler does not answer"
  return 1
}

private_scheduler_stop() {
  [ -n "$cupsd_pid" ] || return 0
  kill "$cupsd_pid" 2>/dev/null || true
  for _ in $(seq 1 50); do kill -0 "$cupsd_pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$cupsd_pid" 2>/dev/null || true
  wait "$cupsd_pid" 2>/dev/null || true
  cupsd_pid=""
}
