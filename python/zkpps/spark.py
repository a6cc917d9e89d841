"""Pricing a Spark DataFrame of claims: zkpps.spark.price(df).

The claims are a binary column of 123-byte records (`claim`), or named
claim columns as price_frame takes them. Each task prices its Arrow
batches through mapInArrow, in-process, with one call of the batch entry
a batch; the result has a row per claim: `line` (when the input has one),
`status`, `reason` (why a row is not a claim), then every field of the
batch CSV, numbers as DecimalType(digits, decimals).

Records stay bytes from the file to the pricer: read_claims() reads claim
files with binaryFile and cuts the lines itself, so a byte that is not
UTF-8 is named in the reason as the batch names it, never decoded.

The executors find the package and the library either installed on every
node (importable by the executors' Python), or shipped with the job:
ship(spark) makes an archive of this package with its library and
calculators, adds it to the job (as --archives would) and returns its
name, to pass as price(df, shipped=name). Needs pyspark and pyarrow.
"""

import os
import tarfile
import tempfile

from . import library_path
from ._arrow import result_schema

ARCHIVE = "zkpps-shipped.tar.gz"


def ship(spark, directory=None):
    """Archives this package, its library and its calculator directory,
    adds the archive to `spark`'s context (unpacked on every executor) and
    returns the name to pass to price() and read_claims()."""
    library = os.path.realpath(library_path)
    lib_dir = os.path.dirname(os.path.abspath(library_path))
    soname = os.path.basename(library_path)
    package = os.path.dirname(os.path.abspath(__file__))
    directory = directory or tempfile.mkdtemp(prefix="zkpps-ship-")
    archive = os.path.join(directory, ARCHIVE)
    with tarfile.open(archive, "w:gz") as tar:
        for name in sorted(os.listdir(package)):
            if name.endswith(".py") and name != "_paths.py":
                tar.add(os.path.join(package, name), f"python/zkpps/{name}")
        paths = os.path.join(directory, "_paths.py")
        with open(paths, "w", encoding="ascii") as f:
            f.write(f"# Where the pricing library lies, relative to this package.\nLIBRARY = \"../../lib/{soname}\"\n")
        tar.add(paths, "python/zkpps/_paths.py")
        tar.add(library, f"lib/{soname}")
        tar.add(os.path.join(lib_dir, "zkpps"), "lib/zkpps")
    spark.sparkContext.addArchive(archive)
    return ARCHIVE


def batch_function(column="claim", shipped=None):
    """The function of mapInArrow that price() runs: Arrow batches of
    claims in, priced batches out, through a Pricer of the task's own.
    Its imports are made on the executor, after the shipped path."""

    # Pickled by value with what it names (no function of this module),
    # so that an executor without the package can unpickle it.
    def price_batches(batches):
        if shipped is not None:
            import os
            import sys

            from pyspark import SparkFiles

            for root in (os.getcwd(), SparkFiles.getRootDirectory()):
                where = os.path.join(root, shipped, "python")
                if os.path.isdir(where) and where not in sys.path:
                    sys.path.insert(0, where)
                    break
        from zkpps import Pricer
        from zkpps._arrow import price_batch

        with Pricer() as pricer:
            for batch in batches:
                yield price_batch(batch, column, pricer)

    return price_batches


def result_type(line=True):
    """The Spark schema of price()'s result."""
    from pyspark.sql.pandas.types import from_arrow_schema

    return from_arrow_schema(result_schema(line))


def price(df, column="claim", shipped=None):
    """Prices Spark DataFrame `df` of claims: its binary `column` of claim
    records (a string column is refused: its bytes are no longer the
    file's), or its named claim columns. A `line` column is carried over."""
    from pyspark.sql.types import BinaryType

    if column in df.columns and not isinstance(df.schema[column].dataType, BinaryType):
        raise TypeError(f"zkpps: column {column!r} of claim records is binary (read_claims() gives it), "
                        f"not {df.schema[column].dataType.simpleString()}")
    return df.mapInArrow(batch_function(column, shipped), result_type("line" in df.columns))


def read_claims(spark, path, partitions=None):
    """The claim file(s) at `path` as a DataFrame of `line` (from 1 in each
    file) and `claim` (the line's bytes), in `partitions` partitions (the
    context's default parallelism when None). A file is read whole by one
    task: at most 2 GiB a file. Lines are cut at LF, a CR just before it
    belonging to the line end, and a last line without LF is kept."""
    def split_lines(batches):  # pickled by value: an executor may not have this package
        import pyarrow as pa

        for batch in batches:
            for content in batch.column(0).to_pylist():
                lines = content.split(b"\n")
                if lines[-1] == b"":
                    lines.pop()
                if b"\r" in content:
                    lines = [x[:-1] if x.endswith(b"\r") else x for x in lines]
                yield pa.RecordBatch.from_arrays(
                    [pa.array(range(1, len(lines) + 1), pa.int64()), pa.array(lines, pa.binary())],
                    names=["line", "claim"])

    from pyspark.sql.types import BinaryType, LongType, StructField, StructType

    schema = StructType([StructField("line", LongType(), False), StructField("claim", BinaryType(), False)])
    lines = spark.read.format("binaryFile").load(path).select("content").mapInArrow(split_lines, schema)
    return lines.repartition(partitions or spark.sparkContext.defaultParallelism)
