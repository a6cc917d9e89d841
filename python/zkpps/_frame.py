"""Claims in pandas: priced into DataFrames of the batch CSV's columns (but
`line`: the input's index stands for it), and claim files read into
frames of named columns.

A frame of named columns is turned into claim records column by column
with numpy (fixed-width byte arrays, digits made arithmetically), priced in
one library call, and the results are read back column by column from the
result bytes: no Python loop runs a row at a time, but over the rows that
are refused, to say why.
"""

import ctypes
from decimal import Decimal

import numpy as np
import pandas as pd

from . import _layout
from . import (BILL_SIZE, CalculatorUnavailable, ClaimError, _all_record_bytes, _field_value, _not_record_reason,
               code_form, field_name)
from ._library import (COLUMN_BYTES, COLUMN_FLOAT64, COLUMN_INT64, COLUMN_MISSING, COLUMN_REFUSED, DIGITS_FULL,
                       DIGITS_NUMBER, DIGITS_TEXT, RECORD_BILL, RECORD_CLAIM, RECORD_PPS, RESULT_BYTES,
                       RESULT_CODES, RESULT_INT64, STATUS_CALC_UNAVAILABLE, ClaimColumn, ResultColumn)
from ._library import lib as _lib

_POW10 = 10 ** np.arange(19, dtype=np.int64)
_SPACE, _ZERO, _POINT, _QUOTE = 0x20, 0x30, 0x2E, 0x27
_CLAIM_FIELDS = {f[0]: f for f in _layout.CLAIM_FIELDS}
_FRESH = np.frombuffer(_layout.FRESH_CLAIM.encode("ascii"), dtype=np.uint8)
_STATUS = np.array(["priced", "rejected"], dtype=object)


def scaled_name(name, decimals):
    """A number field's column in the numeric form: its value times
    10**decimals as an integer, the factor in the name
    (pps_composite_rate_x100 is the rate in cents)."""
    return name if not decimals else f"{name}_x{10 ** decimals}"


# Columns of the batch CSV that a frame of claims may carry and that are
# not read (a frame that price_frame made reads back as it is).
_NOT_READ = (set(_layout.LEAD_COLUMNS) | {_layout.RTC_FIELD[0], _layout.RTC_NAME_COLUMN}
             | {f[0] for f in _layout.PPS_FIELDS} | {scaled_name(f[0], f[3]) for f in _layout.PPS_FIELDS})


def _form(kind, width, decimals):
    """The form a field's values take, as a refusal says it."""
    if kind == "date":
        return "a date: CCYYMMDD or CCYY-MM-DD, an integer of 8 digits, or a datetime"
    if kind == "decimal":
        return f"a number of at most {width - decimals} integer digits and {decimals} decimals"
    if kind in ("area", "code"):
        return code_form(kind, width)
    return f"text of at most {width} printable ASCII characters"


def _float_scaled(values, decimals):
    """Floats as integers of their value times 10**decimals, and a mask of
    those that are not one (more decimals than that, NaN, infinite)."""
    with np.errstate(invalid="ignore", over="ignore"):
        scaled = values * float(_POW10[decimals])
        rounded = np.round(scaled)
        bad = ~np.isfinite(scaled) | (np.abs(scaled - rounded) > 1e-9 * np.maximum(1.0, np.abs(scaled))) | \
            (np.abs(rounded) >= 1e18)
        return np.where(bad, 0, rounded).astype(np.int64), bad


def _from_text(chars, kind, width, decimals, scaled):
    """From uint8 rows of ASCII text, NUL-padded on the right."""
    n, size = chars.shape
    used = chars != 0
    length = np.where(used.any(axis=1), size - np.argmax(used[:, ::-1], axis=1), 0)
    inside = np.arange(size) < length[:, None]
    bad = (inside & ((chars < 0x20) | (chars > 0x7E))).any(axis=1)
    digit = (chars >= _ZERO) & (chars <= _ZERO + 9)
    all_digits = (digit | ~inside).all(axis=1) & (length > 0)
    if kind == "decimal":
        return _number_from_text(chars, length, bad, width, decimals, scaled)
    if kind == "date":
        # CCYYMMDD, or CCYY-MM-DD as the batch reads it too.
        chars = _fit(chars, 10)
        iso = (length == 10) & (chars[:, 4] == ord("-")) & (chars[:, 7] == ord("-"))
        chars[iso, 4:8] = chars[iso, 5:9].copy()
        chars[iso, 6:8] = chars[np.flatnonzero(iso)[:, None], [8, 9]]
        plain = (length == 8) | iso
        eight = chars[:, :8]
        bad |= ~plain | ~((eight >= _ZERO) & (eight <= _ZERO + 9)).all(axis=1)
        return np.ascontiguousarray(eight), bad
    bad |= length > width
    if kind in ("area", "code"):
        bad |= all_digits & (length != width) & ((length != 2) | (kind != "area"))
    out = _fit(chars, width)
    out[out == 0] = _SPACE
    if kind == "area":
        rural = all_digits & (length == 2)
        if rural.any():
            out[rural] = _SPACE
            out[rural, width - 2:] = chars[rural, :2]
    return out, bad


