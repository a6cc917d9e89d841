#!/usr/bin/env bash
# End to end through a real print server: starts a private CUPS scheduler,
# checks that PRINT without a default printer shows "No default printer
# found.", adds the virtual PDF printer as the default destination, prints
# a worksheet through the PRINT event and checks that the PDF that comes
# out holds the worksheet's lines. Stops and removes everything it started.
#
#   run_cups_test.sh PRINT_WORKSHEET [ZKMGR100]
#
# PRINT_WORKSHEET runs the PRINT event on a worksheet fixture
# (tests/cups/print_worksheet.cc). With ZKMGR100, the whole program is then
# driven through its form as a browser would (tests/cups/drive_manager.py):
# a claim priced, printed to the PDF printer, the worksheet read off the
# form, and the print file deleted at EXIT.
#
# Needs root (the PDF printer reads its settings from /etc/cups) and the
# Debian packages cups, printer-driver-cups-pdf and poppler-utils; exits 77
# (skipped) without them. Also checks that a printer that refuses jobs shows
# "Print job aborted. No job sent to printer spool.".
set -euo pipefail

program=${1:?usage: run_cups_test.sh PRINT_WORKSHEET [ZKMGR100]}
manager=${2:-}
claim=claim_2006

skip() { echo "SKIP: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root to configure the PDF printer"
for tool in /usr/sbin/cupsd /usr/sbin/lpadmin /usr/sbin/cupsaccept /usr/sbin/cupsreject \
  /usr/bin/lpstat /usr/bin/pdftotext /usr/bin/pdfinfo; do
  [ -x "$tool" ] || skip "missing $tool"
done
[ -x /usr/lib/cups/backend/cups-pdf ] || skip "missing the cups-pdf backend"
ppd=/usr/share/ppd/cups-pdf/CUPS-PDF_noopt.ppd
[ -r "$ppd" ] || skip "missing $ppd"

work=$(mktemp -d /tmp/zkcups.XXXXXX)
chmod 755 "$work"
instance="zk$$"
pdf_conf="/etc/cups/cups-pdf-${instance}.conf"
# shellcheck source=tests/cups/private_scheduler.sh
. "$(dirname "$0")/private_scheduler.sh"

cleanup() {
  private_scheduler_stop
  rm -f "$pdf_conf"
  [ -n "${ZK_KEEP_CUPS_DIR:-}" ] && cp -r "$work/pdf" "$ZK_KEEP_CUPS_DIR" 2>/dev/null; rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- scheduler log (tail) ---"
  tail -n 40 "$work/log/error_log" 2>/dev/null || true
  exit 1
}

# Waits for the PDF of the last job and checks it against a print file:
# one page, the document title, and the printed lines equal to the file's
# lines, blank lines left out and runs of spaces counted as one (the PDF
# keeps positions, not spaces).
check_pdf() {
  local expected_file=$1 pdf="" pages title
  for _ in $(seq 1 600); do
    pdf=$(find "$work/pdf" -name '*.pdf' -size +0 -print -quit)
    if [ -n "$pdf" ] && ! lpstat -o "$printer" 2>/dev/null | grep -q .; then break; fi
    sleep 0.1
  done
  [ -n "$pdf" ] || fail "no PDF came out"
  sleep 0.2
  pages=$(pdfinfo "$pdf" | awk '/^Pages:/ {print $2}')
  # The PDF printer keeps the job name as a PostScript string, in parentheses.
  title=$(pdfinfo "$pdf" | sed -n 's/^Title: *//p' | sed -e 's/^(//' -e 's/)$//')
  echo "pdf: $pdf, $pages page(s), title \"$title\""
  [ "$pages" = 1 ] || fail "the worksheet took $pages pages"
  [ "$title" = "PPS PAYMENT REPORT" ] || fail "the document title is \"$title\""
  squeeze <"$expected_file" >"$work/expected.txt"
  pdftotext -layout "$pdf" - | squeeze >"$work/printed.txt"
  diff -u "$work/expected.txt" "$work/printed.txt" || fail "the PDF does not hold the worksheet's lines"
  echo "PASS: $(wc -l <"$work/expected.txt") worksheet lines printed on one page"
}
squeeze() { sed -e 's/\f//g' -e 's/[[:space:]]\+/ /g' -e 's/^ //' -e 's/ $//' | grep -v '^$' || true; }

mkdir -p "$work"/{pdf,drive-c/ZKMGRV100}
cat >"$pdf_conf" <<EOF
Out $work/pdf
AnonDirName $work/pdf
Log $work/log
Label 0
EOF

export ZK_DRIVE_C="$work/drive-c"
private_scheduler_start "$work" No localhost >"$work/start.out" || fail "$(cat "$work/start.out")"

# The scheduler answers its first requests before it has finished setting
# up; wait until it answers the question the print routine asks first.
for _ in $(seq 1 50); do
  lpstat -d 2>&1 | grep -qi 'no system default' && break
  sleep 0.1
done

# 1. No printer yet: PRINT writes the file and shows the printer message.
# A scheduler still busy starting may drop the first connection, which the
# print routine rightly reports as "Could not open printer device.": ask
# again a few times before judging.
for _ in 1 2 3; do
  set +e
  out=$("$program" "$claim")
  rc=$?
  set -e
  [ "$rc" -eq 1 ] || break
  sleep 1
done
echo "no printer: $out"
[ "$rc" -eq 9 ] || fail "without a default printer the print routine gave $rc, not 9"
case "$out" in
  *"code=09 text=No default printer found."*) ;;
  *) fail "the form does not show \"09 No default printer found.\"" ;;
esac

# 2. The virtual PDF printer as default destination. Its text pages are
# made through cairo so that the PDF keeps the characters.
printer="zkpdf-$$"
lpadmin -p "$printer" -v "cups-pdf:/$instance" -P "$ppd" -E \
  -o pdftops-renderer-default=pdftocairo 2>/dev/null
lpadmin -d "$printer"

# 3. A printer that refuses jobs: the job is not sent, and the form says so.
cupsreject "$printer"
set +e
out=$("$program" "$claim")
rc=$?
set -e
echo "refusing printer: $out"
[ "$rc" -eq 7 ] || fail "a printer that refuses jobs gave $rc, not 7"
case "$out" in
  *"code=07 text=Print job aborted. No job sent to printer spool."*) ;;
  *) fail "the form does not show \"07 Print job aborted. No job sent to printer spool.\"" ;;
esac
cupsaccept "$printer"

# 4. The worksheet on the PDF printer.
set +e
out=$("$program" "$claim")
rc=$?
set -e
echo "pdf printer: $out"
[ "$rc" -eq 0 ] || fail "the print routine gave $rc"

check_pdf "$ZK_DRIVE_C/ZKMGRV100/PRNTFILE.DAT"

# 5. The whole program: a claim typed on the form, priced and printed.
if [ -n "$manager" ]; then
  rm -f "$work"/pdf/*.pdf
  python3 "$(dirname "$0")/drive_manager.py" "$manager" "$work/manager-print.txt" ||
    fail "the manager's PRINT did not go through"
  # The program carries the sample tables: the printed page says so above
  # the worksheet, which the print file holds as it is, and names the set
  # as --version does.
  title=$("$manager" --version | sed -n 's/.*wage-area data set: //p')
  { echo "Sample reference data: payments are not official; $title"; echo; cat "$work/manager-print.txt"; } \
    >"$work/manager-printed.txt"
  check_pdf "$work/manager-printed.txt"
fi
