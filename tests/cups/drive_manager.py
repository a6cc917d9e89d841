#!/usr/bin/env python3
"""Drives ZKMGR100 through its form as a browser would: prices a claim,
prints it, reads the worksheet the form shows, and exits.

    drive_manager.py ZKMGR100 SAVED_PRINT_FILE

Drive "C:" is $ZK_DRIVE_C and the printer is CUPS's default destination
($CUPS_SERVER), both as the caller set them. After PRINT the print file is
copied to SAVED_PRINT_FILE (EXIT deletes it). Checks that the claim was
priced, that PRINT showed no message, that the form shows the worksheet
exactly as the file holds it, and that EXIT deleted the print file. Prints
what it saw; exits 0 when every check held.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.error
import urllib.request

# The 10.0 worked example as a home-dialysis claim: 140.14 x 3/7 = 60.06.
CLAIM_FIELDS = {
    "FORM-PROVIDER-TYPE": "Independent",
    "FORM-MSA-CODE": "",
    "FORM-CBSA-CODE": "17780",
    "FORM-PATIENT-ID": "HOME-DIALYSIS",
    "FORM-BIRTH-DATE": "03311945",
    "FORM-THRU-DATE": "03012010",
    "FORM-HEIGHT": "170.00",
    "FORM-WEIGHT": "70.00",
    "FORM-REV-CODE": "841",
    "FORM-COND-CODE": "74",
}


def fail(why):
    print("FAIL: " + why)
    sys.exit(1)


def main():
    program, saved = sys.argv[1], sys.argv[2]
    print_file = os.path.join(os.environ["ZK_DRIVE_C"], "ZKMGRV100", "PRNTFILE.DAT")
    proc = subprocess.Popen([program, "--no-browser"], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    try:
        url = None
        deadline = time.time() + 30
        while url is None and time.time() < deadline:
            line = proc.stdout.readline()
            if not line:
                break
            print("manager: " + line.rstrip())
            m = re.search(r"(http://127\.0\.0\.1:\d+/[0-9a-f]+/)", line)
            if m:
                url = m.group(1)
        if url is None:
            fail("the manager printed no form address")

        def get(path):
            with urllib.request.urlopen(url + path, timeout=30) as r:
                return json.load(r)

        def post(event, fields):
            for _ in range(100):
                state = get("api/state")
                if state.get("waiting"):
                    break
                time.sleep(0.1)
            else:
                fail("the manager never waited for an event")
            body = json.dumps({"seq": state["seq"], "event": event, "fields": fields}).encode()
            req = urllib.request.Request(url + "api/event", data=body, method="POST",
                                         headers={"Content-Type": "application/json"})
            try:
                with urllib.request.urlopen(req, timeout=60) as r:
                    return r.status, json.load(r)
            except urllib.error.HTTPError as e:
                return e.code, json.load(e)

        def answered(status, reply, event):
            if status == 202:  # still working: wait for the next state
                for _ in range(600):
                    reply = get("api/state")
                    if reply.get("waiting"):
                        return reply
                    time.sleep(0.1)
            if status != 200:
                fail(f"{event} was refused ({status}): {reply}")
            return reply

        state = answered(*post("CLAIM", CLAIM_FIELDS), "CLAIM")
        fields = state["fields"]
        print("claim: rtc=%s composite=%s" % (fields["FORM-RTC"], fields["FORM-COMPOSITE-RATE"]))
        if fields["FORM-RTC"] != "00" or fields["FORM-COMPOSITE-RATE"] != "000006006":
            fail("the claim was not priced at 60.06")

        state = answered(*post("PRINT", CLAIM_FIELDS), "PRINT")
        fields = state["fields"]
        print("print: msg=%r %r" % (fields["FORM-MSG-CODE"], fields["FORM-MSG-TEXT"].rstrip()))
        if fields["FORM-MSG-FLAG"] == "Y":
            fail("PRINT showed a message")
        with open(print_file, "rb") as f:
            written = f.read().decode("ascii")
        shutil.copyfile(print_file, saved)
        doc = get("api/document")
        if doc.get("title") != "PPS PAYMENT REPORT" or doc.get("text") != written:
            fail("the form does not show the worksheet as the print file holds it")
        print("document: %d characters, as written" % len(written))

        post("EXIT", {})
        proc.wait(timeout=30)
        if os.path.exists(print_file):
            fail("EXIT left the print file")
        print("PASS: priced, printed, shown and deleted at EXIT")
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


if __name__ == "__main__":
    main()