def _fit(chars, width):
    """The first `width` columns of the rows, NUL past their end."""
    n, size = chars.shape
    if size >= width:
        return chars[:, :width].copy()
    out = np.zeros((n, width), dtype=np.uint8)
    out[:, :size] = chars
    return out


def _number_from_text(chars, length, bad, width, decimals, scaled):
    """A number as the batch reads a CSV cell: digits with or without a
    point spell the number, spaces around them not counted; empty, or
    spaces alone, is spaces; an apostrophe before the field's width of
    characters, or exactly the field's width that is no written number,
    stands as it is; anything else is refused."""
    chars = _fit(chars, max(chars.shape[1], width + 1))
    column = np.arange(chars.shape[1])
    inside = column < length[:, None]
    solid = inside & (chars != _SPACE)
    lead = np.argmax(solid, axis=1)
    end = np.where(solid.any(axis=1), chars.shape[1] - np.argmax(solid[:, ::-1], axis=1), lead)
    stripped = np.take_along_axis(chars, np.minimum(column + lead[:, None], chars.shape[1] - 1), axis=1)
    out, syntax, fits = _parse_number(stripped, end - lead, width, decimals, scaled)
    unspaced = (lead == 0) & (end == length)
    as_it_stands = ((length == width + 1) & (chars[:, 0] == _QUOTE))
    if as_it_stands.any():
        out[as_it_stands] = chars[as_it_stands, 1:width + 1]
    exact = (length == width) & ~(syntax & unspaced) & ~as_it_stands
    out[exact] = chars[exact, :width]
    empty = (end == lead) & ~exact
    out[empty] = _SPACE
    return out, bad | ~((syntax & fits) | as_it_stands | exact | empty)


def _parse_number(chars, length, width, decimals, scaled):
    """Digits with at most one point (none when scaled) as the field's
    digits: (digits, whether a written number, whether it fits)."""
    inside = np.arange(chars.shape[1]) < length[:, None]
    digit = (chars >= _ZERO) & (chars <= _ZERO + 9)
    point = (chars == _POINT) & inside if not scaled else np.zeros_like(inside)
    points = point.sum(axis=1)
    at = np.where(points == 1, np.argmax(point, axis=1), length)  # the point, or the end
    int_room = width - (0 if scaled else decimals)
    frac_room = 0 if scaled else decimals
    int_count, frac_count = at, np.maximum(length - at - 1, 0)
    syntax = (digit | point | ~inside).all(axis=1) & (points <= 1) & (int_count + frac_count > 0)
    fits = (int_count <= int_room) & (frac_count <= frac_room)
    column = np.arange(width)
    source = np.where(column < int_room, at[:, None] - (int_room - column),
                      at[:, None] + 1 + (column - int_room))
    present = (source >= 0) & np.where(column < int_room, True, source < length[:, None])
    out = np.take_along_axis(chars, np.clip(source, 0, chars.shape[1] - 1), axis=1)
    out[~present] = _ZERO
    return out, syntax, fits


def _scalar_text(value, kind, width, decimals, scaled):
    """One value of a column of mixed types as the text the column of str
    would hold, or None when it cannot be the field."""
    if isinstance(value, str):
        return value
    if isinstance(value, (bool, np.bool_)):
        return None
    if isinstance(value, (int, np.integer)):
        if kind == "decimal" and scaled:
            return str(int(value))
        text = str(int(value))
        return text if value >= 0 and (kind not in ("area", "code") or len(text) == width) else None
    if isinstance(value, Decimal):
        return format(value, "f") if value.is_finite() and kind == "decimal" else None
    if isinstance(value, (float, np.floating)):
        places = 0 if kind != "decimal" or scaled else decimals
        whole, bad = _float_scaled(np.array([value], dtype=float), places)
        if bad[0] or whole[0] < 0 or (kind in ("area", "code") and len(str(int(whole[0]))) != width):
            return None
        text = str(int(whole[0])).rjust(places + 1, "0")
        return f"{text[:len(text) - places]}.{text[len(text) - places:]}" if places else text
    if kind == "date" and hasattr(value, "strftime"):
        return value.strftime("%Y%m%d")
    return None


