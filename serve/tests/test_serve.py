"""zkpps-serve as a client sees it: the real program on a free loopback
port, its answers checked against the batch mode and the OpenAPI
document (conftest.check_answer)."""
import csv
import http.client
import io
import json
import os
import re
import selectors
import shutil
import signal
import socket
import subprocess
import threading
import time

import pytest

from conftest import OPENAPI, SOURCE_DIR, TOKEN, Server, raise_open_files

BATCH = os.environ["ZK_BATCH_PROGRAM"]
GEN_CLAIMS = os.environ["ZK_GEN_CLAIMS"]
DATA_TOOL = os.environ["ZK_DATA_TOOL"]
MSA = "msa_composite_rates_2005.sample.csv"
CBSA = "cbsa_wage_index.sample.csv"
NDJSON = "application/x-ndjson"


def claim_fields():
    """(column, offset, width, is a number) of every named claim field, from the C header and the document."""
    header = open(os.path.join(SOURCE_DIR, "include", "zkpps.h.in")).read()
    widths = dict(re.findall(r"#define ZK_BILL_(\w+)_LEN (\d+)", header))
    props = OPENAPI["components"]["schemas"]["Claim"]["properties"]
    fields = [("bill_" + n.lower(), int(at), int(widths[n])) for n, at in re.findall(r"#define ZK_BILL_(\w+)_OFF (\d+)", header)]
    return [(c, at, w, "oneOf" in props[c]) for c, at, w in fields if c in props]


def batch(tmp_path, claims, *args):
    src = tmp_path / "batch-in"
    src.write_bytes(claims)
    out = tmp_path / "batch-out"
    subprocess.run([BATCH, "--batch", str(src), "--quiet", "--accept-rejects", "--output-file", str(out), *args],
                   check=True)
    return out.read_bytes()


def csv_rows(text):
    if text.startswith(b"# data set: "):  # the line --header writes before the column names
        text = text[text.index(b"\n") + 1:]
    return list(csv.DictReader(io.StringIO(text.decode())))


@pytest.fixture(scope="module")
def claims(tmp_path_factory):
    """Claims of every rate year, valid and refused, with lines that are no claim records."""
    path = tmp_path_factory.mktemp("claims") / "claims.txt"
    subprocess.run([GEN_CLAIMS, "--count", "400", "--bad-every", "23", "--seed", "5", "--out", str(path)], check=True)
    return path.read_bytes()


def expected_answer(row):
    """The batch CSV row of a priced claim as the service's answer fields."""
    claim = {k: v for k, v in row.items() if k.startswith("bill_")}
    result = {k: v for k, v in row.items() if k.startswith("pps_") and k != "pps_rtc_name"}
    return claim, result


def test_both_endpoints_agree_with_the_batch_mode(server, tmp_path, claims):
    rows = csv_rows(batch(tmp_path, claims, "--output", "csv", "--header"))
    lines = claims.decode("latin-1").split("\n")[:-1]
    assert len(rows) == len(lines)
    versions = {r["pps_calc_version"] for r in rows if r["status"] == "priced"}
    assert {"C06.2", "C07.0", "C07.1", "C08.0", "C09.1", "C10.0"} <= versions
    assert {r["pps_rtc"] for r in rows if r["status"] == "priced"} - {"00", "01"}, "refused claims too"

    # One claim a request, on one kept-alive connection.
    conn = server.connect()
    for line, row in zip(lines, rows):
        status, _, body = server.post("/v1/claims:price", json.dumps({"record": line}), "application/json", conn=conn)
        if row["status"] == "rejected":
            assert status == 400
            continue
        assert status == 200
        answer = json.loads(body)
        assert (answer["claim"], answer["result"]) == expected_answer(row)
        assert answer["return_code"] == row["pps_rtc"] and answer["return_code_name"] == row["pps_rtc_name"]
        assert answer["rate_version"] == row["pps_calc_version"].strip()
        assert answer["data_set"] == "sample" and answer["data_set_title"].startswith("sample revision 1 (fingerprint ")
    conn.close()

    # NDJSON: the records, then the same claims by their named fields.
    body = "".join(json.dumps({"record": line}) + "\n" for line in lines)
    # Each field as it stands in the record: a number's characters after an
    # apostrophe, so that they are read as they are.
    fields = claim_fields()
    assert len(fields) == 19
    named = [{name: ("'" if number else "") + line[at:at + width] for name, at, width, number in fields}
             for line, r in zip(lines, rows) if r["status"] == "priced"]
    body += "".join(json.dumps(n) + "\n" for n in named)
    status, headers, data = server.post("/v1/claims:priceBatch", body.encode(), NDJSON)
    assert status == 200 and headers["Content-Type"] == NDJSON
    answers = [json.loads(a) for a in data.decode().splitlines()]
    assert [a["line"] for a in answers] == list(range(1, len(lines) + len(named) + 1))
    for answer, row in zip(answers, rows):
        assert answer["status"] == row["status"]
        if row["status"] == "priced":
            assert (answer["claim"], answer["result"]) == expected_answer(row)
    priced = [a for a in answers[:len(lines)] if a["status"] == "priced"]
    for by_name, by_record in zip(answers[len(lines):], priced):
        assert by_name["result"] == by_record["result"]

    # CSV: exactly what the batch mode makes of the same CSV.
    csv_in = batch(tmp_path, claims, "--output", "csv", "--header")
    expected = batch(tmp_path, csv_in, "--input", "csv", "--output", "csv", "--header")
    status, headers, data = server.post("/v1/claims:priceBatch", csv_in, "text/csv; charset=utf-8")
    assert status == 200 and headers["Content-Type"] == "text/csv"
    assert data == expected


