#!/usr/bin/env bash
# The browser test's printer: a private print scheduler with the virtual PDF
# printer as its default destination, started when the test asks for it
# (after it has seen a print fail without one) and stopped at its end.
#
#   print_scheduler.sh check WORK   # exit 0 when it can run here, else 77 and why
#   print_scheduler.sh start WORK   # the scheduler listens on WORK/cups.sock; PDFs go to WORK/pdf
#   print_scheduler.sh stop WORK
#
# Needs root (the PDF printer reads its settings from /etc/cups) and the
# packages cups and printer-driver-cups-pdf.
set -euo pipefail
action=${1:?usage: print_scheduler.sh check|start|stop WORK}
work=${2:?usage: print_scheduler.sh check|start|stop WORK}
here=$(cd "$(dirname "$0")" && pwd)
ppd=/usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd
instance="zke2e$(basename "$work" | tr -dc 'A-Za-z0-9')"
pdf_conf="/etc/cups/cups-pdf-${instance}.conf"

case "$action" in
  check)
    [ "$(id -u)" -eq 0 ] || { echo "needs root to configure the PDF printer"; exit 77; }
    for tool in /usr/sbin/cupsd /usr/sbin/lpadmin /usr/bin/lpstat /usr/lib/cups/backend/cups-pdf "$ppd"; do
      [ -e "$tool" ] || { echo "missing $tool"; exit 77; }
    done
    ;;
  start)
    mkdir -p "$work"/pdf
    chmod 755 "$work"
    cat >"$pdf_conf" <<CONF
Out $work/pdf
AnonDirName $work/pdf
Log $work/log
Label 0
CONF
    # shellcheck source=tests/cups/private_scheduler.sh
    . "$here/../cups/private_scheduler.sh"
    private_scheduler_start "$work" No localhost
    echo "$cupsd_pid" >"$work/cupsd.pid"
    lpadmin -p zke2e -v "cups-pdf:/$instance" -P "$ppd" -E -o pdftops-renderer-default=pdftocairo
    lpadmin -d zke2e
    # A scheduler still setting up may drop the first connection: wait
    # until it names its default destination and the printer takes jobs.
    for _ in $(seq 1 100); do
      lpstat -d 2>/dev/null | grep -q 'destination: zke2e' &&
        lpstat -a zke2e 2>/dev/null | grep -q 'accepting requests' && break
      sleep 0.1
    done
    ;;
  stop)
    if [ -s "$work/cupsd.pid" ]; then
      pid=$(cat "$work/cupsd.pid")
      kill "$pid" 2>/dev/null || true
      for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$pid" 2>/dev/null || true
      rm -f "$work/cupsd.pid"
    fi
    rm -f "$pdf_conf"
    ;;
  *) echo "unknown action $action" >&2; exit 2 ;;
esac