def _from_values(values, kind, width, decimals, scaled):
    """Values none of them missing (str, or of other types) into the field."""
    if pd.api.types.infer_dtype(values, skipna=False) not in ("string", "empty"):
        values = values.copy()
        for i, value in enumerate(values):
            text = _scalar_text(value, kind, width, decimals, scaled)
            values[i] = "\x00\x01" if text is None else text  # a value no field takes
    try:
        chars = values.astype("S")
    except UnicodeEncodeError:
        chars = np.array([v.encode("ascii", "replace") for v in values], dtype="S")
    if chars.itemsize == 0:
        chars = chars.astype("S1")
    rows = chars.view(np.uint8).reshape(len(values), chars.itemsize)
    return _from_text(rows, kind, width, decimals, scaled)


def _input_columns(frame):
    """The claim fields of a frame's columns: {column: (field, scaled)}."""
    taken, columns = {}, {}
    for column in frame.columns:
        if not isinstance(column, str) or column in _NOT_READ:
            continue
        name, scaled = field_name(column), False
        if name is None:
            base, _, factor = column.rpartition("_x")
            name = field_name(base)
            if name is None or scaled_name(name, _CLAIM_FIELDS[name][4]) != column or factor == "1":
                raise KeyError(f"price_frame(): '{column}' is not a claim field (the fields: "
                               f"{', '.join(_CLAIM_FIELDS)}; their short aliases; or, for a number, "
                               f"its value times 10**decimals under a name such as bill_height_x100)")
            scaled = True
        if name in taken:
            raise KeyError(f"price_frame(): the field {name} is given twice: as '{taken[name]}' and '{column}'")
        taken[name] = column
        columns[column] = (_CLAIM_FIELDS[name], scaled)
    return columns


def _describe(value):
    if isinstance(value, str):
        return repr(value)
    return f"{value!r} ({type(value).__name__})"


# ---- Columns into the library's input columns. ----
# Each column becomes a zk_claim_column: integers and floats as they stand
# (the library writes their digits), text and values of other types as the
# field's bytes of each distinct value, read here once, and the rows' codes.

def _digits(kind):
    """How the library writes an integer into a field of the kind."""
    if kind == "decimal":
        return DIGITS_NUMBER
    return DIGITS_FULL if kind in ("date", "area", "code") else DIGITS_TEXT


def _codes_of(distinct_bytes, bad, codes):
    """The rows' codes of distinct values, those that cannot be the field
    marked refused (the library refuses their rows)."""
    codes = np.asarray(codes, dtype=np.int64)
    if bad.any():
        codes = codes.copy()
        codes[(codes >= 0) & bad[np.maximum(codes, 0)]] = COLUMN_REFUSED
    return np.ascontiguousarray(distinct_bytes), codes


def _none_can_be(series):
    """Every row refused but those missing: a column no value of which can
    be the field."""
    return dict(type=COLUMN_BYTES, codes=np.where(series.isna().to_numpy(dtype=bool), COLUMN_MISSING,
                                                  COLUMN_REFUSED).astype(np.int64))


def _factorize_objects(values):
    """pd.factorize of an object array, each distinct object compared by
    value once: the rows are first told apart by their objects' addresses
    (cheap integers; a frame read_claims made shares one str among the rows
    of each distinct text), then those objects by value."""
    n = len(values)
    if n == 0:
        return np.empty(0, dtype=np.intp), np.empty(0, dtype=object)
    values = np.ascontiguousarray(values, dtype=object)
    assert values.itemsize == ctypes.sizeof(ctypes.c_void_p)
    addresses = np.ctypeslib.as_array((ctypes.c_uint64 * n).from_address(values.ctypes.data))
    by_address, unique = pd.factorize(addresses)
    first = np.empty(len(unique), dtype=np.intp)
    first[by_address[::-1]] = np.arange(n - 1, -1, -1)  # each object's first row
    codes, distinct = pd.factorize(values[first])
    return codes[by_address], np.asarray(distinct, dtype=object)


