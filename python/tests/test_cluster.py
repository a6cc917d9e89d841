"""The cluster job on a real Dask scheduler and workers on loopback, and
the contract a Hadoop Streaming map step relies on."""

import json
import os
import random
import signal
import subprocess
import sys
import time

import pytest

import zkpps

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


class Cluster:
    """dask-scheduler and dask-worker processes on 127.0.0.1."""

    def __init__(self, tmp, workers, worker_env):
        self.file = tmp / "scheduler.json"
        self.procs = []
        self.scheduler = self._start([os.path.join(BIN, "dask-scheduler"), "--host", "127.0.0.1", "--port", "0",
                                      "--no-dashboard", "--scheduler-file", str(self.file)], env())
        deadline = time.monotonic() + STARTUP_S
        while not self.file.exists():
            assert time.monotonic() < deadline, "the scheduler did not start"
            time.sleep(0.1)
        self.address = json.loads(self.file.read_text())["address"]
        assert self.address.startswith("tcp://127.0.0.1:")
        self.workers = [
            self._start([os.path.join(BIN, "dask-worker"), "--scheduler-file", str(self.file), "--host",
                         "127.0.0.1", "--nthreads", "1", "--no-nanny", "--no-dashboard"], worker_env)
            for _ in range(workers)
        ]
        with distributed.Client(self.address, timeout=STARTUP_S) as client:
            client.wait_for_workers(workers, timeout=STARTUP_S)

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
def slow_program(tmp_path):
    """A ZKMGR100 that takes a while over each piece, so that a fault can
    be made in the middle of a job. (In Python, which runs under the
    thread sanitizer's runtime preloaded as the tests' interpreter does;
    the shells do not.)"""
    wrapper = tmp_path / "slow-ZKMGR100"
    wrapper.write_text(f"#!{sys.executable}\nimport os, sys, time\ntime.sleep(0.3)\n"
                       f"os.execv({PROGRAM!r}, [{PROGRAM!r}] + sys.argv[1:])\n")
    wrapper.chmod(0o755)
    return str(wrapper)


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


def test_a_worker_killed_in_the_middle_changes_nothing(tmp_path, claims, slow_program):
    with Cluster(tmp_path, 3, env(ZKPPS_BATCH_PROGRAM=slow_program)) as cluster:
        out = tmp_path / "out"
        client = start_job_until_first_part(cluster, out, claims, "--accept-rejects", stderr=subprocess.PIPE)
        assert not (out / "_SUCCESS").exists(), "the job must still be running when the worker is killed"
        cluster.workers[0].send_signal(signal.SIGKILL)
        _, err = client.communicate(timeout=120)
        assert client.returncode == 0, err
        assert parts_of(out) == single_machine(claims, "--output", "records")
        assert not [n for n in os.listdir(out) if n.startswith(".")]


def test_a_killed_client_leaves_no_success(tmp_path, claims, slow_program):
    with Cluster(tmp_path, 2, env(ZKPPS_BATCH_PROGRAM=slow_program)) as cluster:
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


def test_local_cluster(tmp_path, claims):
    out = tmp_path / "out"
    run = subprocess.run(job("--local", "2", "--output-dir", str(out), "--output", "csv", "--piece-mib", "1",
                             str(claims)), env=env(), stderr=subprocess.PIPE)
    assert run.returncode == 1, run.stderr
    assert parts_of(out) == single_machine(claims, "--output", "csv")
    assert (out / "_SUCCESS").exists()


def hadoop_splits(data, cuts):
    """The records each split of a text input format reads: a split that
    does not begin the file starts after the first line end at or after its
    start, and every split reads past its end to finish its last line."""
    bounds = [0, *cuts, len(data)]
    splits = []
    for start, end in zip(bounds, bounds[1:]):
        begin = 0 if start == 0 else data.find(b"\n", start) + 1 or len(data)
        stop = data.find(b"\n", end) + 1 if end < len(data) else len(data)
        stop = stop or len(data)
        splits.append(data[begin:stop] if begin < stop else b"")
    return splits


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
    splits = hadoop_splits(data, cuts)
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
