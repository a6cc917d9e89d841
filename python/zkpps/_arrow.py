"""Claims in Arrow: record batches of claims priced into record batches of
the batch CSV's columns, with exact decimal types.

A batch holds either a column of claim records (binary, or text) or named
claim columns (as price_frame takes them). Its rows are priced in one call
of the column entry of the batch library (zk_batch_price_columns), which
reads the records' fields in place and writes each result field as a
column: text fields become strings over the library's bytes, number fields
decimal128(width, decimals) of the library's integers, so no value passes
through a float or a Python object a row.

Used by zkpps.price_parquet, zkpps.spark and zkpps.duckdb; needs pyarrow
and numpy.
"""

import functools

import numpy as np
import pyarrow as pa
import pyarrow.compute as pc

from . import _layout, _versions
from . import BILL_SIZE, Pricer, _not_record_reason
from ._frame import _RESULT_COLUMN, _call_columns, _fields_in_place, _named_inputs, _reasons
from ._library import COLUMN_REFUSED, RECORD_BILL, RECORD_PPS, RESULT_BYTES, RESULT_INT64

assert max(f[2] for f in _layout.BILL_FIELDS + _layout.PPS_FIELDS) <= 18  # digits fit an int64


def _field_type(width, decimals):
    return pa.string() if decimals is None else pa.decimal128(width, decimals)


@functools.lru_cache(maxsize=2)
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


def file_metadata(pricer):
    """The key/value metadata of a file `pricer` priced: its data set (as
    every output names it, its fingerprint and its label), the pricer's
    version and the rate versions."""
    s = pricer.data_set
    return {
        "zkpps.data_set": s.title,
        "zkpps.data_set_fingerprint": s.fingerprint,
        "zkpps.data_set_label": "official" if s.official else "sample",
        "zkpps.pricer_version": _versions.PRICER_VERSION,
        "zkpps.driver_version": _versions.DRIVER_VERSION,
        "zkpps.rate_versions": ",".join(_versions.RATE_VERSIONS),
    }


# ---- Claims out of a batch. ----

def _binary_records(column):
    """A column of records as (n, 123) uint8 rows of the good ones, each
    row's index among them (COLUMN_REFUSED for the others), and the
    reasons of every row (None where good)."""
    if pa.types.is_dictionary(column.type):
        column = column.dictionary_decode()
    if pa.types.is_string(column.type) or pa.types.is_large_string(column.type) \
            or pa.types.is_fixed_size_binary(column.type):
        column = column.cast(pa.large_binary())
    elif not (pa.types.is_binary(column.type) or pa.types.is_large_binary(column.type)):
        raise TypeError(f"zkpps: a column of claim records is binary or text, not {column.type}")
    n = len(column)
    lengths = pc.fill_null(pc.binary_length(column), -1).to_numpy(zero_copy_only=False)
    sized = lengths == BILL_SIZE
    kept = column if sized.all() else column.filter(pa.array(sized))
    kept = pa.concat_arrays([kept]) if kept.offset else kept  # its data buffer from the first value
    wide = pa.types.is_large_binary(kept.type)
    offsets = np.frombuffer(kept.buffers()[1], dtype=np.int64 if wide else np.int32, count=len(kept) + 1)
    data = np.frombuffer(kept.buffers()[2], dtype=np.uint8) if len(kept) else np.empty(0, np.uint8)
    rows = data[offsets[0]:offsets[0] + len(kept) * BILL_SIZE].reshape(-1, BILL_SIZE)
    if not rows.size or (rows.min() >= 0x20 and rows.max() <= 0x7E):  # all printable ASCII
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
    good = reasons == None  # noqa: E711 (elementwise)
    if good.all():
        return rows, None, reasons
    codes = np.full(n, COLUMN_REFUSED, dtype=np.int64)
    codes[good] = np.arange(int(good.sum()))
    return np.ascontiguousarray(rows[~unprintable]), codes, reasons


def _named_frame(batch):
    """Named claim columns of a batch as a DataFrame for the column entry;
    a column of nulls alone, which keeps the fresh claim's value in every
    row, is left out."""
    kept = [i for i, c in enumerate(batch.columns) if c.null_count < len(c)] if len(batch) else range(batch.num_columns)
    return batch.select(list(kept)).to_pandas(date_as_object=False)


# ---- Results into columns. ----

def _validity(valid):
    return None if valid.all() else pa.py_buffer(np.packbits(valid, bitorder="little"))


_RESULT_FIELDS = tuple((record, field) for record, fields in
                       ((RECORD_BILL, _layout.BILL_FIELDS), (RECORD_PPS, (_layout.RTC_FIELD,) + _layout.PPS_FIELDS))
                       for field in fields)
_TEXT_BYTES = sum(field[2] for _, field in _RESULT_FIELDS if field[3] is None)  # a row's text fields
_NUMBERS = sum(1 for _, field in _RESULT_FIELDS if field[3] is not None)
_TYPES = {(width, decimals): _field_type(width, decimals) for _, (_, _, width, decimals) in _RESULT_FIELDS}