def _input_column(series, kind, width, decimals, scaled):
    """A column as the library takes it: the fields of a zk_claim_column
    but its offset, as numpy arrays."""
    dtype = series.dtype
    places = decimals if kind == "decimal" and not scaled else 0
    if pd.api.types.is_bool_dtype(dtype):
        return _none_can_be(series)
    if pd.api.types.is_datetime64_any_dtype(dtype):
        if kind != "date":
            return _none_can_be(series)
        missing = series.isna().to_numpy(dtype=bool)
        dates = series.dt.year * 10000 + series.dt.month * 100 + series.dt.day
        return dict(type=COLUMN_INT64, values=dates.to_numpy(dtype=np.int64, na_value=0), missing=missing,
                    digits=DIGITS_FULL)
    if pd.api.types.is_integer_dtype(dtype) or pd.api.types.is_float_dtype(dtype):
        floats = pd.api.types.is_float_dtype(dtype)
        missing = None if isinstance(dtype, np.dtype) else series.isna().to_numpy(dtype=bool)
        values = series.to_numpy(dtype=np.float64 if floats else np.int64,
                                 na_value=np.nan if floats else 0) if missing is not None else series.to_numpy()
        return dict(type=COLUMN_FLOAT64 if floats else COLUMN_INT64,
                    values=np.ascontiguousarray(values, dtype=np.float64 if floats else np.int64),
                    missing=missing, places=places, digits=_digits(kind))
    if isinstance(dtype, pd.CategoricalDtype):
        codes, distinct = series.cat.codes.to_numpy(), series.cat.categories.to_numpy(dtype=object)
    else:
        codes, distinct = _factorize_objects(series.to_numpy(dtype=object))
    if pd.api.types.infer_dtype(distinct, skipna=False) in ("string", "empty") or isinstance(
            dtype, pd.CategoricalDtype):
        # Each distinct value is read once.
        data, bad = _from_values(distinct, kind, width, decimals, scaled)
        data, codes = _codes_of(data, bad, codes)
        return dict(type=COLUMN_BYTES, values=data, codes=codes)
    # Values of mixed types (never merged as equal: 1, 1.0 and True differ).
    values = series.to_numpy(dtype=object)
    missing = series.isna().to_numpy(dtype=bool)
    data = np.full((len(values), width), _SPACE, dtype=np.uint8)
    bad = np.zeros(len(values), dtype=bool)
    present = ~missing
    data[present], bad[present] = _from_values(values[present], kind, width, decimals, scaled)
    data, codes = _codes_of(data, bad, np.where(missing, COLUMN_MISSING, np.arange(len(values))))
    return dict(type=COLUMN_BYTES, values=data, codes=codes)


def _pointer(array):
    return None if array is None else array.ctypes.data


def _claim_column(offset, wanted, keep):
    """The zk_claim_column of what _input_column gives; `keep` holds its arrays
    for the call."""
    values, codes, missing = wanted.get("values"), wanted.get("codes"), wanted.get("missing")
    if missing is not None:
        missing = np.ascontiguousarray(missing, dtype=np.uint8) if missing.any() else None
    keep += [values, codes, missing]
    return ClaimColumn(offset=offset, type=wanted["type"], values=_pointer(values), codes=_pointer(codes),
                       count=0 if codes is None or values is None else len(values), missing=_pointer(missing),
                       places=wanted.get("places", 0), digits=wanted.get("digits", DIGITS_NUMBER))


def _named_inputs(frame, keep):
    """The library's input columns of a frame of named columns, and for
    each the column's name and the form its values take."""
    inputs, named = [], []
    for column, ((name, offset, width, kind, decimals), scaled) in _input_columns(frame).items():
        inputs.append(_claim_column(offset, _input_column(frame[column], kind, width, decimals, scaled), keep))
        named.append((column, _form(kind, width, decimals) + (f", times {10 ** decimals} as an integer"
                                                               if scaled else "")))
    return inputs, named


