"""The running program for the service tests: start it on a free loopback
port, talk to it over plain sockets and http.client, and check every answer
against the OpenAPI document."""
import http.client
import json
import os
import re
import resource
import signal
import ssl
import subprocess
import time

import jsonschema
import pytest

SERVE = os.environ["ZK_SERVE"]
SOURCE_DIR = os.environ["ZK_SOURCE_DIR"]
OPENAPI = json.load(open(os.path.join(SOURCE_DIR, "serve", "openapi.json")))
TOKEN = "test-token-0123456789"


def raise_open_files(limit=32768):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = min(limit, hard) if hard != resource.RLIM_INFINITY else limit
    try:
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, want), max(hard, want)))
    except (ValueError, OSError):
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(want, hard)), hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


class Server:
    def __init__(self, tmp_path, *args, auth=True, tls_context=None):
        self.tmp = tmp_path
        self.tls_context = tls_context
        cmd = [SERVE, "--bind", "127.0.0.1:0", *args]
        if auth:
            tokens = tmp_path / "tokens"
            tokens.write_text("# the tests' token\n" + TOKEN + "\n")
            os.chmod(tokens, 0o600)
            cmd += ["--token-file", str(tokens)]
        else:
            cmd += ["--no-auth"]
        self.log = open(tmp_path / "serve.log", "w+")
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=self.log, text=True,
                                     preexec_fn=raise_open_files)
        line = self.proc.stdout.readline()
        m = re.search(r"listening on https?://127\.0\.0\.1:(\d+)$", line.strip())
        assert m, f"no address in {line!r}"
        self.port = int(m.group(1))
        deadline = time.monotonic() + 10
        while self.get("/readyz")[0] != 200:
            assert time.monotonic() < deadline, "never ready"
            time.sleep(0.02)

    def connect(self, timeout=30):
        if self.tls_context:
            return http.client.HTTPSConnection("127.0.0.1", self.port, timeout=timeout, context=self.tls_context)
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)

    def request(self, method, path, body=None, headers=None, token=TOKEN, conn=None):
        own = conn is None
        conn = conn or self.connect()
        h = dict(headers or {})
        if token is not None:
            h["Authorization"] = "Bearer " + token
        conn.request(method, path, body=body, headers=h)
        r = conn.getresponse()
        data = r.read()
        if own:
            conn.close()
        check_answer(method, path, r.status, dict(r.getheaders()), data)
        return r.status, dict(r.getheaders()), data

    def get(self, path, **kw):
        try:
            return self.request("GET", path, **kw)
        except (ConnectionError, http.client.HTTPException, ssl.SSLError):
            return 0, {}, b""

    def post(self, path, body, media_type, **kw):
        return self.request("POST", path, body, {"Content-Type": media_type}, **kw)

    def stop(self, sig=signal.SIGTERM, timeout=30):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.proc.wait(timeout)

    def log_text(self):
        self.log.flush()
        self.log.seek(0)
        return self.log.read()


@pytest.fixture
def server(tmp_path):
    s = Server(tmp_path)
    yield s
    assert s.stop() == 0


# ---- Answers against the OpenAPI document.

def _validator(schema):
    resolver = jsonschema.RefResolver.from_schema(OPENAPI)
    return jsonschema.Draft202012Validator(schema, resolver=resolver)


def _resolve(node):
    while "$ref" in node:
        node = jsonschema.RefResolver.from_schema(OPENAPI).resolve(node["$ref"])[1]
    return node


def check_answer(method, path, status, headers, body):
    """Every answer the tests see is one the document describes."""
    op_path = path.split("?")[0]
    assert op_path in OPENAPI["paths"], op_path
    ops = OPENAPI["paths"][op_path]
    op = ops.get(method.lower()) or ops.get("get" if method == "HEAD" else "")
    if op is None:  # a method the route does not take: any operation's 405
        op = next(iter(ops.values()))
        assert status == 405
    responses = op["responses"]
    assert str(status) in responses, f"{method} {path}: {status} not described"
    described = _resolve(responses[str(status)])
    if method == "HEAD":
        return
    # Refusals of the HTTP layer carry their id in the problem alone.
    request_id = headers.get("X-Request-Id") or json.loads(body).get("request_id", "")
    assert re.fullmatch(r"[A-Za-z0-9._-]{1,64}", request_id), headers
    media = headers.get("Content-Type", "").split(";")[0].strip()
    assert media in described["content"], f"{method} {path} {status}: {media} not described"
    schema = described["content"][media]["schema"]
    if media == "application/x-ndjson":
        for line in body.decode().splitlines():
            _validator(schema).validate(json.loads(line))
    elif media.endswith("json"):
        _validator(schema).validate(json.loads(body))
