"""The cluster job on a real Dask scheduler and workers on loopback, and
the contract a Hadoop Streaming map step relies on."""

import hashlib
import json
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import textwrap
import time

import pytest

import zkpps
from splits import splits_of

distributed = pytest.importorskip("distributed")

BUILD = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(zkpps.__file__))))
PROGRAM = os.environ.get("ZK_BATCH_PROGRAM") or os.path.join(BUILD, "manager", "ZKMGR100")
GEN_CLAIMS = os.environ.get("ZK_GEN_CLAIMS") or os.path.join(BUILD, "tools", "gen_claims")
PYTHONPATH = os.path.dirname(os.path.dirname(os.path.abspath(zkpps.__file__)))
BIN = os.path.dirname(sys.executable)
STARTUP_S = 60


def env(**extra):
    e = dict(os.environ, PYTHONPATH=PYTHONPATH)
    e.update(extra)
    return e


@pytest.fixture(scope="module")
def claims(tmp_path_factory):
    """A claim file with rejected lines among its claims."""
    path = tmp_path_factory.mktemp("claims") / "claims.txt"
    subprocess.run([GEN_CLAIMS, "--count", "30000", "--bad-every", "997", "--out", str(path)], check=True)
    return path


def single_machine(path, *args):
    run = subprocess.run([PROGRAM, "--batch", str(path), "--quiet", "--accept-rejects", *args],
                         stdout=subprocess.PIPE, check=True)
    return run.stdout


def parts_of(out_dir):
    names = sorted(n for n in os.listdir(out_dir) if n.startswith("part-"))
    return b"".join((out_dir / n).read_bytes() for n in names)


def preload(tmp, name, before="", after=""):
    """A dask-worker preload file that wraps the job's pricing task in the
    worker: `before` runs first (`first_line` at hand), `after` once the
    part is in place. (Tasks name their function, which the worker looks
    up in zkpps.cluster: the wrapper put there is what runs.)"""
    path = tmp / f"{name}.py"
    # (dask-worker runs a preload file twice: the original is kept apart.)
    path.write_text("import json, os, time\nimport zkpps.cluster\n\n"
                    "_price_part = getattr(zkpps.cluster.price_part, '__wrapped__', zkpps.cluster.price_part)\n\n"
                    "def price_part(index, first_line, *args):\n"
                    + textwrap.indent(before or "pass", "    ") + "\n"
                    "    result = _price_part(index, first_line, *args)\n"
                    + textwrap.indent(after or "pass", "    ") + "\n"
                    "    return result\n\nprice_part.__wrapped__ = _price_part\nzkpps.cluster.price_part = price_part\n")
    return str(path)