def _all_records(values):
    """The records of a column whose every value is a str claim record, as
    (rows, 123) bytes; None when one is not."""
    try:
        joined = "".join(values).encode("ascii")
    except (TypeError, UnicodeEncodeError):
        return None
    if len(joined) != BILL_SIZE * len(values) or not _all_record_bytes(joined) or \
            (np.fromiter(map(len, values), dtype=np.intp, count=len(values)) != BILL_SIZE).any():
        return None
    return np.frombuffer(joined, dtype=np.uint8).reshape(-1, BILL_SIZE)


def _record_inputs(series, keep):
    """The library's input columns of a column of claim records (every
    field but the spares, which nothing reads), and the rows' reasons."""
    n = len(series)
    reasons = np.full(n, None, dtype=object)
    records = _all_records(series.to_numpy(dtype=object))
    if records is not None:  # the usual column: str records alone, in one pass
        return _fields_in_place(records, None, keep), reasons
    records = np.tile(_FRESH, (n, 1))
    good = np.zeros(n, dtype=bool)
    texts = []
    for i, value in enumerate(series):
        if isinstance(value, memoryview):
            value = value.tobytes()
        if isinstance(value, (str, bytes, bytearray)):
            reason = _not_record_reason(value)
        else:
            reason = f"not a claim record: {type(value).__name__}"
        if reason is None:
            texts.append(value.encode("ascii") if isinstance(value, str) else bytes(value))
            good[i] = True
        else:
            reasons[i] = reason
    if texts:
        records[good] = np.frombuffer(b"".join(texts), dtype=np.uint8).reshape(-1, BILL_SIZE)
    codes = np.where(good, np.arange(n), COLUMN_REFUSED)
    return _fields_in_place(records, codes, keep), reasons


_CLAIM_COLUMN = np.dtype(ClaimColumn)  # the library's zk_claim_column as a numpy record
assert _CLAIM_COLUMN.itemsize == ctypes.sizeof(ClaimColumn)
# The input columns of claim records, their values at the fields' offsets
# from the first record; filled in a copy for each call, all at once.
_IN_PLACE = np.zeros(len(_layout.BILL_FIELDS), dtype=_CLAIM_COLUMN)
_IN_PLACE["offset"] = _IN_PLACE["values"] = [offset for _, offset, _, _ in _layout.BILL_FIELDS]
_IN_PLACE["type"] = COLUMN_BYTES


def _fields_in_place(rows, codes, keep):
    """The library's input columns of claim records, `rows` of 123 or more
    bytes (every field but the spares, which nothing reads), each field read
    where it lies; `codes` None, or refusing rows. A numpy array of them."""
    keep += [rows, codes]
    stride = rows.strides[0]
    assert rows.strides[1] == 1 and stride >= BILL_SIZE
    columns = _IN_PLACE.copy()
    columns["values"] += rows.ctypes.data
    columns["codes"] = 0 if codes is None else codes.ctypes.data
    columns["count"] = 0 if codes is None else len(rows)
    columns["stride"] = stride
    return columns


# ---- The results as columns. ----

_RESULT_COLUMN = np.dtype(ResultColumn)  # the library's zk_result_column as a numpy record
assert _RESULT_COLUMN.itemsize == ctypes.sizeof(ResultColumn)


def _result_fields(numbers):
    """The result columns of a frame, in its order, and how the library
    gives each: (name, width, decimals, type) and, as a numpy array of
    zk_result_column, their fields but the arrays'."""
    fields = []
    for record, layout in ((RECORD_BILL, _layout.BILL_FIELDS), (RECORD_PPS, (_layout.RTC_FIELD,) + _layout.PPS_FIELDS)):
        for name, offset, width, decimals in layout:
            kind = RESULT_BYTES if numbers == "decimal" else RESULT_CODES if decimals is None else RESULT_INT64
            fields.append((record, offset, name, width, decimals, kind))
    table = np.zeros(len(fields), dtype=_RESULT_COLUMN)
    table["record"] = [f[0] for f in fields]
    table["offset"] = [f[1] for f in fields]
    table["type"] = [f[5] for f in fields]
    table["missing_unpaid"] = [f[0] == RECORD_PPS for f in fields]
    return [f[2:] for f in fields], table


_RESULT_FIELDS = {numbers: _result_fields(numbers) for numbers in ("int", "decimal")}


