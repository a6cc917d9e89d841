"""zkpps.spark on a standalone Spark master and two workers on loopback,
whose executors have no path to this package: it is shipped with the job.
A task whose Python worker is killed in the middle is retried, and the
result is the batch's all the same."""

import os
import shutil
import signal
import socket
import subprocess
import sys
import time

import pytest

pytest.importorskip("pyspark")
pa = pytest.importorskip("pyarrow")

import zkpps  # noqa: E402
import zkpps._arrow  # noqa: E402
import zkpps.spark  # noqa: E402
from analytics_support import assert_equal_to_batch, batch_outputs, make_claims  # noqa: E402

STARTUP_S = 90
# Claims of the job; scripts/bench-analytics.sh runs it on a million.
CLAIMS = int(os.environ.get("ZK_SPARK_CLUSTER_CLAIMS", "50000"))


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _spark_class():
    import pyspark

    return os.path.join(os.path.dirname(pyspark.__file__), "bin", "spark-class")


def _wait_for_port(port, process, log):
    deadline = time.monotonic() + STARTUP_S
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"exited with {process.returncode}: {log.read_text()[-2000:]}")
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.2)
    raise RuntimeError(f"not listening after {STARTUP_S} s: {log.read_text()[-2000:]}")


@pytest.fixture(scope="module")
def cluster(tmp_path_factory):
    """A master and two workers of one core each; their environment has
    no PYTHONPATH, so only a shipped package can be imported there."""
    tmp = tmp_path_factory.mktemp("spark")
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "SPARK_HOME")}
    env.update(SPARK_LOCAL_IP="127.0.0.1", PYSPARK_PYTHON=sys.executable, SPARK_LOG_DIR=str(tmp))
    port = _free_port()
    processes = []

    def start(name, *args):
        log = tmp / f"{name}.log"
        with open(log, "wb") as out:
            p = subprocess.Popen([_spark_class(), *args], env=env, stdout=out, stderr=subprocess.STDOUT,
                                 start_new_session=True)
        processes.append(p)
        return p, log

    try:
        master, log = start("master", "org.apache.spark.deploy.master.Master", "--host", "127.0.0.1",
                            "--port", str(port), "--webui-port", str(_free_port()))
        _wait_for_port(port, master, log)
        for k in range(2):
            work = tmp / f"work{k}"
            work.mkdir()
            start(f"worker{k}", "org.apache.spark.deploy.worker.Worker", f"spark://127.0.0.1:{port}",
                  "--host", "127.0.0.1", "--cores", "1", "--memory", "1g", "--work-dir", str(work),
                  "--webui-port", str(_free_port()))
        yield f"spark://127.0.0.1:{port}", tmp
    finally:
        for p in processes:  # each started here, by its own process group
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGTERM)
        for p in processes:
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()


def test_a_shipped_job_with_a_killed_task_prices_as_the_batch(cluster, tmp_path):
    from pyspark.sql import SparkSession

    master, tmp = cluster
    os.environ["PYSPARK_PYTHON"] = sys.executable  # what the executors run, sent with each task
    path = make_claims(tmp_path / "claims.txt", CLAIMS)
    marks = tmp_path / "killed"
    marks.mkdir()
    spark = (SparkSession.builder.master(master).appName("zkpps-cluster-test")
             .config("spark.ui.enabled", "false").config("spark.executor.cores", "1")
             .config("spark.executor.memory", "1g").config("spark.task.maxFailures", "4")
             .config("spark.driver.host", "127.0.0.1").config("spark.driver.bindAddress", "127.0.0.1")
             .config("spark.pyspark.python", sys.executable).config("spark.executorEnv.PYTHONPATH", "")
             .getOrCreate())
    try:
        spark.sparkContext.setLogLevel("ERROR")
        shipped = zkpps.spark.ship(spark, str(tmp_path))
        price = zkpps.spark.batch_function(shipped=shipped)
        marks_dir = str(marks)

        def killed_once(batches):  # the first attempt of partition 2 dies after its first batch
            import os
            import signal

            from pyspark import TaskContext

            task = TaskContext.get()
            for k, batch in enumerate(price(batches)):
                yield batch
                if task.partitionId() == 2 and task.attemptNumber() == 0 and k == 0:
                    open(os.path.join(marks_dir, f"attempt-{os.getpid()}"), "w").close()
                    os.kill(os.getpid(), signal.SIGKILL)

        claims = zkpps.spark.read_claims(spark, str(path), partitions=4)
        spark.conf.set("spark.sql.execution.arrow.maxRecordsPerBatch", "2000")
        priced = claims.mapInArrow(killed_once, zkpps.spark.result_type())
        table = pa.Table.from_pandas(priced.toPandas(), schema=zkpps._arrow.result_schema()).sort_by("line")
        executors = spark.sparkContext._jsc.sc().getExecutorMemoryStatus().size()
    finally:
        spark.stop()
    assert len(os.listdir(marks)) == 1, "the task was killed once"
    assert executors == 3, "the driver and two executors"
    assert_equal_to_batch(table, batch_outputs(path))
    shutil.rmtree(marks)