@functools.lru_cache(maxsize=8)
def _result_plan(n):
    """For n rows: the result columns the entry fills, their values and
    missing flags at offsets within one block (the text fields' bytes, a
    column after another, then the numbers' integers, then their missing
    flags); where the integers start; the block's size; and (width,
    decimals, the values' offset) of each."""
    columns = np.zeros(len(_RESULT_FIELDS), dtype=_RESULT_COLUMN)
    text_at, number_at = 0, -(-n * _TEXT_BYTES // 8) * 8  # the integers aligned
    numbers_at, missing_at = number_at, number_at + _NUMBERS * n * 8
    fields = []
    for k, (record, (_, offset, width, decimals)) in enumerate(_RESULT_FIELDS):
        columns[k]["record"], columns[k]["offset"] = record, offset
        if decimals is None:
            columns[k]["type"], columns[k]["values"] = RESULT_BYTES, text_at
            fields.append((width, decimals, text_at))
            text_at += n * width
        else:
            columns[k]["type"], columns[k]["values"], columns[k]["missing"] = RESULT_INT64, number_at, missing_at
            fields.append((width, decimals, number_at))
            number_at, missing_at = number_at + n * 8, missing_at + n
    return columns, numbers_at, missing_at, fields


class _Results:
    """The result columns the entry fills, in the CSV's order, in three
    blocks: the text fields' bytes (a column after another), the numbers'
    integers (the digits' value) and their missing flags (set where not
    digits, as the CSV leaves the cell empty), one row of each block a
    number field. `columns` are the entry's, a numpy array; `planned` has
    (width, decimals, its values) for each."""

    def __init__(self, n):
        template, numbers_at, size, fields = _result_plan(n)
        block = np.empty(size, dtype=np.uint8)
        self.numbers = block[numbers_at:numbers_at + _NUMBERS * n * 8].view(np.int64).reshape(_NUMBERS, n)
        self.missing = block[numbers_at + _NUMBERS * n * 8:].reshape(_NUMBERS, n)
        columns = template.copy()
        columns["values"] += block.ctypes.data
        columns["missing"][columns["type"] == RESULT_INT64] += block.ctypes.data
        self.columns = columns
        self.block = block
        self.planned = [(width, decimals, block[at:at + n * width].reshape(n, width) if decimals is None else None)
                        for width, decimals, at in fields]


@functools.lru_cache(maxsize=64)
def _text_offsets(n, width):
    """The offsets of n text values of `width` bytes; shared, as Arrow
    buffers are never written once made."""
    return pa.py_buffer(np.arange(0, (n + 1) * width, width, dtype=np.int32))


def _decimal_arrays(results, good):
    """The numbers as decimal128 columns: little-endian 128-bit words, the
    value (never negative) then 0; null where missing or not priced."""
    n = len(good)
    words = np.zeros((_NUMBERS, n, 2), dtype=np.int64)
    words[:, :, 0] = results.numbers
    valid = (results.missing == 0) & good
    whole = valid.all(axis=1)
    bits = None if whole.all() else np.packbits(valid, axis=1, bitorder="little")
    return [pa.Array.from_buffers(_TYPES[width, decimals], n,
                                  [None if whole[k] else pa.py_buffer(bits[k]), pa.py_buffer(words[k])])
            for k, (width, decimals) in enumerate((s[0], s[1]) for s in results.planned if s[1] is not None)]


_STATUS = pa.array(["priced", "rejected"], pa.string())
_RTC_BY_NUMBER = pa.array([_layout.RTC_NAMES.get(f"{k:02d}", "") for k in range(100)] + [""], pa.string())
assert all(len(code) == 2 and code.isdigit() for code in _layout.RTC_NAMES)


def _rtc_names(values, good):
    """The return codes' names, looked up by the codes' number (a code that
    is not two digits has none)."""
    tens, ones = values[:, 0].astype(np.int16) - 0x30, values[:, 1].astype(np.int16) - 0x30
    digits = (tens >= 0) & (tens <= 9) & (ones >= 0) & (ones <= 9)
    return _RTC_BY_NUMBER.take(pa.array(np.where(digits, tens * 10 + ones, 100), pa.int16(), mask=~good))


def _arrays(results, good):
    n = len(good)
    numbers = iter(_decimal_arrays(results, good))
    text_validity = _validity(good)
    arrays = []
    for width, decimals, values in results.planned:
        if decimals is None:
            arrays.append(pa.Array.from_buffers(pa.string(), n, [text_validity, _text_offsets(n, width),
                                                                 pa.py_buffer(values)]))
            if len(arrays) == len(_layout.BILL_FIELDS) + 1:  # the return code: its name follows
                arrays.append(_rtc_names(values, good))
        else:
            arrays.append(next(numbers))
    return arrays


def price_batch(batch, column="claim", pricer=None):
    """Prices a pyarrow RecordBatch (or Table) of claims into a RecordBatch
    of result_schema(): the `column` of claim records when the batch has
    it, else its named claim columns. A `line` column is carried over; a
    row that is not a claim is `rejected` with the reason, its fields
    null."""
    if isinstance(batch, pa.Table):
        batch = pa.RecordBatch.from_arrays([c.combine_chunks() for c in batch.columns], schema=batch.schema)
    names = batch.schema.names
    n = batch.num_rows
    keep = []
    if column in names:
        rows, codes, reasons = _binary_records(batch.column(names.index(column)))
        inputs, frame = _fields_in_place(rows, codes, keep), None
    else:
        frame = _named_frame(batch)
        inputs, named = _named_inputs(frame, keep)
    results = _Results(n)
    if n:
        refused = _call_columns(pricer if pricer is not None else Pricer(), n, inputs, results.columns)[0]
    else:
        refused = np.empty(0, dtype=np.int32)
    if frame is not None:
        reasons = _reasons(frame, refused, named)
    good = refused < 0
    whole = good.all()  # then no row has a reason
    arrays = [_STATUS.take(pa.array((~good).view(np.int8))),
              pa.nulls(n, pa.string()) if whole else pa.array(reasons, pa.string())]
    arrays += _arrays(results, good)
    line = "line" in names
    if line:
        arrays.insert(0, batch.column(names.index("line")).cast(pa.int64()))
    return pa.RecordBatch.from_arrays(arrays, schema=result_schema(line))