def _result_plan(n, numbers):
    """The result columns of a frame: (name, width, decimals, type, its
    arrays) each, in its order, and the zk_result_column array that points
    the library at those arrays. Each kind of array of all the columns is
    one allocation, a column's a part of it."""
    fields, template = _RESULT_FIELDS[numbers]
    table = template.copy()
    kinds = table["type"]
    numbers_at, codes_at = np.flatnonzero(kinds == RESULT_INT64), np.flatnonzero(kinds == RESULT_CODES)
    values = np.empty((len(numbers_at), n), dtype=np.int64)
    missing = np.empty((len(numbers_at), n), dtype=np.uint8)
    codes = np.empty((len(codes_at), n), dtype=np.int32)
    texts_at = np.flatnonzero(kinds != RESULT_INT64)
    widths = np.array([fields[k][1] for k in texts_at], dtype=np.intp)
    starts = np.concatenate(([0], np.cumsum(widths)[:-1])) * n
    texts = np.empty(int(widths.sum()) * n, dtype=np.uint8)
    rows = np.arange(len(numbers_at))
    table["values"][numbers_at] = values.ctypes.data + rows * (n * 8)
    table["missing"][numbers_at] = missing.ctypes.data + rows * n
    table["codes"][codes_at] = codes.ctypes.data + np.arange(len(codes_at)) * (n * 4)
    table["values"][texts_at] = texts.ctypes.data + starts
    arrays = [None] * len(fields)
    for k, row in zip(numbers_at, rows):
        arrays[k] = {"values": values[row], "missing": missing[row]}
    for k, start, width in zip(texts_at, starts, widths):
        arrays[k] = {"values": texts[start:start + width * n].reshape(n, width)}
    for k, row in zip(codes_at, range(len(codes_at))):
        arrays[k]["codes"] = codes[row]
    return [field + (arrays[k],) for k, field in enumerate(fields)], table


def _categorical(distinct_count, arrays, width):
    distinct = arrays["values"][:distinct_count]
    names = np.ascontiguousarray(distinct).view(f"S{width}").ravel().astype(f"U{width}").astype(object)
    return _from_codes(arrays["codes"], names)


def _from_codes(codes, names):
    """pd.Categorical.from_codes of codes that are all -1 or a category's,
    and names the library made distinct: the checks of both, which cost
    more than the column on small frames, are skipped where pandas has the
    constructors that take them as made."""
    if _SIMPLE_CATEGORICAL:
        categories = pd.Index._simple_new(np.asarray(names, dtype=object))
        dtype = pd.CategoricalDtype._from_fastpath(categories, False)
        return pd.Categorical._simple_new(codes.astype(_code_type(len(categories)), copy=False), dtype)
    return pd.Categorical.from_codes(codes, categories=pd.Index(names, dtype=object))


def _code_type(count):
    """The integer type pandas keeps the codes of `count` categories in."""
    for code_type in (np.int8, np.int16, np.int32):
        if count < np.iinfo(code_type).max:
            return code_type
    return np.int64


_SIMPLE_CATEGORICAL = all(hasattr(c, f) for c, f in ((pd.Index, "_simple_new"), (pd.CategoricalDtype, "_from_fastpath"),
                                                      (pd.Categorical, "_simple_new")))


def _decimal_cells(data, width, decimals, good):
    """One field of every row as the CSV writes it, in an object array
    (None for a refused row); each distinct text is converted once."""
    texts = data.view(f"S{width}").ravel()
    distinct, where = np.unique(texts, return_inverse=True)
    values = np.empty(len(distinct), dtype=object)
    for i, text in enumerate(distinct):
        values[i] = _field_value(text.decode("ascii"), decimals)  # no NUL for 'S' to drop: all printable
    cells = values[where]
    cells[~good] = None
    return cells


def _result_frame(planned, distinct, good, numbers):
    columns = {}
    for (name, width, decimals, kind, arrays), distinct_count in zip(planned, distinct):
        if numbers == "decimal":
            columns[name] = _decimal_cells(arrays["values"], width, decimals, good)
        elif kind == RESULT_CODES:
            columns[name] = _categorical(distinct_count, arrays, width)
        else:
            columns[scaled_name(name, decimals)] = pd.arrays.IntegerArray(arrays["values"],
                                                                          arrays["missing"].view(bool))
        if name == _layout.RTC_FIELD[0]:
            code = columns[name]
            if numbers == "decimal":
                columns[_layout.RTC_NAME_COLUMN] = np.array([_layout.RTC_NAMES.get(c, "") if c is not None else None
                                                              for c in code], dtype=object)
            else:
                columns[_layout.RTC_NAME_COLUMN] = pd.Categorical.from_codes(
                    code.codes, categories=pd.Index([_layout.RTC_NAMES.get(c, "") for c in code.categories],
                                                    dtype=object))
    return columns


