"""Claims in Arrow: record batches of claims priced into record batches of
the batch CSV's columns, with exact decimal types.

A batch holds either a column of claim records (binary, or text) or named
claim columns (as price_frame takes them). The good records are priced in
one call of the batch entry (zk_batch_price_piece, records output), and
the output read back column by column with numpy: text fields as strings,
number fields as decimal128(width, decimals) made from their digits, so no
value passes through a float or a Python object a row.

Used by zkpps.price_parquet, zkpps.spark and zkpps.duckdb; needs pyarrow
and numpy.
"""

import ctypes
import hashlib

import numpy as np
import pyarrow as pa

from . import _layout, _versions
from . import BILL_SIZE, PPS_SIZE, Pricer, _all_record_bytes, _not_record_reason, data_set, library_path
from ._library import BATCH_OUTPUT_RECORDS, BatchCounts, lib

_LINE = BILL_SIZE + PPS_SIZE + 1  # a claim line of the records output, with its LF
_NEWLINE = np.uint8(0x0A)
_ZERO = 0x30
_POW10 = 10 ** np.arange(19, dtype=np.int64)
assert max(f[2] for f in _layout.BILL_FIELDS + _layout.PPS_FIELDS) <= 18  # digits fit an int64


def _field_type(width, decimals):
    return pa.string() if decimals is None else pa.decimal128(width, decimals)


def result_schema(line=True):
    """The schema of the priced batches: `line` (int64, when the input
    carries it), `status`, `reason`, then every field in the CSV's order,
    text as string and numbers as decimal128(digits, decimals)."""
    fields = [pa.field("line", pa.int64())] if line else []
    fields += [pa.field("status", pa.string(), nullable=False), pa.field("reason", pa.string())]
    fields += [pa.field(name, _field_type(width, decimals)) for name, _, width, decimals in _layout.BILL_FIELDS]
    fields += [pa.field(_layout.RTC_FIELD[0], pa.string()), pa.field(_layout.RTC_NAME_COLUMN, pa.string())]
    fields += [pa.field(name, _field_type(width, decimals)) for name, _, width, decimals in _layout.PPS_FIELDS]
    return pa.schema(fields)


