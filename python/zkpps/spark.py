"""Pricing a Spark DataFrame of claims: zkpps.spark.price(df).

The claims are a binary column of 123-byte records (`claim`), or named
claim columns as price_frame takes them. Each task prices its Arrow
batches through mapInArrow, in-process, with one call of the batch entry
a batch; the result has a row per claim: `line` (when the input has one),
`status`, `reason` (why a row is not a claim), then every field of the
batch CSV, numbers as DecimalType(digits, decimals).

Records stay bytes from the file to the pricer: read_claims() has Spark's
line reader cut claim files into lines in byte ranges read in parallel,
taken as binary, never decoded, so a byte that is not UTF-8 is named in
the reason as the batch names it.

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
    file) and `claim` (the line's bytes), in each file's order. Spark's line
    reader reads a file in byte ranges in parallel (of
    spark.sql.files.maxPartitionBytes at most, as many as the cores for a
    large file; a range has the lines that start in it) and the lines stay
    bytes: cut at LF only, a CR just before it belonging to the line end,
    a last line without LF kept. The lines of each range are counted first,
    in a job of its own, for the number of each range's first line. With
    `partitions`, the ranges are coalesced into that many, or spread over
    more (their order then lost)."""
    from pyspark.sql import functions as F
    from pyspark.sql.types import BinaryType, LongType, StructField, StructType

    ranges = spark.read.option("lineSep", "\n").text(path).select(
        F.input_file_name().alias("file"), F.input_file_block_start().alias("start"),
        F.col("value").cast(BinaryType()).alias("claim"))
    first = {}  # (file, range start): the number of the range's first line
    following = {}  # file: the number of the line after its ranges so far
    for row in sorted(ranges.groupBy("file", "start").count().collect()):
        first[row["file"], row["start"]] = following.get(row["file"], 1)
        following[row["file"]] = first[row["file"], row["start"]] + row["count"]

    def numbered(batches):  # pickled by value: an executor may not have this package
        import numpy as np
        import pyarrow as pa
        import pyarrow.compute as pc

        next_line = dict(first)
        for batch in batches:
            n = batch.num_rows
            files, starts = batch.column(0), batch.column(1).to_numpy()
            if n == 0:
                continue
            same_file = pc.equal(files.slice(1), files.slice(0, n - 1)).to_numpy(zero_copy_only=False)
            changes = np.flatnonzero((starts[1:] != starts[:-1]) | ~same_file) + 1  # where a range begins
            lines = np.empty(n, dtype=np.int64)
            for a, b in zip(np.concatenate(([0], changes)), np.concatenate((changes, [n]))):
                key = (files[int(a)].as_py(), int(starts[a]))
                if key not in next_line:
                    raise RuntimeError(f"zkpps: the ranges of {key[0]} changed since read_claims() counted "
                                       f"their lines; call it again")
                lines[a:b] = np.arange(next_line[key], next_line[key] + (b - a))
                next_line[key] += b - a
            claims = batch.column(2)
            ends_cr = pc.ends_with(claims, pattern=b"\r")
            if pc.any(ends_cr).as_py():
                claims = pc.if_else(ends_cr, pc.binary_slice(claims, 0, -1), claims)
            yield pa.RecordBatch.from_arrays([pa.array(lines), claims], names=["line", "claim"])

    schema = StructType([StructField("line", LongType(), False), StructField("claim", BinaryType(), False)])
    claims = ranges.mapInArrow(numbered, schema)
    if partitions is None:
        return claims
    if partitions <= claims.rdd.getNumPartitions():
        return claims.coalesce(partitions)
    return claims.repartition(partitions)