def test_explain_gives_the_forms_values(server):
    claim = {"bill_thru_date": "2008-06-15", "bill_birth_date": "19450101", "bill_height": "170", "bill_weight": 70,
             "bill_rev_code": "0821", "bill_cond_code": "73", "bill_msa_code": "  01", "bill_cbsa_code": "   01",
             "bill_provider_type": "41", "explain": True}
    status, _, body = server.post("/v1/claims:price", json.dumps(claim), "application/json")
    assert status == 200
    e = json.loads(body)["explanation"]
    assert e["training"]["heading"] == "Training" and e["training"]["notes"] == ["For HEMO, Peritoneal, or CCPD"]
    assert e["wage_blend"]["msa"]["lines"][0].startswith("2008")
    assert re.fullmatch(r"\d+\.\d{5}", e["wage_blend"]["cbsa"]["labor_share"])


BAD = [
    # (what, method, path, media type, body, token, status, words of the reason)
    ("bad JSON", "POST", "/v1/claims:price", "application/json", b'{"bill_height":', TOKEN, 400, "not JSON"),
    ("wrong type", "POST", "/v1/claims:price", "application/json", b'{"bill_rev_code":821}', TOKEN, 400, "a string"),
    ("fraction", "POST", "/v1/claims:price", "application/json", b'{"bill_height":170.5}', TOKEN, 400, "fraction"),
    ("unknown field", "POST", "/v1/claims:price", "application/json", b'{"bill_hieght":"1"}', TOKEN, 400, "unknown"),
    ("no object", "POST", "/v1/claims:price", "application/json", b'[]', TOKEN, 400, "a JSON object"),
    ("huge claim", "POST", "/v1/claims:price", "application/json", b" " * 20000, TOKEN, 413, "at most 16384"),
    ("media type", "POST", "/v1/claims:price", "text/plain", b"{}", TOKEN, 415, "application/json"),
    ("batch media type", "POST", "/v1/claims:priceBatch", "application/json", b"{}", TOKEN, 415, "text/csv"),
    ("CSV header", "POST", "/v1/claims:priceBatch", "text/csv", b"height,weight\n1,2\n", TOKEN, 400, "unknown column"),
    ("no token", "POST", "/v1/claims:price", "application/json", b"{}", None, 401, "bearer token"),
    ("wrong token", "POST", "/v1/claims:price", "application/json", b"{}", "guess", 401, "bearer token"),
    ("metrics token", "GET", "/metrics", None, None, "guess", 401, "bearer token"),
    ("method", "GET", "/v1/claims:price", None, None, TOKEN, 405, "takes POST"),
]