def _reasons(frame, refused, named, reasons=None):
    """The rows' reasons: why the first column that refused a row did."""
    if reasons is None:
        reasons = np.full(len(refused), None, dtype=object)
    for i in np.flatnonzero(refused >= 0):
        if reasons[i] is None:
            column, form = named[refused[i]]
            reasons[i] = f"{column}: got {_describe(frame[column].iat[i])}, expected {form}"
    return reasons


def claims_of_frame(frame, pricer=None):
    """The claim records of a frame of named columns: (records as bytes of
    the good rows, the rows' reasons: None where good)."""
    from . import Pricer

    keep = []
    inputs, named = _named_inputs(frame, keep)
    n = len(frame)
    planned = []
    for _, offset, width, _ in _layout.BILL_FIELDS:
        values = np.empty((n, width), dtype=np.uint8)
        planned.append((offset, width, values, ResultColumn(record=RECORD_CLAIM, offset=offset, type=RESULT_BYTES,
                                                          values=_pointer(values))))
    with Pricer() as p:
        refused = _call_columns(p, n, inputs, [s[3] for s in planned])[0]
    records = np.tile(_FRESH, (n, 1))
    for offset, width, values, _ in planned:
        records[:, offset:offset + width] = values
    good = refused < 0
    return records[good].tobytes(), _reasons(frame, refused, named)


def _call_columns(pricer, n, inputs, outputs):
    """zk_batch_price_columns over the rows: (refused, the result columns as
    the library filled them, its reason when a claim got 97, else None).
    `inputs` and `outputs` are lists of ClaimColumn and ResultColumn (the
    outputs given back as a list), or numpy arrays of them (the outputs
    filled in place, given back)."""
    claims = _column_array(inputs, ClaimColumn, _CLAIM_COLUMN)
    results = _column_array(outputs, ResultColumn, _RESULT_COLUMN)
    refused = np.empty(n, dtype=np.int32)
    status, reason = pricer._call(_lib.zk_batch_price_columns, n, claims, len(inputs), results, len(outputs),
                                  refused.ctypes.data)
    filled = outputs if isinstance(outputs, np.ndarray) else list(results)
    return refused, filled, reason if status == STATUS_CALC_UNAVAILABLE else None


def _column_array(columns, kind, dtype):
    """A list of `kind` structures as a ctypes array, or a numpy array of
    them (of `dtype`) as a pointer to its first."""
    if isinstance(columns, np.ndarray):
        assert columns.dtype == dtype and columns.flags.c_contiguous
        return ctypes.cast(columns.ctypes.data, ctypes.POINTER(kind))
    return (kind * len(columns))(*columns)


def price_frame(claims, column, pricer, numbers):
    if numbers not in ("int", "decimal"):
        raise ValueError(f"price_frame(): numbers is 'int' or 'decimal', not {numbers!r}")
    keep = []
    if isinstance(claims, pd.DataFrame) and column not in claims.columns:
        inputs, named = _named_inputs(claims, keep)
        frame, reasons, index = claims, None, claims.index
    else:
        series = claims[column] if isinstance(claims, pd.DataFrame) else claims
        if not isinstance(series, pd.Series):
            raise TypeError(f"price_frame() takes a DataFrame or a Series, not {type(claims).__name__}")
        inputs, reasons = _record_inputs(series, keep)
        frame, named, index = None, None, series.index
    n = len(index)
    planned, table = _result_plan(n, numbers)
    refused, _, reason = _call_columns(pricer, n, inputs, table)
    if frame is not None:
        reasons = _reasons(frame, refused, named)
    good = refused < 0
    status = _STATUS[(~good).view(np.uint8)]  # two str objects shared by the rows
    columns = {"status": status, "reason": reasons}
    columns.update(_result_frame(planned, table["distinct"].tolist(), good, numbers))
    for name, values in columns.items():
        if isinstance(values, np.ndarray) and values.dtype == object:
            # Said to be of objects: pandas would look for dates in them.
            columns[name] = pd.Series(values, index=index, dtype=object, copy=False)
    priced = pd.DataFrame(columns, index=index, copy=False)  # the columns are new: no copy of them
    if numbers == "decimal":
        priced = priced.astype(object)
    if reason is not None:
        raise CalculatorUnavailable(reason, priced)
    return priced