def _library_sha256():
    digest = hashlib.sha256()
    with open(library_path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def file_metadata():
    """The key/value metadata of a priced file: the data set's name, the
    SHA-256 of the library it is compiled into, the pricer's version and
    the rate versions."""
    return {
        "zkpps.data_set": data_set,
        "zkpps.data_set_sha256": _library_sha256(),
        "zkpps.pricer_version": _versions.PRICER_VERSION,
        "zkpps.driver_version": _versions.DRIVER_VERSION,
        "zkpps.rate_versions": ",".join(_versions.RATE_VERSIONS),
    }


# ---- Claims out of a batch. ----

def _binary_records(column):
    """A column of records as (n, 123) uint8 rows of the good ones, and the
    reasons of every row (None where good)."""
    if pa.types.is_dictionary(column.type):
        column = column.dictionary_decode()
    if pa.types.is_string(column.type) or pa.types.is_large_string(column.type) \
            or pa.types.is_fixed_size_binary(column.type):
        column = column.cast(pa.large_binary())
    elif not (pa.types.is_binary(column.type) or pa.types.is_large_binary(column.type)):
        raise TypeError(f"zkpps: a column of claim records is binary or text, not {column.type}")
    import pyarrow.compute as pc

    n = len(column)
    lengths = pc.fill_null(pc.binary_length(column), -1).to_numpy(zero_copy_only=False)
    sized = lengths == BILL_SIZE
    kept = column if sized.all() else column.filter(pa.array(sized))
    kept = pa.concat_arrays([kept]) if kept.offset else kept  # its data buffer from the first value
    offsets = np.frombuffer(kept.buffers()[1], dtype=np.int64 if pa.types.is_large_binary(kept.type) else np.int32,
                            count=len(kept) + 1, offset=kept.offset * (8 if pa.types.is_large_binary(kept.type) else 4))
    data = np.frombuffer(kept.buffers()[2], dtype=np.uint8) if len(kept) else np.empty(0, np.uint8)
    rows = data[offsets[0]:offsets[0] + len(kept) * BILL_SIZE].reshape(-1, BILL_SIZE)
    if _all_record_bytes(rows.tobytes()):
        unprintable = np.zeros(len(rows), dtype=bool)
    else:
        unprintable = ((rows < 0x20) | (rows > 0x7E)).any(axis=1)
    reasons = np.full(n, None, dtype=object)
    sized_at = np.flatnonzero(sized)
    for i in sized_at[unprintable]:
        reasons[i] = _not_record_reason(column[int(i)].as_py())
    for i in np.flatnonzero(~sized):
        value = column[int(i)].as_py()
        reasons[i] = "not a claim record: null" if value is None else _not_record_reason(value)
    return (rows[~unprintable] if unprintable.any() else rows), reasons


def _named_records(batch):
    """Named claim columns of a batch as (rows of the good ones, reasons)."""
    from ._frame import claims_of_frame

    # A column of nulls alone keeps the fresh claim's value in every row.
    kept = [i for i, c in enumerate(batch.columns) if c.null_count < len(c)] if len(batch) else range(batch.num_columns)
    frame = batch.select(list(kept)).to_pandas(date_as_object=False)
    records, reasons = claims_of_frame(frame)
    return np.frombuffer(records, dtype=np.uint8).reshape(-1, BILL_SIZE), reasons


# ---- Results into columns. ----

def _validity(valid):
    return None if valid.all() else pa.py_buffer(np.packbits(valid, bitorder="little"))


def _text_array(rows, offset, width, valid):
    n = len(rows)
    data = np.ascontiguousarray(rows[:, offset:offset + width])
    offsets = np.arange(0, (n + 1) * width, width, dtype=np.int32)
    return pa.Array.from_buffers(pa.string(), n, [_validity(valid), pa.py_buffer(offsets), pa.py_buffer(data)])


_U64 = np.uint64
_HIGH_NIBBLES, _THREES, _SIXES = _U64(0xF0F0F0F0F0F0F0F0), _U64(0x3030303030303030), _U64(0x0606060606060606)
_LOW_NIBBLES = _U64(0x0F0F0F0F0F0F0F0F)
_PAIRS, _QUADS, _OCTETS = _U64(0x00FF00FF00FF00FF), _U64(0x0000FFFF0000FFFF), _U64(0x00000000FFFFFFFF)


def _digit_values(rows, offset, width):
    """A field of digits of every row as its integer value, eight digits
    to a 64-bit word at a time, and whether the field is not all digits."""
    words = -(-width // 8)
    padded = np.full((len(rows), words * 8), _ZERO, dtype=np.uint8)  # leading zeros
    padded[:, words * 8 - width:] = rows[:, offset:offset + width]
    w = padded.view("<u8")
    bad = ((w & _HIGH_NIBBLES) != _THREES) | (((w + _SIXES) & _HIGH_NIBBLES) != _THREES)  # no byte above 0x7E
    x = w & _LOW_NIBBLES  # the first digit in the lowest byte
    x = (x * _U64(10) + (x >> _U64(8))) & _PAIRS
    x = (x * _U64(100) + (x >> _U64(16))) & _QUADS
    x = (x * _U64(10000) + (x >> _U64(32))) & _OCTETS
    value = x[:, 0].astype(np.int64)
    for j in range(1, words):
        value = value * 10 ** 8 + x[:, j].astype(np.int64)
    return value, bad.any(axis=1)


def _decimal_array(rows, offset, width, decimals, valid):
    values, bad = _digit_values(rows, offset, width)
    words = np.zeros((len(rows), 2), dtype=np.int64)  # little-endian 128-bit: the value, then 0
    words[:, 0] = values
    return pa.Array.from_buffers(pa.decimal128(width, decimals), len(rows),
                                 [_validity(valid & ~bad), pa.py_buffer(words)])


def _placed(rows, good):
    """Rows of the good claims in place among all rows (spaces elsewhere)."""
    if good.all():
        return rows
    full = np.full((len(good), rows.shape[1]), 0x20, dtype=np.uint8)
    full[good] = rows
    return full


def _rtc_names(rows, good):
    codes = np.ascontiguousarray(rows[:, 0:2]).view("S2").ravel()
    distinct, where = np.unique(codes, return_inverse=True)
    names = np.array([_layout.RTC_NAMES.get(c.decode("ascii"), "") for c in distinct], dtype=object)
    return pa.array(names[where] if len(codes) else [], pa.string(), mask=~good)


def _columns(bills, results, good):
    columns = []
    for _, offset, width, decimals in _layout.BILL_FIELDS:
        columns.append(_text_array(bills, offset, width, good) if decimals is None
                       else _decimal_array(bills, offset, width, decimals, good))
    columns.append(_text_array(results, 0, 2, good))
    columns.append(_rtc_names(results, good))
    for _, offset, width, decimals in _layout.PPS_FIELDS:
        columns.append(_text_array(results, offset, width, good) if decimals is None
                       else _decimal_array(results, offset, width, decimals, good))
    return columns


def price_rows(rows, pricer):
    """Prices (n, 123) uint8 claim rows in one call of the batch entry:
    (bills after the call, result records) as (n, 123) and (n, 108) rows."""
    lines = np.empty((len(rows), BILL_SIZE + 1), dtype=np.uint8)
    lines[:, :BILL_SIZE] = rows
    lines[:, BILL_SIZE] = _NEWLINE
    priced = np.empty((len(rows), _LINE), dtype=np.uint8)
    size = ctypes.c_size_t(0)
    counts = BatchCounts()
    if len(rows):
        pricer._call(lib.zk_batch_price_piece, lines.ctypes.data_as(ctypes.c_char_p), lines.size, 1,
                     BATCH_OUTPUT_RECORDS, priced.ctypes.data, priced.size, ctypes.byref(size), ctypes.byref(counts))
    assert size.value == priced.size and counts.rejected == 0, "every line given is a claim record"
    return priced[:, :BILL_SIZE], priced[:, BILL_SIZE:BILL_SIZE + PPS_SIZE]


def price_batch(batch, column="claim", pricer=None):
    """Prices a pyarrow RecordBatch (or Table) of claims into a RecordBatch
    of result_schema(): the `column` of claim records when the batch has
    it, else its named claim columns. A `line` column is carried over; a
    row that is not a claim is `rejected` with the reason, its fields
    null."""
    if isinstance(batch, pa.Table):
        batch = batch.combine_chunks().to_batches()[0] if batch.num_rows else \
            pa.RecordBatch.from_pylist([], schema=batch.schema)
    names = batch.schema.names
    if column in names:
        rows, reasons = _binary_records(batch.column(names.index(column)))
    else:
        rows, reasons = _named_records(batch)
    good = reasons == None  # noqa: E711 (elementwise)
    bills, results = price_rows(rows, pricer if pricer is not None else Pricer())
    arrays = [pa.array(np.where(good, "priced", "rejected"), pa.string()), pa.array(reasons, pa.string())]
    arrays += _columns(_placed(bills, good), _placed(results, good), good)
    line = "line" in names
    if line:
        arrays.insert(0, batch.column(names.index("line")).cast(pa.int64()))
    return pa.RecordBatch.from_arrays(arrays, schema=result_schema(line))