def test_bad_requests_get_their_status_and_the_service_goes_on(server):
    for what, method, path, media, body, token, status, words in BAD:
        headers = {"Content-Type": media} if media else {}
        got, h, data = server.request(method, path, body, headers, token=token)
        assert got == status, what
        assert h["Content-Type"] == "application/problem+json", what
        problem = json.loads(data)
        assert problem["status"] == status and words in problem["detail"], (what, problem)
        if status == 401:
            assert h["WWW-Authenticate"].startswith("Bearer")
        assert server.get("/healthz")[0] == 200
    # A request id of the client's is echoed; one that is not usable is replaced.
    assert server.get("/healthz", headers={"X-Request-Id": "abc-123"})[1]["X-Request-Id"] == "abc-123"
    assert server.get("/healthz", headers={"X-Request-Id": "a b"})[1]["X-Request-Id"] != "a b"
    log = server.log_text()
    assert TOKEN not in log and "guess" not in log and "bill_" not in log
    entry = json.loads(log.splitlines()[0])
    assert set(entry) == {"time", "method", "route", "status", "claims", "duration_us", "request_id"}


def test_metrics_count_requests_claims_and_codes(server):
    server.post("/v1/claims:price", json.dumps({"bill_thru_date": "20100615"}), "application/json")
    server.post("/v1/claims:price", b"x", "text/plain")
    status, headers, text = server.get("/metrics")
    assert status == 200 and headers["Content-Type"].startswith("text/plain")
    text = text.decode()
    assert 'zkpps_requests_total{route="/v1/claims:price",status="200"} 1' in text
    assert 'zkpps_requests_total{route="/v1/claims:price",status="415"} 1' in text
    assert re.search(r'zkpps_claims_total\{return_code="\d\d"\} 1', text)
    assert 'zkpps_request_duration_seconds_bucket{route="/v1/claims:price",le="+Inf"} 2' in text
    assert "zkpps_requests_in_flight 1" in text  # this one
    status, _, version = server.get("/v1/version")
    v = json.loads(version)
    assert v["data_set"] == "sample" and len(v["rate_versions"]) == 6
    assert v["data_set_label"] == "Sample reference data: payments are not official; " + v["data_set_title"]
    assert server.get("/openapi.json")[0] == 200


def raw(server, data, read=True, timeout=5):
    s = socket.create_connection(("127.0.0.1", server.port), timeout=timeout)
    s.sendall(data)
    if not read:
        return s
    chunks = []
    try:
        while True:
            c = s.recv(65536)
            if not c:
                break
            chunks.append(c)
    except (socket.timeout, ConnectionResetError):
        pass
    s.close()
    return b"".join(chunks)


def test_truncated_slow_and_vanishing_clients(tmp_path, claims):
    s = Server(tmp_path, "--body-timeout-ms", "300", "--header-timeout-ms", "300", "--max-body-bytes", "1000000")
    auth = b"Authorization: Bearer " + TOKEN.encode() + b"\r\n"
    # A body cut short: promised 100 bytes, sent 10, then silence.
    answer = raw(s, b"POST /v1/claims:price HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + auth +
                 b"Content-Length: 100\r\n\r\n{\"bill_he")
    assert answer[:12] in (b"HTTP/1.1 400", b"HTTP/1.1 408") and b"problem+json" in answer
    # A slow client that never finishes its head is cut off at its deadline.
    slow = raw(s, b"GET /healthz HTTP/1.1\r\nHo", read=False)
    # A batch body past the limit.
    big = b'{"bill_thru_date":"20100615"}\n' * 40000
    status, _, data = s.post("/v1/claims:priceBatch", big, NDJSON)
    assert status in (200, 413)  # 413 when declared; a stream past it ends early
    # A client that vanishes mid-stream: sends much, reads a little, goes.
    lines = claims * 20
    v = raw(s, b"POST /v1/claims:priceBatch HTTP/1.1\r\nHost: x\r\nContent-Type: text/csv\r\n" + auth +
            b"Transfer-Encoding: chunked\r\n\r\n", read=False)
    head = b"bill_height\n"
    v.sendall(b"%x\r\n%s\r\n" % (len(head), head))
    for _ in range(20):
        piece = b"170\n" * 2000
        v.sendall(b"%x\r\n%s\r\n" % (len(piece), piece))
    v.recv(1000)
    v.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    v.close()
    assert s.get("/healthz")[0] == 200
    slow.settimeout(5)
    try:
        cut = slow.recv(100)
    except ConnectionResetError:
        cut = b""
    assert cut == b"" or cut.startswith(b"HTTP/1.1 408"), cut  # cut off at the head's deadline
    slow.close()
    deadline = time.monotonic() + 5
    while 'zkpps_requests_in_flight 1\n' not in s.get("/metrics")[2].decode():
        assert time.monotonic() < deadline, "requests stay in flight"
        time.sleep(0.05)
    assert s.stop() == 0