class Cluster:
    """dask-scheduler and dask-worker processes on 127.0.0.1."""

    def __init__(self, tmp, workers, worker_env, tls=None, preload=None):
        """`tls`: (CA certificate, certificate, key) files for a scheduler
        and workers that speak TLS alone; `preload`: a file each worker
        runs as it starts."""
        self.file = tmp / "scheduler.json"
        self.procs = []
        self.preload = ["--preload", preload] if preload else []
        self.tls = ["--tls-ca-file", tls[0], "--tls-cert", tls[1], "--tls-key", tls[2]] if tls else []
        security = None
        if tls:
            security = distributed.security.Security(tls_ca_file=tls[0], tls_client_cert=tls[1],
                                                     tls_client_key=tls[2], require_encryption=True)
        self.scheduler = self._start([os.path.join(BIN, "dask-scheduler"), "--host", "127.0.0.1", "--port", "0",
                                      "--no-dashboard", "--scheduler-file", str(self.file)]
                                     + (["--protocol", "tls"] if tls else []) + self.tls, env())
        deadline = time.monotonic() + STARTUP_S
        while not self.file.exists():
            assert time.monotonic() < deadline, "the scheduler did not start"
            time.sleep(0.1)
        self.address = json.loads(self.file.read_text())["address"]
        assert self.address.startswith(("tls" if tls else "tcp") + "://127.0.0.1:")
        self.workers = []
        for _ in range(workers):
            self.add_worker(worker_env)
        if workers:
            with distributed.Client(self.address, timeout=STARTUP_S, security=security) as client:
                client.wait_for_workers(workers, timeout=STARTUP_S)

    def add_worker(self, worker_env):
        self.workers.append(
            self._start([os.path.join(BIN, "dask-worker"), "--scheduler-file", str(self.file), "--host",
                         "127.0.0.1", "--nthreads", "1", "--no-nanny", "--no-dashboard"] + self.tls + self.preload,
                        worker_env))

    def _start(self, args, environment):
        proc = subprocess.Popen(args, env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(proc)
        return proc

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.terminate()
        for proc in self.procs:
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


@pytest.fixture
def slow_pricing(tmp_path):
    """A worker preload that makes each piece take a while, so that a fault
    can be made in the middle of a job."""
    return preload(tmp_path, "slow", before="time.sleep(0.3)")


def start_job_until_first_part(cluster, out, claims, *args, stderr):
    """Starts the job in small pieces and returns its process once the
    first part is in place."""
    client = subprocess.Popen(job("--scheduler", cluster.address, "--output-dir", str(out), "--piece-mib", "0.2",
                                  *args, str(claims)), env=env(), stderr=stderr)
    deadline = time.monotonic() + STARTUP_S
    while not (out / "part-00000").exists():
        assert time.monotonic() < deadline and client.poll() is None, "no part appeared"
        time.sleep(0.02)
    return client


def job(*args):
    return [sys.executable, "-m", "zkpps.cluster", *args]


def test_parts_concatenated_are_the_single_machine_output(tmp_path, claims):
    with Cluster(tmp_path, 3, env()) as cluster:
        out = tmp_path / "records"
        run = subprocess.run(job("--scheduler", cluster.address, "--output-dir", str(out), "--piece-mib", "0.3",
                                 str(claims)), env=env(), stderr=subprocess.PIPE)
        assert run.returncode == 1, run.stderr  # lines were rejected
        assert parts_of(out) == single_machine(claims, "--output", "records")
        success = json.loads((out / "_SUCCESS").read_text())
        assert success["lines"] == 30000 and success["rejected"] == 30
        assert success["priced"] == 30000 - 30 and 0 < success["paid"] <= success["priced"]
        assert success["parts"] == len([n for n in os.listdir(out) if n.startswith("part-")]) > 3
        assert not [n for n in os.listdir(out) if n.startswith(".")]

        out = tmp_path / "csv"
        run = subprocess.run(job("--scheduler", cluster.address, "--output-dir", str(out), "--output", "csv",
                                 "--header", "--accept-rejects", "--piece-mib", "0.5", str(claims)), env=env())
        assert run.returncode == 0
        assert parts_of(out) == single_machine(claims, "--output", "csv", "--header")


def test_a_worker_killed_in_the_middle_changes_nothing(tmp_path, claims, slow_pricing):
    with Cluster(tmp_path, 3, env(), preload=slow_pricing) as cluster:
        out = tmp_path / "out"
        client = start_job_until_first_part(cluster, out, claims, "--accept-rejects", stderr=subprocess.PIPE)
        assert not (out / "_SUCCESS").exists(), "the job must still be running when the worker is killed"
        cluster.workers[0].send_signal(signal.SIGKILL)
        _, err = client.communicate(timeout=120)
        assert client.returncode == 0, err
        assert parts_of(out) == single_machine(claims, "--output", "records")
        assert not [n for n in os.listdir(out) if n.startswith(".")]


def test_a_killed_client_leaves_no_success(tmp_path, claims, slow_pricing):
    with Cluster(tmp_path, 2, env(), preload=slow_pricing) as cluster:
        out = tmp_path / "out"
        client = start_job_until_first_part(cluster, out, claims, stderr=subprocess.DEVNULL)
        client.send_signal(signal.SIGKILL)
        client.wait()
        time.sleep(1)
        assert not (out / "_SUCCESS").exists()


@pytest.mark.parametrize("args, says", [
    (["--local", "1", "--output-dir", "{out}", "{missing}"], "not a readable file"),
    (["--local", "1", "--output-dir", "{full}", "{claims}"], "is not empty"),
    (["--local", "1", "--output-dir", "{out}", "--header", "{claims}"], "--header needs --output csv"),
    (["--local", "1", "--scheduler", "tcp://127.0.0.1:1", "--output-dir", "{out}", "{claims}"], "not allowed"),
    (["--local", "1", "--output-dir", "{out}", "--piece-mib", "0", "{claims}"], "--piece-mib"),
    (["--local", "1", "--output-dir", "{out}", "--wait", "0", "{claims}"], "--wait"),
    (["--local", "1", "--output-dir", "{out}", "--wait", "forever", "{claims}"], "--wait"),
    (["--local", "1", "--output-dir", "{out}", "--retries", "-1", "{claims}"], "--retries"),
    (["--local", "1", "--output-dir", "{out}", "--tls-ca", "{claims}", "--tls-cert", "{claims}", "{claims}"],
     "go with --scheduler"),
    (["--scheduler", "tls://127.0.0.1:1", "--output-dir", "{out}", "{claims}"], "needs --tls-ca and --tls-cert"),
    (["--scheduler", "tcp://127.0.0.1:1", "--output-dir", "{out}", "--tls-ca", "{claims}", "{claims}"],
     "needs both --tls-ca and --tls-cert"),
    (["--local", "1", "--output-dir", "{full}", "--resume", "{claims}"], "holds no record of a job"),
    (["--local", "1", "--output-dir", "memory://out", "--resume", "{claims}"], "--resume needs the output directory"),
    (["--local", "1", "--output-dir", "{out}", "nosuch://claims.txt"], "nosuch://claims.txt: Protocol not known"),
])
def test_a_job_that_cannot_be_done_exits_2(tmp_path, claims, args, says):
    full = tmp_path / "full"
    full.mkdir()
    (full / "part-00000").write_text("from another run\n")
    paths = {"out": tmp_path / "out", "missing": tmp_path / "missing.txt", "full": full, "claims": claims}
    run = subprocess.run(job(*[a.format(**paths) for a in args]), env=env(), stderr=subprocess.PIPE, text=True)
    assert run.returncode == 2
    assert says in run.stderr
    assert not (tmp_path / "out" / "_SUCCESS").exists()
    assert os.listdir(full) == ["part-00000"]  # a refused directory is left as it was


def test_local_cluster_between_file_urls(tmp_path, claims):
    out = tmp_path / "out"
    run = subprocess.run(job("--local", "2", "--output-dir", f"file://{out}", "--output", "csv", "--piece-mib", "1",
                             f"file://{claims}"), env=env(), stderr=subprocess.PIPE)
    assert run.returncode == 1, run.stderr
    assert parts_of(out) == single_machine(claims, "--output", "csv")
    assert (out / "_SUCCESS").exists()


def test_a_data_set_is_shipped_to_the_workers_and_named_in_success(tmp_path, few_claims):
    from test_data_set import CBSA, changed_copy
    d = changed_copy(tmp_path)
    out = tmp_path / "out"
    run = subprocess.run(job("--local", "2", "--output-dir", str(out), "--piece-mib", "0.05", "--data-set", str(d),
                             str(few_claims)), env=env(), stderr=subprocess.PIPE)
    assert run.returncode == 1, run.stderr
    assert parts_of(out) == single_machine(few_claims, "--output", "records", "--data-set", str(d))
    with zkpps.Pricer(data_set=str(d)) as p:
        assert json.loads((out / "_SUCCESS").read_text())["data_set"] == p.data_set.title

    # Checked on the client, and on each worker by its fingerprint.
    from zkpps import cluster
    shipped = cluster.ship_data_set(str(d))
    (tmp_path / "worker").mkdir()
    cluster._unpack_data_set(shipped, str(tmp_path / "worker"))
    # Other tables that pass every rule, under the same manifest but their hash.
    old = shipped["files"][CBSA]
    shipped["files"][CBSA] = old.replace(b"13320,1.0662", b"13320,1.0663")
    shipped["files"]["data_set.txt"] = shipped["files"]["data_set.txt"].replace(
        hashlib.sha256(old).hexdigest().encode(), hashlib.sha256(shipped["files"][CBSA]).hexdigest().encode())
    with pytest.raises(cluster.JobError, match="the data set on this worker has fingerprint [0-9a-f]{64}, not "):
        cluster._unpack_data_set(shipped, str(tmp_path / "worker"))
    os.remove(d / CBSA)
    run = subprocess.run(job("--local", "1", "--output-dir", str(tmp_path / "out2"), "--data-set", str(d),
                             str(few_claims)), env=env(), stderr=subprocess.PIPE, text=True)
    assert run.returncode == 2
    assert f"the data set: {d / CBSA}: cannot read" in run.stderr
    assert not (tmp_path / "out2" / "_SUCCESS").exists()


@pytest.fixture(scope="module")
def few_claims(tmp_path_factory):
    """A small claim file for the jobs that test what lies around the
    pricing: about 120 KiB, two rejected lines."""
    path = tmp_path_factory.mktemp("few") / "few.txt"
    subprocess.run([GEN_CLAIMS, "--count", "1000", "--bad-every", "499", "--out", str(path)], check=True)
    return path


@pytest.mark.parametrize("output, header", [("csv", True), ("records", False)])
def test_pieces_priced_in_small_chunks_between_urls(tmp_path, claims, monkeypatch, output, header):
    # memory:// is seen by the workers of a cluster in this process alone,
    # which also take the small chunks given here: many a piece, written
    # while the next is priced. One worker: this fsspec's memory file system
    # hands every reader one shared file object, whose position two workers
    # reading at once would race on.
    import fsspec
    import zkpps.cluster
    from zkpps.cluster import JobError, run_job
    monkeypatch.setattr(zkpps.cluster, "_CHUNK_BYTES", 5000)
    monkeypatch.setattr(zkpps.cluster, "_WRITE_BEHIND_BYTES", 3000)
    fs = fsspec.filesystem("memory")
    fs.pipe_file("/job/claims.txt", claims.read_bytes())
    whole = single_machine(claims, "--output", output, *(["--header"] if header else []))
    try:
        with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=False,
                                      dashboard_address=None) as cluster, distributed.Client(cluster) as client:
            summary = run_job(client, "memory://job/claims.txt", "memory://job/out", output, header, 400000)
            parts = sorted(p for p in fs.ls("/job/out", detail=False) if "/part-" in p)
            assert b"".join(fs.cat_file(p) for p in parts) == whole
            assert json.loads(fs.cat_file("/job/out/_SUCCESS")) == summary
            assert summary["lines"] == 30000 and summary["parts"] == len(parts) > 1
            for resume, says in ((False, "memory://job/out is not empty"), (True, "--resume needs")):
                with pytest.raises(JobError, match=says):
                    run_job(client, "memory://job/claims.txt", "memory://job/out", resume=resume)
            assert run_job(client, "memory://job/claims.txt", str(tmp_path / "out"), output, header,
                           400000) == summary
            assert parts_of(tmp_path / "out") == whole
    finally:
        fs.rm("/job", recursive=True)


@pytest.mark.parametrize("shape", ["a line longer than a block", "no line end at the end", "empty"])
def test_pieces_read_in_small_blocks_ahead_of_their_pricing(tmp_path, few_claims, monkeypatch, shape):
    # Blocks smaller than a line, and a line of many blocks: each chunk is
    # priced once its whole lines are read, in pieces numbered by the counts.
    import zkpps.cluster
    from zkpps.cluster import run_job
    monkeypatch.setattr(zkpps.cluster, "_BLOCK_BYTES", 100)
    monkeypatch.setattr(zkpps.cluster, "_CHUNK_BYTES", 3000)
    lines = few_claims.read_bytes().splitlines(keepends=True)[:200]
    data = {"a line longer than a block": b"".join(lines[:50]) + b"9" * 7000 + b"\n" + b"".join(lines[50:]),
            "no line end at the end": b"".join(lines)[:-1],
            "empty": b""}[shape]
    claims = tmp_path / "claims.txt"
    claims.write_bytes(data)
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        for output in ("csv", "records"):
            summary = run_job(client, str(claims), str(tmp_path / output), output, False, 5000)
            assert parts_of(tmp_path / output) == single_machine(claims, "--output", output), output
            assert summary["lines"] == data.count(b"\n") + (not data.endswith(b"\n") and len(data) > 0)


def test_an_input_cut_short_under_a_task_fails_it(tmp_path, few_claims):
    from zkpps.cluster import JobError, count_lines, price_part
    size = few_claims.stat().st_size
    with pytest.raises(JobError, match="is shorter than when the job began"):
        count_lines(str(few_claims), 0, size + 1)
    for piece, ahead in (((0, size + 1), None), ((0, size), (size - 10, size + 1))):  # its piece, or the one ahead
        with pytest.raises(JobError, match="is shorter than when the job began"):
            price_part(0, 1, str(few_claims), *piece, "records", False, "memory://cut/out", None, 0o644, None, ahead)


def test_two_jobs_into_one_directory_one_is_refused(tmp_path, few_claims):
    # Both started on a scheduler without workers, so that neither has
    # written anything when the other looks at the directory.
    with Cluster(tmp_path, 0, env()) as cluster:
        out = tmp_path / "out"
        args = job("--scheduler", cluster.address, "--output-dir", str(out), "--piece-mib", "0.05",
                   "--accept-rejects", str(few_claims))
        first = subprocess.Popen(args, env=env(), stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + STARTUP_S
        while not out.exists():
            assert time.monotonic() < deadline and first.poll() is None, "the first job did not start"
            time.sleep(0.02)
        second = subprocess.Popen(args, env=env(), stderr=subprocess.PIPE, text=True)
        try:
            second.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass  # it runs too
        cluster.add_worker(env())
        said = [j.communicate(timeout=120)[1] for j in (first, second)]
    assert [first.returncode, second.returncode] == [0, 2], said
    assert said[0].startswith("zkpps.cluster: waiting up to 60 s for a worker at "), said[0]
    assert "claimed by another job" in said[1], said[1]
    assert parts_of(out) == single_machine(few_claims, "--output", "records")
    success = json.loads((out / "_SUCCESS").read_text())
    assert success["lines"] == 1000 and success["parts"] == 3
    assert not [n for n in os.listdir(out) if n.startswith(".")]


def test_a_job_counts_and_cleans_only_what_it_wrote(tmp_path, few_claims):
    # Once part-00000 is in place, each later piece's run puts another
    # writer's partial file beside it and replaces it.
    out = tmp_path / "out"
    intruder = preload(tmp_path, "intruder", after=f"""\
out = {str(out)!r}
if os.path.exists(out + "/part-00000") and not os.path.exists(out + "/.part-00000.other.partial"):
    for name in (".part-00000.other.partial", ".foreign"):
        with open(os.path.join(out, name), "w") as f:
            f.write("other\\n")
    os.rename(os.path.join(out, ".foreign"), os.path.join(out, "part-00000"))""")
    with Cluster(tmp_path, 1, env(), preload=intruder) as cluster:
        run = subprocess.run(job("--scheduler", cluster.address, "--output-dir", str(out), "--piece-mib", "0.02",
                                 str(few_claims)), env=env(), stderr=subprocess.PIPE, text=True)
    assert run.returncode == 2, run.stderr
    assert "part-00000 was not written by this job" in run.stderr
    assert not (out / "_SUCCESS").exists()
    assert (out / ".part-00000.other.partial").read_text() == "other\n"


def test_a_scheduler_without_workers_is_waited_for_a_while(tmp_path, few_claims):
    with Cluster(tmp_path, 0, env()) as cluster:
        out = tmp_path / "out"
        run = subprocess.run(job("--scheduler", cluster.address, "--output-dir", str(out), "--wait", "0.5",
                                 str(few_claims)), env=env(), stderr=subprocess.PIPE, text=True, timeout=60)
    assert run.returncode == 2, run.stderr
    assert run.stderr.startswith(f"zkpps.cluster: waiting up to 0.5 s for a worker at {cluster.address}\n")
    assert "no worker joined" in run.stderr
    assert os.listdir(out) == []  # the directory is free again


def test_parts_and_success_follow_the_umask(tmp_path, few_claims):
    out = tmp_path / "out"
    run = subprocess.run(job("--local", "1", "--output-dir", str(out), "--piece-mib", "0.05", str(few_claims)),
                         env=env(), stderr=subprocess.PIPE, umask=0o027)
    assert run.returncode == 1, run.stderr
    names = sorted(os.listdir(out))
    assert len(names) > 2
    assert {n: os.stat(out / n).st_mode & 0o777 for n in names} == {n: 0o640 for n in names}


HOSTILE = b"\x1b]0;owned\x07\x1b[31mred\xc2\x9b" b"2J\x7f\x08 \xff caf\xc3\xa9"
HOSTILE_SHOWN = "\\x1B]0;owned\\x07\\x1B[31mred\\xC2\\x9B2J\\x7F\\x08 \\xFF caf\u00e9"


@pytest.mark.parametrize("text, shown", [
    ("plain text 123", "plain text 123"),
    (HOSTILE, HOSTILE_SHOWN),
    (b"nul\0inside", "nul\\x00inside"),
    ("tab\tnewline\ncr\r", "tab\\x09newline\\x0Acr\\x0D"),
    ("back\\slash", "back\\\\slash"),
    ("caf\u00e9 \u20ac \U0001F600", "caf\u00e9 \u20ac \U0001F600"),
    (b"lone \xff byte, cut \xe2\x82", "lone \\xFF byte, cut \\xE2\\x82"),
    (b"overlong \xc0\xaf, surrogate \xed\xa0\x80", "overlong \\xC0\\xAF, surrogate \\xED\\xA0\\x80"),
    (b"C1 NEL \xc2\x85 and NBSP \xc2\xa0", "C1 NEL \\xC2\\x85 and NBSP \u00a0"),
    (os.fsdecode(b"a name \xff\x1b[2J"), "a name \\xFF\\x1B[2J"),  # as the command line gives it
])
def test_shown_escapes_as_the_programs_do(text, shown):
    from zkpps.cluster import shown as shown_of
    assert shown_of(text) == shown


def test_names_in_messages_are_shown_escaped(tmp_path, few_claims):
    hostile = os.fsencode(tmp_path) + b"/" + HOSTILE
    os.mkdir(hostile)
    with open(hostile + b"/part-00000", "wb"):
        pass
    runs = [  # a missing input, a directory that is not empty or cannot be made, a stray argument, the summary
        ([b"--local", b"1", b"--output-dir", os.fsencode(tmp_path / "a"), hostile + b".txt"], 2),
        ([b"--local", b"1", b"--output-dir", hostile, os.fsencode(few_claims)], 2),
        ([b"--local", b"1", b"--output-dir", hostile + b"/part-00000/x", os.fsencode(few_claims)], 2),
        ([b"--local", b"1", b"--output-dir", os.fsencode(tmp_path / "b"), os.fsencode(few_claims), HOSTILE], 2),
        ([b"--local", b"1", b"--output-dir", hostile + b"-new", os.fsencode(few_claims)], 1),
    ]
    for args, status in runs:
        run = subprocess.run(job(*args), env=env(), stderr=subprocess.PIPE)
        said = run.stderr.decode("utf-8")
        assert run.returncode == status, said
        assert HOSTILE_SHOWN in said
        assert not [c for c in said if (ord(c) < 0x20 and c != "\n") or 0x7f <= ord(c) < 0xa0], said


def test_hadoop_streaming_splits_concatenate_to_the_whole(tmp_path):
    # Line numbers count the lines of each split, so a file without
    # rejected lines; CR LF line ends among them.
    path = tmp_path / "claims.txt"
    subprocess.run([GEN_CLAIMS, "--count", "3000", "--out", str(path)], check=True)
    data = b"".join(line.rstrip(b"\n") + (b"\r\n" if i % 7 == 0 else b"\n")
                    for i, line in enumerate(path.read_bytes().splitlines(keepends=True)))
    path.write_bytes(data)
    whole = single_machine(path, "--output", "csv")
    rng = random.Random(20101231)
    # Cuts at random offsets, and at a line's first byte, its last, a CR and an LF.
    first_cr = data.index(b"\r\n")
    cuts = sorted({*rng.sample(range(1, len(data)), 12), 124, 125, 123 * 50, first_cr, first_cr + 1})
    splits = splits_of(data, cuts)
    assert b"".join(splits) == data
    out = b""
    for split in splits:
        run = subprocess.run([PROGRAM, "--batch", "-", "--output", "csv", "--accept-rejects", "--quiet",
                              "--threads", "1"], input=split, stdout=subprocess.PIPE, check=True)
        out += run.stdout
    # The CSV's first column is the line number within the split.
    assert [l.split(b",", 1)[1] for l in out.splitlines()] == [l.split(b",", 1)[1] for l in whole.splitlines()]
    records = b""
    for split in splits:
        records += subprocess.run([PROGRAM, "--batch", "-", "--output", "records", "--quiet", "--threads", "1"],
                                  input=split, stdout=subprocess.PIPE, check=True).stdout
    assert records == single_machine(path, "--output", "records")


@pytest.fixture(scope="module")
def flaky(tmp_path_factory):
    """A scheduler with one worker whose pricing fails the first tries of
    the pieces that the file `flaky.faults` names: {"tries": N, "first_lines":
    [the pieces' first line numbers], or null for every piece}."""
    tmp = tmp_path_factory.mktemp("flaky")
    faults = tmp / "faults.json"
    flaky = preload(tmp, "flaky", before=f"""\
faults = json.load(open({str(faults)!r}))
if faults["first_lines"] is None or first_line in faults["first_lines"]:
    tries = os.path.join({str(tmp)!r}, "tries-" + faults["name"] + "-" + str(first_line))
    done = os.path.getsize(tries) if os.path.exists(tries) else 0
    if done < faults["tries"]:
        with open(tries, "a") as f:
            f.write("x")
        raise RuntimeError("an injected fault")""")
    cluster = Cluster(tmp, 1, env(), preload=flaky)
    cluster.faults = faults
    with cluster:
        yield cluster


def inject(cluster, name, tries, first_lines=None):
    cluster.faults.write_text(json.dumps({"name": name, "tries": tries, "first_lines": first_lines}))


def first_lines_of(path, piece_mib):
    from zkpps.cluster import cut_points
    starts, size = cut_points(str(path), int(piece_mib * (1 << 20)))
    data = path.read_bytes()
    return [1 + data.count(b"\n", 0, start) for start in starts]


@pytest.mark.parametrize("tries, args, status", [
    (1, [], 0),  # two retries by default
    (2, ["--retries", "2"], 0),
    (1, ["--retries", "0"], 2),
    (3, ["--retries", "2"], 2),
])
def test_a_failed_try_is_tried_again(tmp_path, few_claims, flaky, tries, args, status):
    inject(flaky, tmp_path.name, tries)
    out = tmp_path / "out"
    run = subprocess.run(job("--scheduler", flaky.address, "--output-dir", str(out), "--piece-mib", "0.05",
                             "--accept-rejects", *args, str(few_claims)), env=env(), stderr=subprocess.PIPE, text=True)
    assert run.returncode == status, run.stderr
    if status == 0:
        assert parts_of(out) == single_machine(few_claims, "--output", "records")
        progress = [l for l in run.stderr.splitlines() if " of 3 done: part-0000" in l]
        assert [l.split()[2] for l in progress] == ["1", "2", "3"], run.stderr
        assert all(re.fullmatch(r"zkpps\.cluster: part \d of 3 done: part-0000\d, \d+ lines, \d+\.\d s", l)
                   for l in progress), progress
    else:
        assert "an injected fault" in run.stderr
        assert not (out / "_SUCCESS").exists()


def test_a_failed_job_is_resumed_over_the_same_input_alone(tmp_path, few_claims, flaky):
    claims = tmp_path / "claims.txt"
    claims.write_bytes(few_claims.read_bytes())
    out = tmp_path / "out"
    third = first_lines_of(claims, 0.05)[2]
    inject(flaky, tmp_path.name, 99, [third])
    args = ["--scheduler", flaky.address, "--output-dir", str(out), "--piece-mib", "0.05", "--retries", "0"]
    run = subprocess.run(job(*args, str(claims)), env=env(), stderr=subprocess.PIPE, text=True)
    assert run.returncode == 2 and "an injected fault" in run.stderr, run.stderr
    assert (out / ".zkpps-cluster-manifest").exists() and not (out / "_SUCCESS").exists()
    inject(flaky, tmp_path.name, 0)

    from test_data_set import changed_copy
    found = claims.stat()
    refused = [  # (arguments, the input's modification time, what the refusal says)
        (args, 0, "is not empty: give the job a new or empty directory, or --resume"),
        (args + ["--resume", "--output", "csv"], 0, "was begun with --output records: resume it with the same options"),
        (args + ["--resume"], 10**9, "is not the input of the job in"),
        (args + ["--resume", "--data-set", str(changed_copy(tmp_path))], 0,
         "was begun with another data set (the library's own, not fingerprint "),
    ]
    for extra, later_ns, says in refused:
        os.utime(claims, ns=(found.st_atime_ns, found.st_mtime_ns + later_ns))
        run = subprocess.run(job(*extra, str(claims)), env=env(), stderr=subprocess.PIPE, text=True)
        assert run.returncode == 2 and says in run.stderr, (extra, run.stderr)
    os.utime(claims, ns=(found.st_atime_ns, found.st_mtime_ns))

    # A part changed since (the same size), and a last line of the manifest cut short.
    manifest = out / ".zkpps-cluster-manifest"
    finished = [json.loads(l)["part"] for l in manifest.read_text().splitlines()[1:]]
    assert finished
    changed = out / f"part-{finished[0]:05d}"
    data = bytearray(changed.read_bytes())
    data[0] ^= 1
    changed.write_bytes(data)
    with open(manifest, "a") as f:
        f.write('{"part": 2, "by')
    run = subprocess.run(job(*args, "--resume", str(claims)), env=env(), stderr=subprocess.PIPE, text=True)
    assert run.returncode == 1, run.stderr
    assert f"resuming: {len(finished) - 1} of 3 parts done already" in run.stderr, run.stderr
    assert f"{changed} is not the part the manifest records: priced again" in run.stderr
    assert parts_of(out) == single_machine(claims, "--output", "records")
    assert json.loads((out / "_SUCCESS").read_text())["lines"] == 1000
    assert not [n for n in os.listdir(out) if n.startswith(".")]


def test_a_killed_client_is_resumed_to_the_same_parts(tmp_path, claims, slow_pricing):
    with Cluster(tmp_path, 2, env(), preload=slow_pricing) as cluster:
        out = tmp_path / "out"
        args = job("--scheduler", cluster.address, "--output-dir", str(out), "--piece-mib", "0.2",
                   "--accept-rejects", str(claims))
        client = start_job_until_first_part(cluster, out, claims, "--accept-rejects", stderr=subprocess.DEVNULL)
        while not [l for l in (out / ".zkpps-cluster-manifest").read_text().splitlines() if '"part"' in l]:
            time.sleep(0.02)
        client.send_signal(signal.SIGKILL)
        client.wait()
        assert not (out / "_SUCCESS").exists()
        again = subprocess.run(args, env=env(), stderr=subprocess.PIPE, text=True)
        assert again.returncode == 2 and "claimed by another job" in again.stderr, again.stderr
        resumed = subprocess.run(args + ["--resume"], env=env(), stderr=subprocess.PIPE, text=True)
        assert resumed.returncode == 0, resumed.stderr
        done, parts = map(int, re.search(r"resuming: (\d+) of (\d+) parts", resumed.stderr).groups())
        assert 1 <= done < parts
        assert len(re.findall(r"part \d+ of \d+ done", resumed.stderr)) == parts - done
        assert parts_of(out) == single_machine(claims, "--output", "records")
        assert json.loads((out / "_SUCCESS").read_text())["parts"] == parts
        assert not [n for n in os.listdir(out) if n.startswith(".")]
        finished = subprocess.run(args + ["--resume"], env=env(), stderr=subprocess.PIPE, text=True)
        assert finished.returncode == 0 and "is finished already" in finished.stderr, finished.stderr
        assert parts_of(out) == single_machine(claims, "--output", "records")


def test_resume_takes_a_directory_from_no_running_job(tmp_path, few_claims):
    with Cluster(tmp_path, 0, env()) as cluster:
        out = tmp_path / "out"
        args = job("--scheduler", cluster.address, "--output-dir", str(out), "--resume", str(few_claims))
        first = subprocess.Popen(args, env=env(), stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + STARTUP_S
        while not (out / ".zkpps-cluster-job").exists():
            assert time.monotonic() < deadline and first.poll() is None, "the first job did not start"
            time.sleep(0.02)
        second = subprocess.run(args, env=env(), stderr=subprocess.PIPE, text=True)
        assert second.returncode == 2, second.stderr
        assert f"is claimed by a running job (host {socket.gethostname()}, pid {first.pid})" in second.stderr
        first.send_signal(signal.SIGKILL)
        first.wait()
        third = subprocess.run(args[:-1] + ["--wait", "0.2", str(few_claims)], env=env(), stderr=subprocess.PIPE,
                               text=True)
    assert third.returncode == 2 and "no worker joined" in third.stderr, third.stderr  # it took the directory
    assert os.listdir(out) == []


def test_tls_and_a_scheduler_file(tmp_path, few_claims):
    openssl = shutil.which("openssl")
    if not openssl:
        pytest.skip("no openssl to make a certificate")
    cert, key = str(tmp_path / "cert.pem"), str(tmp_path / "key.pem")
    subprocess.run([openssl, "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-keyout", key, "-out", cert, "-days", "2", "-subj", "/CN=zkpps-test"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   env={k: v for k, v in os.environ.items() if k != "LD_PRELOAD"})  # no sanitizer's runtime
    with Cluster(tmp_path, 1, env(), tls=(cert, cert, key)) as cluster:
        out = tmp_path / "out"
        run = subprocess.run(job("--scheduler-file", str(cluster.file), "--tls-ca", cert, "--tls-cert", cert,
                                 "--tls-key", key, "--output-dir", str(out), "--output", "csv", str(few_claims)),
                             env=env(), stderr=subprocess.PIPE, text=True, timeout=120)
    assert run.returncode == 1, run.stderr
    assert parts_of(out) == single_machine(few_claims, "--output", "csv")
    plain = subprocess.run(job("--scheduler", "tcp://127.0.0.1:1", "--tls-ca", cert, "--tls-cert", cert, "--tls-key",
                               key, "--output-dir", str(tmp_path / "plain"), str(few_claims)),
                           env=env(), stderr=subprocess.PIPE, text=True, timeout=120)
    assert plain.returncode == 2 and "encryption required" in plain.stderr, plain.stderr


class _Scheduler:
    def __init__(self, services, pages):
        self.services, self.pages, self.scheduler = services, pages, self
        self.address = "tls://10.0.0.5:8786"

    def scheduler_info(self):
        return {"services": self.services}

    def run_on_scheduler(self, function):
        http = type("Http", (), {"applications": ["bokeh"] if self.pages else []})
        return function(dask_scheduler=type("Scheduler", (), {"http_application": http}))


@pytest.mark.parametrize("services, pages, says", [
    ({"dashboard": 8787}, True, "http://10.0.0.5:8787/status"),
    ({"dashboard": 8787}, False, None),  # HTTP without the dashboard's pages
    ({}, True, None),
])
def test_the_dashboard_is_told_when_there_is_one(services, pages, says):
    from zkpps.cluster import dashboard_of
    assert dashboard_of(_Scheduler(services, pages)) == says
