"""price_parquet's native loop (libzkpps_parquet.so beside the package,
built against the analytics environment's pyarrow): the claims read,
priced and written in one call, with the columns, values and metadata the
Python writer gives. `LIBRARY` is None where the build has none; then, and
for claims it does not take (named columns, a record column that is not
binary or text, a `line` that is not int32 or int64), zkpps.price_parquet
writes in Python."""

import ctypes
import functools
import os

import pyarrow as pa

from . import _layout
from ._arrow import _RESULT_FIELDS

MAX_FIELDS = 64
RTC_NAMES = 100
ERROR_BYTES = 1024


class Field(ctypes.Structure):
    _fields_ = [("record", ctypes.c_int), ("offset", ctypes.c_uint), ("width", ctypes.c_uint),
                ("decimals", ctypes.c_int)]


class Plan(ctypes.Structure):
    _fields_ = [("schema", ctypes.c_void_p), ("schema_bytes", ctypes.c_size_t), ("fields", ctypes.POINTER(Field)),
                ("field_count", ctypes.c_size_t), ("rtc_field", ctypes.c_size_t),
                ("rtc_names", ctypes.POINTER(ctypes.c_char_p)), ("dictionary", ctypes.POINTER(ctypes.c_char_p)),
                ("dictionary_count", ctypes.c_size_t)]


def _load():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "libzkpps_parquet.so")
    if not os.path.exists(path):
        return None
    try:
        lib = ctypes.CDLL(path)  # the interpreter lock let go for the whole file
    except OSError:  # built against a pyarrow no longer there
        return None
    lib.zkpq_price_file.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p,
                                    ctypes.c_longlong, ctypes.POINTER(Plan), ctypes.POINTER(ctypes.c_longlong),
                                    ctypes.c_char_p, ctypes.c_size_t]
    lib.zkpq_price_file.restype = ctypes.c_int
    return lib


LIBRARY = _load()
assert len(_RESULT_FIELDS) <= MAX_FIELDS


@functools.lru_cache(maxsize=1)
def _fields():
    fields = (Field * len(_RESULT_FIELDS))(*[Field(record, offset, width, -1 if decimals is None else decimals)
                                              for record, (_, offset, width, decimals) in _RESULT_FIELDS])
    names = (ctypes.c_char_p * RTC_NAMES)(*[_layout.RTC_NAMES.get(f"{k:02d}", "").encode() for k in range(RTC_NAMES)])
    return fields, names


def takes(schema, column):
    """Whether the native loop takes the claims of a file of Arrow
    `schema` with records in `column`."""
    if LIBRARY is None or column not in schema.names or column == "line":
        return False
    kind = schema.field(column).type
    if not any(is_kind(kind) for is_kind in (pa.types.is_binary, pa.types.is_large_binary,
                                              pa.types.is_string, pa.types.is_large_string)):
        return False
    return "line" not in schema.names or schema.field("line").type in (pa.int32(), pa.int64())


def price_file(pricer, source, target, column, batch_rows, schema, dictionary):
    """Prices Parquet file `source` into the new file `target` (every
    column of `schema`, its metadata, the columns `dictionary` with
    dictionaries); the counts as price_parquet gives them, or OSError (as
    pyarrow raises for a file it cannot read or write).
    REQUIRES: takes(source's schema, column)."""
    fields, rtc_names = _fields()
    serialized = schema.serialize()
    names = (ctypes.c_char_p * len(dictionary))(*[name.encode() for name in dictionary])
    plan = Plan(schema=serialized.address, schema_bytes=serialized.size, fields=fields, field_count=len(fields),
                rtc_field=len(_layout.BILL_FIELDS), rtc_names=rtc_names, dictionary=names,
                dictionary_count=len(dictionary))
    counts = (ctypes.c_longlong * 3)()
    error = ctypes.create_string_buffer(ERROR_BYTES)
    status, _ = pricer._call(LIBRARY.zkpq_price_file, os.fsencode(source), os.fsencode(target), column.encode(),
                             batch_rows, ctypes.byref(plan), counts, error, ERROR_BYTES)
    if status != 0:
        raise OSError(error.value.decode("utf-8", "replace"))
    return {"rows": counts[0], "priced": counts[1], "rejected": counts[2]}