def test_ten_thousand_connections(tmp_path):
    count = 10000
    if raise_open_files(count + 2000) < count + 200:
        pytest.skip("cannot open enough files")
    s = Server(tmp_path, "--max-connections", str(count + 100), "--threads", "4", auth=False)
    request = b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"
    socks = []
    sel = selectors.DefaultSelector()
    for _ in range(count):
        c = socket.socket()
        c.setblocking(False)
        c.connect_ex(("127.0.0.1", s.port))
        socks.append(c)
        sel.register(c, selectors.EVENT_WRITE)
    pending, got = set(socks), {}
    deadline = time.monotonic() + 60
    while pending and time.monotonic() < deadline:
        for key, ev in sel.select(timeout=1):
            c = key.fileobj
            if ev & selectors.EVENT_WRITE:
                c.send(request)
                sel.modify(c, selectors.EVENT_READ)
            else:
                data = c.recv(4096)
                got[c] = got.get(c, b"") + data
                if b"\r\n\r\n" in got[c] and got[c].endswith(b"}") or not data:
                    sel.unregister(c)
                    pending.discard(c)
    ok = sum(1 for d in got.values() if d.startswith(b"HTTP/1.1 200"))
    for c in socks:
        c.close()
    assert ok == count
    assert s.get("/healthz")[0] == 200
    assert s.stop() == 0


def read_chunked(sock):
    """The body of a chunked answer read to its end, and whether it was whole."""
    data = b""
    sock.settimeout(10)
    while True:
        c = sock.recv(65536)
        if not c:
            break
        data += c
        if data.endswith(b"\r\n0\r\n\r\n"):
            break
    head, _, rest = data.partition(b"\r\n\r\n")
    body, whole = b"", False
    while rest:
        size, _, rest = rest.partition(b"\r\n")
        n = int(size, 16)
        if n == 0:
            whole = True
            break
        body, rest = body + rest[:n], rest[n + 2:]
    return head, body, whole


def test_sigterm_under_load_drains_then_exits_0(tmp_path):
    s = Server(tmp_path, "--threads", "8")
    line = b'{"bill_thru_date":"20100615","bill_height":"170"}\n'
    body = line * 2000
    results, stop = [], threading.Event()

    def client():  # batches one after the other until the service is gone
        while not stop.is_set():
            try:
                status, _, data = s.post("/v1/claims:priceBatch", body, NDJSON)
                results.append((status, data.count(b"\n")))
            except (OSError, Exception):
                return

    threads = [threading.Thread(target=client) for _ in range(4)]
    for t in threads:
        t.start()
    # A batch under way when the signal comes: half its body before, half after.
    c = socket.create_connection(("127.0.0.1", s.port))
    c.sendall(b"POST /v1/claims:priceBatch HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-ndjson\r\n"
              b"Authorization: Bearer " + TOKEN.encode() + b"\r\nTransfer-Encoding: chunked\r\n\r\n")
    half = line * 100
    c.sendall(b"%x\r\n%s\r\n" % (len(half), half))
    time.sleep(0.3)
    s.proc.send_signal(signal.SIGTERM)
    time.sleep(0.3)
    c.sendall(b"%x\r\n%s\r\n0\r\n\r\n" % (len(half), half))
    head, answer, whole = read_chunked(c)
    c.close()
    assert head.startswith(b"HTTP/1.1 200") and whole
    assert answer.count(b"\n") == 200
    assert s.proc.wait(30) == 0
    stop.set()
    for t in threads:
        t.join()
    assert results and all(r == (200, 2000) for r in results), results[:5]
    assert "stopped on signal 15" in s.log_text()


