"""Parquet in and out: zkpps.price_parquet(IN, OUT).

Reads the claims of a Parquet file -- a column of claim records (binary or
text), or named claim columns -- a batch of rows at a time, and writes one
row per claim with the columns of zkpps._arrow.result_schema (exact
decimal128 numbers) to a new Parquet file, whose key/value metadata names
the data set, the SHA-256 of the library it is compiled into, the
pricer's version and the rate versions. Memory stays bounded by the batch
size, whatever the file's size. Needs pyarrow.
"""

import os
import tempfile

import pyarrow as pa
import pyarrow.parquet as pq

from . import Pricer
from ._arrow import file_metadata, price_batch, result_schema

BATCH_ROWS = 65536  # rows read, priced and written at a time
MAX_BATCH_ROWS = 1 << 22


def price_parquet(source, target, column="claim", batch_rows=BATCH_ROWS, pricer=None):
    """Prices the claims of Parquet file `source` into Parquet file
    `target`, whole or not there (written beside it, then renamed). A
    `line` column is carried over; without one each row's line is its
    place in the file from 1. Returns the file's counts: rows, priced and
    rejected.
    REQUIRES: 1 <= batch_rows <= MAX_BATCH_ROWS."""
    if not isinstance(batch_rows, int) or not 1 <= batch_rows <= MAX_BATCH_ROWS:
        raise ValueError(f"zkpps: batch_rows is from 1 to {MAX_BATCH_ROWS}, not {batch_rows!r}")
    pricer = pricer if pricer is not None else Pricer()
    source_file = pq.ParquetFile(source)
    schema = result_schema(line=True).with_metadata(file_metadata())
    directory = os.path.dirname(os.path.abspath(target))
    fd, scratch = tempfile.mkstemp(prefix=".zkpps-", suffix=".parquet", dir=directory)
    os.close(fd)
    counts = {"rows": 0, "priced": 0, "rejected": 0}
    try:
        # Decimals of up to 18 digits stored as integers: smaller and quicker
        # to write than fixed-length bytes, and read back as the same decimals.
        with pq.ParquetWriter(scratch, schema, store_decimal_as_integer=True) as writer:
            for batch in source_file.iter_batches(batch_size=batch_rows):
                if "line" not in batch.schema.names:
                    first = counts["rows"] + 1
                    batch = batch.append_column("line", pa.array(range(first, first + batch.num_rows), pa.int64()))
                priced = price_batch(batch, column, pricer)
                writer.write_batch(priced.replace_schema_metadata(schema.metadata))
                priced_rows = priced.column(priced.schema.get_field_index("reason")).null_count
                counts["rows"] += priced.num_rows
                counts["priced"] += priced_rows
                counts["rejected"] += priced.num_rows - priced_rows
        os.chmod(scratch, 0o666 & ~_umask())
        os.replace(scratch, target)
    except BaseException:
        os.unlink(scratch)
        raise
    return counts


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask
