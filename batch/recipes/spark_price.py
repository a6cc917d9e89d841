"""Prices claim files on a Spark cluster: every split of the input through
zkpps-batch on the executor that reads it, the results saved as text.

    spark-submit --files build/release/batch/zkpps-batch batch/recipes/spark_price.py \\
        hdfs:///claims/2010 hdfs:///priced/2010 [csv|records]

The program is shipped with the job (--files) and found on each executor
with SparkFiles.get; it needs only the C and C++ runtimes and libfmt, which
Debian's libfmt9 package installs (or ship it too: see hadoop_price.sh
--pack). A program that fails fails its task, which Spark tries again, and
the job fails when a task fails every try: nothing is saved as if priced.

Each output line answers one input line, in order. CSV line numbers count
the lines of each split (no header); records are the records of the whole.
Spark's textFile decodes lines as UTF-8: a line holding a byte that is not
is rejected all the same (it is no claim record), but its reason shows the
replacement character in place of the byte.
"""

import os
import subprocess
import sys
import threading

OUTPUTS = ("csv", "records")


def batch_command(program, output):
    """The command that prices standard input to standard output."""
    if output not in OUTPUTS:
        raise ValueError(f"output must be one of {OUTPUTS}, not {output!r}")
    return [program, "--batch", "-", "--output", output, "--accept-rejects", "--quiet", "--threads", "1"]


def price_partition(lines, program, output="csv"):
    """Prices the lines of one split (texts without their line ends, as
    textFile gives them) and yields the output lines, in order, as they
    come: the split streams through the program, never held whole.
    Raises RuntimeError when the program fails."""
    if not os.access(program, os.X_OK):
        os.chmod(program, 0o755)
    proc = subprocess.Popen(batch_command(program, output), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    failed = []

    def feed():
        try:
            for line in lines:
                proc.stdin.write(line.encode("utf-8", "surrogateescape") + b"\n")
        except BrokenPipeError:
            pass  # the program ended early; its status says why
        except BaseException as e:  # noqa: BLE001 - handed to the caller
            failed.append(e)
        finally:
            try:
                proc.stdin.close()
            except BrokenPipeError:
                pass

    writer = threading.Thread(target=feed, daemon=True)
    writer.start()
    for line in proc.stdout:
        yield line.rstrip(b"\n").decode("utf-8", "surrogateescape")
    writer.join()
    errors = proc.stderr.read().decode("utf-8", "replace").strip()
    status = proc.wait()
    if failed:
        raise failed[0]
    if status != 0:
        raise RuntimeError(f"zkpps-batch exited with status {status}: {errors}")


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    source, target = argv[1], argv[2]
    output = argv[3] if len(argv) == 4 else "csv"
    if output not in OUTPUTS:
        print(f"spark_price.py: the output must be one of {', '.join(OUTPUTS)}", file=sys.stderr)
        return 2

    from pyspark import SparkFiles
    from pyspark.sql import SparkSession

    spark = SparkSession.builder.appName("zkpps-price").getOrCreate()

    def task(lines):
        return price_partition(lines, SparkFiles.get("zkpps-batch"), output)

    spark.sparkContext.textFile(source).mapPartitions(task).saveAsTextFile(target)
    spark.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