def test_start_up_refusals(tmp_path):
    from conftest import SERVE
    tokens = tmp_path / "tokens"
    tokens.write_text("x-token\n")
    os.chmod(tokens, 0o644)
    r = subprocess.run([SERVE, "--bind", "127.0.0.1:0", "--token-file", str(tokens)], capture_output=True, text=True)
    assert r.returncode == 1 and "chmod 600" in r.stderr
    for args in (["--bind", "0.0.0.0:0", "--no-auth"], ["--bind", "127.0.0.1:0"], ["--bind", "nowhere:80", "--no-auth"]):
        r = subprocess.run([SERVE, *args], capture_output=True, text=True)
        assert r.returncode == 2, args
    # Numbers as people write them: 0x10 and 1e3 are no counts.
    for args in (["--threads", "0x4"], ["--max-in-flight", "1e3"], ["--drain-timeout-ms", "0x10"]):
        r = subprocess.run([SERVE, "--bind", "127.0.0.1:0", "--no-auth", *args], capture_output=True, text=True)
        assert r.returncode == 2 and "must be a decimal number" in r.stderr, (args, r.stderr)


def data_set_copy(tmp_path, cbsa_line=None):
    """The sample's two tables in a directory of their own, CBSA 13320's line
    replaced by `cbsa_line`, with the manifest zkpps-data makes for them."""
    d = tmp_path / "set"
    d.mkdir()
    shutil.copyfile(os.path.join(SOURCE_DIR, "data", MSA), d / MSA)
    lines = open(os.path.join(SOURCE_DIR, "data", CBSA)).read().splitlines()
    if cbsa_line:
        lines = [cbsa_line if line.startswith("13320,") else line for line in lines]
    (d / CBSA).write_text("\n".join(lines) + "\n")
    subprocess.run([DATA_TOOL, "make", "--name", "changed", "--revision", "2", "--source", "a copy for a test",
                    MSA, CBSA], cwd=d, check=True, capture_output=True)
    return d


def test_a_data_set_chosen_at_start_is_served_and_named_as_the_batch_mode_names_it(tmp_path, claims):
    d = data_set_copy(tmp_path, "13320,1.0662,1.1013,1.0709,1.1845,1.0676")
    fingerprint = re.search(r"^fingerprint +([0-9a-f]{64})$", subprocess.run([DATA_TOOL, "check", str(d)], capture_output=True,
                                                            text=True, check=True).stdout, re.M).group(1)
    title = f"changed revision 2 (fingerprint {fingerprint[:12]})"
    from conftest import SERVE
    assert subprocess.run([SERVE, "--data-set", str(d), "--version"], capture_output=True, text=True,
                          check=True).stdout.strip().endswith("wage-area data set: " + title)
    s = Server(tmp_path, "--data-set", str(d), auth=False)
    v = json.loads(s.get("/v1/version")[2])
    assert (v["data_set"], v["data_set_name"], v["data_set_revision"], v["data_set_fingerprint"], v["data_set_title"]) \
        == ("sample", "changed", "2", fingerprint, title)
    assert v["data_set_label"] == "Sample reference data: payments are not official; " + title

    # The changed code, in the changed year, and the claims of every year:
    # NDJSON and CSV answers as the batch mode prices them with the same set.
    changed = json.dumps({"bill_thru_date": "20090615", "bill_birth_date": "19450101", "bill_height": "170",
                          "bill_weight": "70", "bill_provider_type": "41", "bill_msa_code": "01",
                          "bill_cbsa_code": "13320", "bill_rev_code": "0821"})
    (tmp_path / "builtin").mkdir()
    builtin = Server(tmp_path / "builtin", auth=False)
    rates = [json.loads(server.post("/v1/claims:price", changed, "application/json")[2])["result"]["pps_composite_rate"]
             for server in (builtin, s)]
    assert builtin.stop() == 0
    assert rates[0] != rates[1]
    rows = csv_rows(batch(tmp_path, claims, "--output", "csv", "--header", "--data-set", str(d)))
    body = "".join(json.dumps({"record": line}) + "\n" for line in claims.decode("latin-1").split("\n")[:-1])
    answers = [json.loads(a) for a in s.post("/v1/claims:priceBatch", body.encode(), NDJSON)[2].decode().splitlines()]
    assert len(answers) == len(rows)
    for answer, row in zip(answers, rows):
        if row["status"] == "priced":
            assert (answer["claim"], answer["result"]) == expected_answer(row)
            assert answer["data_set_title"] == title
    csv_in = batch(tmp_path, claims, "--output", "csv", "--header")
    expected = batch(tmp_path, csv_in, "--input", "csv", "--output", "csv", "--header", "--data-set", str(d))
    data = s.post("/v1/claims:priceBatch", csv_in, "text/csv")[2]
    assert data == expected and data.startswith(b"# data set: " + title.encode() + b"; Sample reference data")
    assert s.stop() == 0


