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

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq

from . import Pricer, _parquet_native
from ._arrow import file_metadata, price_batch, result_schema

BATCH_ROWS = 65536  # rows read, priced and written at a time
MAX_BATCH_ROWS = 1 << 22
# Text columns of a handful of values, kept as dictionaries (small and quick
# to read); the other columns take most of a row and hardly repeat within a
# page, so hashing them would cost more than it saves.
DICTIONARY_COLUMNS = ("status", "reason", "pps_rtc", "pps_rtc_name", "pps_calc_version")


def _writer_options(schema):
    """How the priced columns are written: decimals of up to 18 digits as
    integers (smaller and quicker than fixed-length bytes, read back as the
    same decimals), delta-coded; dictionaries only where values repeat;
    statistics only for `line`, the one column a reader would skip row
    groups by."""
    decimals = [f.name for f in schema if pa.types.is_decimal(f.type)]
    return {"store_decimal_as_integer": True, "use_dictionary": list(DICTIONARY_COLUMNS),
            "write_statistics": ["line"], "column_encoding": {name: "DELTA_BINARY_PACKED" for name in decimals}}


def _claim_columns(source_file, column):
    """The columns worth reading: the records and `line` when the file has
    records, else all of them (named claim columns)."""
    names = source_file.schema_arrow.names
    if column not in names:
        return None
    return [column] + (["line"] if "line" in names and column != "line" else [])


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
    columns = _claim_columns(source_file, column)
    schema = result_schema(line=True).with_metadata(file_metadata(pricer))
    directory = os.path.dirname(os.path.abspath(target))
    fd, scratch = tempfile.mkstemp(prefix=".zkpps-", suffix=".parquet", dir=directory)
    os.close(fd)
    try:
        local = isinstance(source, (str, os.PathLike)) and os.path.isfile(source)  # not a URI nor a stream
        if local and _parquet_native.takes(source_file.schema_arrow, column):
            counts = _parquet_native.price_file(pricer, source, scratch, column, batch_rows, schema,
                                                DICTIONARY_COLUMNS)
        else:
            counts = _price_in_python(source_file, scratch, schema, column, batch_rows, pricer, columns)
        os.chmod(scratch, 0o666 & ~_umask())
        os.replace(scratch, target)
    except BaseException:
        os.unlink(scratch)
        raise
    return counts


def _price_in_python(source_file, scratch, schema, column, batch_rows, pricer, columns):
    counts = {"rows": 0, "priced": 0, "rejected": 0}
    with pq.ParquetWriter(scratch, schema, **_writer_options(schema)) as writer:
        for batch in source_file.iter_batches(batch_size=batch_rows, columns=columns):
            if "line" not in batch.schema.names:
                first = counts["rows"] + 1
                batch = batch.append_column("line", pa.array(np.arange(first, first + batch.num_rows)))
            priced = price_batch(batch, column, pricer)
            writer.write_batch(priced.replace_schema_metadata(schema.metadata))
            priced_rows = priced.column(priced.schema.get_field_index("reason")).null_count
            counts["rows"] += priced.num_rows
            counts["priced"] += priced_rows
            counts["rejected"] += priced.num_rows - priced_rows
    return counts


def _umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask
