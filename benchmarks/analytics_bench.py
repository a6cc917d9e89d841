"""Claims per second of price_parquet, the DuckDB functions and the Spark
job, next to the batch program on one core and price_buffer, each result
checked against the batch's CSV. Run by scripts/bench-analytics.sh with
the analytics environment's Python:
  analytics_bench.py CLAIMS_FILE PARQUET_LINES SPARK_LINES"""

import os
import subprocess
import sys
import tempfile
import time

import duckdb
import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "python", "tests"))
import zkpps  # noqa: E402
import zkpps.duckdb  # noqa: E402
from analytics_support import PROGRAM, assert_equal_to_batch, batch_outputs  # noqa: E402


def seconds(run, repeat=1):
    """The best wall time of `repeat` runs, and the last run's result."""
    best = None
    for _ in range(repeat):
        start = time.perf_counter()
        out = run()
        t = time.perf_counter() - start
        best = t if best is None else min(best, t)
    return best, out


def show(name, lines, t, base=None, against="batch"):
    ratio = f"  {base / t:.2f} x {against}" if base else ""
    print(f"{name:44s} {t:8.2f} s {lines / t / 1e6:8.2f} M claims/s{ratio}", flush=True)


def main(claims, parquet_lines, spark_lines):
    with tempfile.TemporaryDirectory(prefix="zk_bench_analytics.") as tmp:
        run_all(tmp, claims, parquet_lines, spark_lines)


def run_all(tmp, claims, parquet_lines, spark_lines):
    data = open(claims, "rb").read()
    lines = data.split(b"\n")[:-1]
    cores = sorted(os.sched_getaffinity(0))
    one_core = ["taskset", "-c", str(cores[0])]
    t, _ = seconds(lambda: subprocess.run(one_core + [PROGRAM, "--batch", claims, "--quiet", "--accept-rejects",
                                                      "--threads", "1", "--output", "records", "--output-file",
                                                      os.path.join(tmp, "batch.txt")], check=True), 3)
    show("batch, records, 1 thread", len(lines), t)
    batch_rate_s = t
    good = b"".join(x for x in lines if len(x) == zkpps.BILL_SIZE and zkpps._not_record_reason(x) is None)
    p = zkpps.Pricer()
    t, _ = seconds(lambda: p.price_buffer(good), 3)
    show("price_buffer, 1 thread", len(good) // zkpps.BILL_SIZE, t)
    buffer_rate_s = t * len(lines) / (len(good) // zkpps.BILL_SIZE)  # for as many claims as lines

    # Parquet: the file in row groups of 128 Ki rows, priced in batches of 64 Ki.
    source = os.path.join(tmp, "claims.parquet")
    rows = lines[:parquet_lines] * -(-parquet_lines // len(lines)) if parquet_lines > len(lines) else lines
    rows = rows[:parquet_lines]
    with pq.ParquetWriter(source, pa.schema([("claim", pa.binary())])) as w:
        for k in range(0, len(rows), 1 << 17):
            w.write_table(pa.table({"claim": pa.array(rows[k:k + (1 << 17)], pa.binary())}))
    del rows
    # In a process of its own, on one core, for its own peak memory: through
    # the native loop (when built), then through the Python writer.
    code = ("import re, sys, time, pyarrow as pa, zkpps, zkpps._parquet_native as native\n"
            "pa.set_cpu_count(1); pa.set_io_thread_count(1)\n"
            "if sys.argv[3] == 'python': native.LIBRARY = None\n"
            "elif native.LIBRARY is None: print('- - -'); sys.exit()\n"
            "start = time.perf_counter(); counts = zkpps.price_parquet(sys.argv[1], sys.argv[2])\n"
            "peak = int(re.search(r'VmHWM:\\s*(\\d+)', open('/proc/self/status').read()).group(1)) // 1024\n"
            "print(time.perf_counter() - start, peak, counts)")
    for path in ("native", "python"):
        run = subprocess.run(one_core + [sys.executable, "-c", code, source, os.path.join(tmp, "priced.parquet"), path],
                             check=True, capture_output=True, text=True).stdout.split(" ", 2)
        if run[0] == "-":
            print("price_parquet: no native loop in this build", flush=True)
            continue
        show(f"price_parquet, {path}, {parquet_lines / 1e6:g} M rows, 1 core", parquet_lines, float(run[0]),
             batch_rate_s * parquet_lines / len(lines))
        print(f"  peak memory {run[1]} MB, {run[2].strip()}", flush=True)

    # DuckDB over the claim file's own lines, on one thread, then on two.
    first = os.path.join(tmp, "first.parquet")
    pq.write_table(pa.table({"claim": pa.array(lines, pa.binary())}), first, row_group_size=1 << 17)
    os.sched_setaffinity(0, {cores[0]})
    table = duckdb_run(first, len(lines), 1, buffer_rate_s)
    batch = batch_outputs(claims)
    assert_equal_to_batch(table, batch, lines=np.arange(1, table.num_rows + 1))
    print("  equal to the batch's CSV and records", flush=True)
    os.sched_setaffinity(0, set(cores[:2]))  # the entry lets go of the GIL: DuckDB's threads overlap in it
    assert duckdb_run(first, len(lines), 2, buffer_rate_s).equals(table)
    print("  equal to one thread's", flush=True)
    os.sched_setaffinity(0, set(cores))
    if spark_lines:
        spark_run(claims, batch, len(lines))


def duckdb_run(parquet, lines, threads, buffer_rate_s):
    """The DuckDB function to Arrow, and priced and summed, on `threads`
    threads (on as many cores); the first query's result."""
    con = zkpps.duckdb.register(duckdb.connect(config={"threads": threads}))
    t, table = seconds(lambda: con.sql(f"SELECT unnest(zk_price(claim)) FROM read_parquet('{parquet}')").arrow())
    on = f"{threads} thread{'s' if threads > 1 else ''}"
    show(f"DuckDB zk_price, {on}", lines, t, buffer_rate_s, "price_buffer")
    t, _ = seconds(lambda: con.sql(f"SELECT p.pps_rtc, sum(p.pps_composite_rate) FROM (SELECT zk_price(claim) AS p "
                                   f"FROM read_parquet('{parquet}')) GROUP BY ALL").fetchall())
    show(f"DuckDB zk_price summed by code, {on}", lines, t, buffer_rate_s, "price_buffer")
    con.close()
    return table


def spark_run(claims, batch, lines):
    from pyspark.sql import SparkSession

    import zkpps.spark

    os.environ["PYSPARK_PYTHON"] = sys.executable
    spark = (SparkSession.builder.master("local[4]").config("spark.ui.enabled", "false")
             .config("spark.driver.memory", "4g").config("spark.ui.showConsoleProgress", "false").getOrCreate())
    spark.sparkContext.setLogLevel("ERROR")
    def run():  # the claim file read (its lines counted, then read), priced and collected
        priced = zkpps.spark.price(zkpps.spark.read_claims(spark, claims))
        return pa.Table.from_batches(priced._collect_as_arrow()).sort_by("line")

    t, table = seconds(run, 2)  # the first run also starts the executors' Python workers
    show("Spark local[4], read_claims + price", lines, t)
    t, _ = seconds(lambda: zkpps.spark.read_claims(spark, claims).count(), 2)
    show("Spark local[4], read_claims(...).count()", lines, t)
    assert_equal_to_batch(table, batch)
    print("  equal to the batch's CSV and records", flush=True)
    spark.stop()


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]))