@pytest.mark.parametrize("breaks,file,rule", [
    (lambda d: (d / CBSA).write_text((d / CBSA).read_text().replace("\n13320,1.0662,", "\n13320,9.0662,", 1)),
     CBSA + ":101:", "wi_2006 9.0662 is outside"),
    (lambda d: (d / MSA).write_text((d / MSA).read_text() + "x"), MSA + ":390:", "1 columns, expected 3"),
    (lambda d: (d / CBSA).unlink(), CBSA, "cannot read (No such file or directory)"),
])
def test_a_broken_data_set_refuses_to_start(tmp_path, breaks, file, rule):
    from conftest import SERVE
    d = data_set_copy(tmp_path)
    breaks(d)
    for env in ({}, {"ZKPPS_DATA_SET": str(d)}):
        args = [] if env else ["--data-set", str(d)]
        r = subprocess.run([SERVE, "--bind", "127.0.0.1:0", "--no-auth", *args], capture_output=True, text=True,
                           env={**os.environ, **env}, timeout=30)
        assert r.returncode == 2 and r.stdout == "", r
        assert file in r.stderr and rule in r.stderr, r.stderr
        assert ("ZKPPS_DATA_SET: " in r.stderr) == bool(env)


def test_readme_curl_example(tmp_path):
    readme = open(os.path.join(SOURCE_DIR, "README.md")).read()
    m = re.search(r"<!-- the test runs this block -->\s*```sh\n(.*?)```", readme, re.S)
    assert m, "no curl example in README.md"
    s = Server(tmp_path, auth=False)
    script = m.group(1).replace("127.0.0.1:8080", f"127.0.0.1:{s.port}")
    r = subprocess.run(["sh", "-e", "-c", script], capture_output=True, text=True, timeout=30)
    assert r.returncode == 0, r.stderr
    answer = json.loads(r.stdout)
    assert answer["return_code"] == "00" and answer["result"]["pps_composite_rate"]
    assert s.stop() == 0


def test_systemd_unit_confines_the_service(tmp_path):
    unit = open(os.environ["ZK_SERVE_UNIT"]).read()
    settings = dict(line.split("=", 1) for line in unit.splitlines() if "=" in line and not line.startswith("#"))
    for key, value in {"DynamicUser": "yes", "ProtectSystem": "strict", "NoNewPrivileges": "yes",
                       "RestrictAddressFamilies": "AF_INET AF_INET6 AF_UNIX", "KillSignal": "SIGTERM",
                       "Environment": None, "LoadCredential": "tokens:/etc/zkpps/tokens"}.items():
        assert key in settings and (value is None or settings[key] == value), key
    assert "--bind ${ZKPPS_SERVE_BIND}" in settings["ExecStart"]
    analyze = shutil.which("systemd-analyze")
    if analyze:  # the unit as systemd reads it, with the program of this build
        local = tmp_path / "zkpps-serve.service"
        local.write_text(re.sub(r"ExecStart=\S+", "ExecStart=" + os.environ["ZK_SERVE"], unit))
        r = subprocess.run([analyze, "verify", "--man=no", str(local)], capture_output=True, text=True)
        assert r.returncode == 0, r.stderr