# ---- Claim files. ----

def _text_column(rows, offset, width):
    """A text field of every row as str, in an object array."""
    return np.ascontiguousarray(rows[:, offset:offset + width]).view(f"S{width}").ravel().astype(f"U{width}") \
        .astype(object)


def read_claims(path):
    """A claim file (one 123-character record a line) as a frame of the
    claim fields by the batch CSV's column names (the spares left out),
    each a column of str: text fields as they stand; number fields as the
    batch CSV writes them, which price_frame reads back to the same digits:
    the digits with the point shown ("0000170.00"), "" for spaces, and
    anything else as it stands after an apostrophe ("'12a4567.8")."""
    with open(path, "rb") as f:
        data = f.read()
    return claims_of_lines(data, path)


def claims_of_lines(data, source, first_line=1):
    """read_claims over lines already read (bytes), from `source` (named in
    an error), the first of them line `first_line` of their file: the frame's
    index counts the file's lines from 0."""
    if data and not data.endswith(b"\n"):
        data += b"\n"
    stride = BILL_SIZE + 1
    crlf = data[BILL_SIZE:BILL_SIZE + 2] == b"\r\n"
    stride += crlf
    rows = None
    if len(data) % stride == 0:
        rows = np.frombuffer(data, dtype=np.uint8).reshape(-1, stride)
        ends = rows[:, BILL_SIZE:]
        if not (ends == np.frombuffer(b"\r\n"[-(stride - BILL_SIZE):], dtype=np.uint8)).all():
            rows = None
    if rows is None or ((rows[:, :BILL_SIZE] < 0x20) | (rows[:, :BILL_SIZE] > 0x7E)).any():
        for number, line in enumerate(data.split(b"\n")[:-1], start=first_line):
            reason = _not_record_reason(line[:-1] if line.endswith(b"\r") else line)
            if reason is not None:
                raise ClaimError(f"{source}: line {number}: {reason}")
        raise ClaimError(f"{source}: mixed line ends")  # every line a record: only the ends differ
    return pd.DataFrame(_claim_texts(rows), index=pd.RangeIndex(first_line - 1, first_line - 1 + len(rows)),
                        copy=False)


def _claim_texts(rows):
    """The fields of claim records as read_claims gives them: the library
    finds each field's distinct texts, each is made a str once, and the rows
    share them."""
    from . import Pricer

    n = len(rows)
    keep = []
    inputs = _fields_in_place(rows, None, keep)
    outputs = []
    for name, offset, width, decimals in _layout.BILL_FIELDS:
        values, codes = np.empty((n, width), dtype=np.uint8), np.empty(n, dtype=np.int32)
        keep += [values, codes]
        outputs.append(ResultColumn(record=RECORD_CLAIM, offset=offset, type=RESULT_CODES, values=_pointer(values),
                                    codes=_pointer(codes)))
    with Pricer() as p:
        _, filled, _ = _call_columns(p, n, inputs, outputs)
    columns = {}
    for (name, _, width, decimals), column, values, codes in zip(_layout.BILL_FIELDS, filled, keep[2::2],
                                                                 keep[3::2]):
        distinct = values[:column.distinct]
        texts = _text_column(distinct, 0, width) if decimals is None else _number_text(distinct, width, decimals)
        columns[name] = texts[codes] if n else np.empty(0, dtype=object)
    return columns


def _number_text(chars, width, decimals):
    """Number fields as the batch CSV cells that read back to them."""
    digits = ((chars >= _ZERO) & (chars <= _ZERO + 9)).all(axis=1)
    spaces = (chars == _SPACE).all(axis=1)
    n = len(chars)
    shown = np.full((n, width + 1), _QUOTE, dtype=np.uint8)
    shown[:, 1:] = chars
    if decimals:
        split = width - decimals
        written = np.empty((n, width + 1), dtype=np.uint8)
        written[:, :split] = chars[:, :split]
        written[:, split] = _POINT
        written[:, split + 1:] = chars[:, split:]
        shown[digits] = written[digits]
    else:
        shown[digits, :width] = chars[digits]
        shown[digits, width] = 0
    shown[spaces] = 0
    return np.ascontiguousarray(shown).view(f"S{width + 1}").ravel().astype(f"U{width + 1}").astype(object)