def self_signed(tmp_path):
    openssl = shutil.which("openssl")
    if not openssl:
        pytest.skip("openssl is not installed")
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    subprocess.run([openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", str(key), "-out", str(cert)],
                   check=True, capture_output=True)
    return cert, key


def test_tls_by_the_service_itself(tmp_path):
    import ssl
    cert, key = self_signed(tmp_path)
    s = Server(tmp_path, "--tls-cert", str(cert), "--tls-key", str(key),
               tls_context=ssl.create_default_context(cafile=str(cert)))
    status, _, body = s.post("/v1/claims:price", json.dumps({"bill_thru_date": "20100615"}), "application/json")
    assert status == 200 and json.loads(body)["return_code"]
    status, _, data = s.post("/v1/claims:priceBatch", b'{"bill_thru_date":"20100615"}\n' * 500, NDJSON)
    assert status == 200 and data.count(b"\n") == 500
    # Plain HTTP on the TLS port is not served; the failed handshake is counted and logged.
    assert not raw(s, b"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n").startswith(b"HTTP/1.1 200")
    assert 'zkpps_http_refusals_total{reason="tls_handshake",status="none"} 1\n' in s.get("/metrics")[2].decode()
    refused = [json.loads(line) for line in s.log_text().splitlines() if '"refused"' in line]
    assert [(r["refused"], r["status"], r["route"], r["request_id"]) for r in refused] == [
        ("tls_handshake", None, "-", None)]
    assert s.stop() == 0
    r = subprocess.run([os.environ["ZK_SERVE"], "--no-auth", "--tls-cert", str(cert)], capture_output=True)
    assert r.returncode == 2  # a certificate without its key


def test_tls_through_the_readme_reverse_proxy(tmp_path):
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    if not os.path.exists(nginx):
        pytest.skip("nginx is not installed")
    import ssl
    readme = open(os.path.join(SOURCE_DIR, "serve", "README.md")).read()
    block = re.search(r"<!-- the TLS test runs this block -->\s*```nginx\n(.*?)```", readme, re.S).group(1)
    cert, key = self_signed(tmp_path)
    s = Server(tmp_path, auth=False)
    with socket.socket() as probe:  # a free port for the proxy
        probe.bind(("127.0.0.1", 0))
        tls_port = probe.getsockname()[1]
    server_block = (block.replace("listen 443 ssl;", f"listen 127.0.0.1:{tls_port} ssl;")
                    .replace("/etc/zkpps/tls/cert.pem", str(cert)).replace("/etc/zkpps/tls/key.pem", str(key))
                    .replace("127.0.0.1:8080", f"127.0.0.1:{s.port}"))
    temp = tmp_path / "nginx-temp"
    temp.mkdir()
    conf = tmp_path / "nginx.conf"
    conf.write_text(f"""worker_processes 1;
pid {tmp_path}/nginx.pid;
error_log stderr warn;
events {{}}
http {{
  access_log off;
  client_body_temp_path {temp}/body; proxy_temp_path {temp}/proxy; fastcgi_temp_path {temp}/fastcgi;
  uwsgi_temp_path {temp}/uwsgi; scgi_temp_path {temp}/scgi;
{server_block}
}}
""")
    proxy = subprocess.Popen([nginx, "-e", "stderr", "-p", str(tmp_path), "-c", str(conf), "-g", "daemon off;"],
                             stderr=subprocess.PIPE, text=True)
    try:
        context = ssl.create_default_context(cafile=str(cert))
        deadline = time.monotonic() + 10
        while True:
            try:
                conn = http.client.HTTPSConnection("127.0.0.1", tls_port, context=context, timeout=10)
                conn.request("GET", "/healthz")
                break
            except (ConnectionRefusedError, ssl.SSLError):
                assert time.monotonic() < deadline and proxy.poll() is None, "the proxy did not start"
                time.sleep(0.05)
        assert conn.getresponse().read() == b'{"status":"live"}'
        body = '{"bill_thru_date":"20100615"}\n' * 3000
        conn.request("POST", "/v1/claims:priceBatch", body=body, headers={"Content-Type": NDJSON})
        r = conn.getresponse()
        assert r.status == 200 and r.read().count(b"\n") == 3000
        conn.close()
    finally:
        proxy.terminate()
        proxy.wait(10)
    assert s.stop() == 0


def test_past_the_in_flight_limit_429_then_served_again(tmp_path):
    s = Server(tmp_path, "--max-in-flight", "1", "--threads", "2")
    # A batch holds the one place while its body comes slowly.
    c = socket.create_connection(("127.0.0.1", s.port))
    c.sendall(b"POST /v1/claims:priceBatch HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-ndjson\r\n"
              b"Authorization: Bearer " + TOKEN.encode() + b"\r\nTransfer-Encoding: chunked\r\n\r\n")
    # Its answer's head is sent once it holds the place: from then on a claim is refused.
    c.settimeout(10)
    while b"\r\n\r\n" not in c.recv(65536, socket.MSG_PEEK):
        time.sleep(0.01)
    status, headers, data = s.post("/v1/claims:price", b"{}", "application/json")
    assert status == 429 and headers["Retry-After"] == "1"
    c.sendall(b"0\r\n\r\n")
    head, _, whole = read_chunked(c)
    c.close()
    assert head.startswith(b"HTTP/1.1 200") and whole
    assert s.post("/v1/claims:price", b"{}", "application/json")[0] == 200
    assert s.stop() == 0


# What the HTTP layer refuses before a route sees it: the request, the
# status, the reason counted and logged, and the route logged ("-" when the
# head was not read).
LAYER_REFUSALS = [
    ("a head too large", b"GET /healthz HTTP/1.1\r\nX: " + b"a" * 5000 + b"\r\n\r\n", 431, "head_too_large", "-"),
    ("too many header lines", b"GET /healthz HTTP/1.1\r\n" + b"".join(b"X-%d: 1\r\n" % i for i in range(120)) +
     b"\r\n", 431, "too_many_lines", "/healthz"),
    ("a body declared past the limit", b"POST /v1/claims:price HTTP/1.1\r\nContent-Type: application/json\r\n"
     b"Content-Length: 2000\r\n\r\n", 413, "body_too_large", "-"),
    ("a length that is no number", b"POST /v1/claims:price HTTP/1.1\r\nContent-Length: ten\r\n\r\n", 400,
     "bad_length", "-"),
    ("not HTTP", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n", 400, "bad_request", "-"),
    ("a head too slow", b"GET /healthz HTTP/1.1\r\nHo", 408, "head_timeout", "-"),
    ("a body too slow", b"POST /v1/claims:price HTTP/1.1\r\nContent-Type: application/json\r\n"
     b"Content-Length: 100\r\n\r\n{\"bill_he", 408, "body_timeout", "/v1/claims:price"),
]


def test_the_http_layers_own_refusals_are_counted_and_logged(tmp_path):
    s = Server(tmp_path, "--header-timeout-ms", "300", "--body-timeout-ms", "300", "--max-header-bytes", "4096",
               "--max-body-bytes", "1024")
    try:
        check_layer_refusals(s)
    finally:
        assert s.stop() == 0


def check_layer_refusals(s):
    auth = b"Authorization: Bearer " + TOKEN.encode() + b"\r\n"
    for what, request, status, reason, route in LAYER_REFUSALS:
        # The token goes with every request whose head can hold it: it never reaches the log.
        request = request.replace(b"HTTP/1.1\r\n", b"HTTP/1.1\r\n" + auth, 1)
        answer = raw(s, request)
        assert answer.startswith(b"HTTP/1.1 %d " % status), (what, answer[:200])
        assert b"application/problem+json" in answer, what
        problem = json.loads(answer.split(b"\r\n\r\n", 1)[1])
        metrics = s.get("/metrics")[2].decode()
        assert f'zkpps_http_refusals_total{{reason="{reason}",status="{status}"}} 1\n' in metrics, (what, metrics)
        lines = [json.loads(line) for line in s.log_text().splitlines() if '"refused"' in line]
        assert lines[-1]["refused"] == reason and lines[-1]["status"] == status, (what, lines[-1])
        assert lines[-1]["route"] == route and lines[-1]["request_id"] == problem["request_id"], (what, lines[-1])
        assert lines[-1]["claims"] == 0 and lines[-1]["duration_us"] >= 0, what
        assert set(lines[-1]) == {"time", "method", "route", "status", "claims", "duration_us", "request_id",
                                  "refused"}, what
    log = s.log_text()
    assert len([line for line in log.splitlines() if '"refused"' in line]) == len(LAYER_REFUSALS)
    assert TOKEN not in log and "bill_he" not in log
    # Those the layer refuses are not the routes' requests.
    assert 'status="431"' not in s.get("/metrics")[2].decode().split("zkpps_http_refusals_total")[0]
    assert s.get("/healthz")[0] == 200
