"""Claims in pandas: priced into DataFrames of the batch CSV's columns (but
`line`: the input's index stands for it), and claim files read into
frames of named columns.

A frame of named columns is turned into claim records column by column
with numpy (fixed-width byte arrays, digits made arithmetically), priced in
one library call, and the results are read back column by column from the
result bytes: no Python loop runs a row at a time, but over the rows that
are refused, to say why.
"""

from decimal import Decimal

import numpy as np
import pandas as pd

from . import _layout
from . import (BILL_SIZE, PPS_SIZE, CalculatorUnavailable, ClaimError, _field_value, _not_record_reason,
               code_form, field_name)

_POW10 = 10 ** np.arange(19, dtype=np.int64)
_SPACE, _ZERO, _POINT, _QUOTE = 0x20, 0x30, 0x2E, 0x27
_CLAIM_FIELDS = {f[0]: f for f in _layout.CLAIM_FIELDS}
_FRESH = np.frombuffer(_layout.FRESH_CLAIM.encode("ascii"), dtype=np.uint8)
_SPECIAL_INDEX, _SPECIAL_IND = "bill_special_wage_index", "bill_special_pmt_ind"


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


def _right_digits(values, width):
    """Non-negative integers (below 10**width) as `width` ASCII digits each."""
    return ((values[:, None] // _POW10[width - 1::-1]) % 10 + _ZERO).astype(np.uint8)


def _digit_count(values):
    return (values[:, None] >= _POW10[1:]).sum(axis=1) + 1


# ---- Each kind of column into the bytes of its field. ----
# Every encoder returns (bytes: uint8 rows of the field's width, bad: a mask
# of the rows whose value cannot be the field).

def _from_integers(values, kind, width, decimals, scaled):
    n = len(values)
    if kind == "decimal":
        top = int(_POW10[width]) // (1 if scaled else int(_POW10[decimals]))
        bad = (values < 0) | (values >= top)
        fine = np.where(bad, 0, values) * (1 if scaled else _POW10[decimals])
        return _right_digits(fine, width), bad
    if kind == "date":
        bad = (values < 10_000_000) | (values > 99_999_999)
        return _right_digits(np.where(bad, 0, values), 8), bad
    # Codes and text: the integer's decimal digits, left in the field.
    bad = (values < 0) | (values >= _POW10[min(width, 18)])
    fine = np.where(bad, 0, values)
    count = _digit_count(fine)
    if kind in ("area", "code"):
        # Its full width of digits: an integer of fewer lost its leading
        # zeros, and one of 2 is no rural code ("40" is; 40 may be 0040).
        bad |= count != width
        return _right_digits(fine, width), bad
    index = np.arange(width) + (width - count)[:, None]  # left-justified, spaces after
    out = np.take_along_axis(_right_digits(fine, width), np.minimum(index, width - 1), axis=1)
    out[index >= width] = _SPACE
    return out, bad.reshape(n)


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


def _distinct_integers(values, kind, width, decimals, scaled):
    """_from_integers, each distinct value worked out once."""
    codes, distinct = pd.factorize(values)
    data, bad = _from_integers(distinct, kind, width, decimals, scaled)
    return data[codes], bad[codes]


def _encode(series, kind, width, decimals, scaled):
    """A column into its field: (bytes, missing, bad)."""
    missing = series.isna().to_numpy(dtype=bool) if series.dtype != object else None
    dtype = series.dtype
    if pd.api.types.is_bool_dtype(dtype):
        return np.zeros((len(series), width), dtype=np.uint8), missing, ~missing
    if pd.api.types.is_datetime64_any_dtype(dtype):
        if kind != "date":
            return np.zeros((len(series), width), dtype=np.uint8), missing, ~missing
        series = series.dt.strftime("%Y%m%d").astype(object)
        dtype = series.dtype
    if pd.api.types.is_integer_dtype(dtype):
        data, bad = _distinct_integers(series.to_numpy(dtype=np.int64, na_value=0), kind, width, decimals, scaled)
        return data, missing, bad & ~missing
    if pd.api.types.is_float_dtype(dtype):
        values = series.to_numpy(dtype=float, na_value=np.nan)
        places = decimals if kind == "decimal" and not scaled else 0
        whole, bad = _float_scaled(values, places)
        data, bad_field = _distinct_integers(whole, kind, width, decimals, True if kind == "decimal" else scaled)
        return data, missing, (bad | bad_field) & ~missing
    if isinstance(dtype, pd.CategoricalDtype):
        codes, distinct = series.cat.codes.to_numpy(), series.cat.categories.to_numpy(dtype=object)
    else:
        codes, distinct = pd.factorize(series.to_numpy(dtype=object))
        distinct = np.asarray(distinct, dtype=object)
    if pd.api.types.infer_dtype(distinct, skipna=False) in ("string", "empty"):
        # Text alone: each distinct text is read once.
        data, bad = _from_values(distinct, kind, width, decimals, scaled)
        missing = codes < 0
        return data[codes], missing, bad[codes] & ~missing
    missing = series.isna().to_numpy(dtype=bool)
    # Values of mixed types (never merged as equal: 1, 1.0 and True differ).
    values = series.to_numpy(dtype=object)
    data = np.zeros((len(values), width), dtype=np.uint8)
    bad = np.zeros(len(values), dtype=bool)
    present = ~missing
    data[present], bad[present] = _from_values(values[present], kind, width, decimals, scaled)
    return data, missing, bad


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


def claims_of_frame(frame):
    """The claim records of a frame of named columns: (records as bytes of
    the good rows, the rows' reasons: None where good)."""
    n = len(frame)
    records = np.tile(_FRESH, (n, 1))
    reasons = np.full(n, None, dtype=object)
    index_given = np.zeros(n, dtype=bool)
    indicator_given = np.zeros(n, dtype=bool)
    for column, ((name, offset, width, kind, decimals), scaled) in _input_columns(frame).items():
        series = frame[column]
        data, missing, bad = _encode(series, kind, width, decimals, scaled)
        put = ~missing & ~bad
        np.copyto(records[:, offset:offset + width], data, where=put[:, None])
        if name == _SPECIAL_INDEX:
            index_given = put
        elif name == _SPECIAL_IND:
            indicator_given = ~missing
        form = _form(kind, width, decimals) + (f", times {10 ** decimals} as an integer" if scaled else "")
        if bad.any():
            for i in np.flatnonzero(bad & (reasons == None)):  # noqa: E711 (elementwise)
                reasons[i] = f"{column}: got {_describe(series.iat[i])}, expected {form}"
    records[index_given & ~indicator_given, _layout.SPECIAL_PMT_IND_OFFSET] = ord("1")
    good = reasons == None  # noqa: E711
    return (records if good.all() else records[good]).tobytes(), reasons


# ---- Results back into columns. ----

def _text_column(rows, offset, width):
    """A text field of every row as str, in an object array."""
    return np.ascontiguousarray(rows[:, offset:offset + width]).view(f"S{width}").ravel().astype(f"U{width}") \
        .astype(object)


def _text_categories(rows, fields, good):
    """Text fields (up to 8 characters) of every row as Categoricals of
    their str, missing where not good: each distinct text made a str once."""
    assert all(f[2] <= 8 for f in fields)
    lanes = _gathered(rows, fields, 8, 0).view(np.uint64)
    out = []
    for k, (_, _, width, _) in enumerate(fields):
        codes, distinct = pd.factorize(lanes[:, k])
        names = distinct.astype(np.uint64).view(np.uint8).reshape(-1, 8)
        categories = _text_column(names, 8 - width, width)
        out.append(pd.Categorical.from_codes(_placed(codes, good, -1), categories=pd.Index(categories, dtype=object)))
    return out


def _gathered(rows, fields, lane, pad):
    """The fields of every row, each right-aligned in `lane` bytes after
    `pad` bytes, in one gather over the records: (rows, fields * lane)."""
    size = rows.shape[1]
    index = []
    for _, offset, width, _ in fields:
        index += [size] * (lane - width) + list(range(offset, offset + width))
    padded = np.empty((len(rows), size + 1), dtype=np.uint8)
    padded[:, :size] = rows
    padded[:, size] = pad
    return np.ascontiguousarray(np.take(padded, np.array(index), axis=1))


def _number_columns(rows, fields):
    """Number fields of every row as integers of their digits, and where a
    field is not digits: two (rows, fields) arrays."""
    values = np.empty((len(rows), len(fields)), dtype=np.int64)
    not_digits = np.empty((len(rows), len(fields)), dtype=bool)
    for k, (_, offset, width, _) in enumerate(fields):
        digits = rows[:, offset:offset + width] - np.uint8(_ZERO)  # wraps: a byte below '0' comes out above 9
        not_digits[:, k] = (digits > 9).any(axis=1)
        values[:, k] = digits @ _POW10[width - 1::-1]
    return values, not_digits


def _placed(values, good, fill):
    """Values of the good rows in place among all rows, `fill` elsewhere."""
    if good.all():
        return values
    full = np.full(len(good), fill, dtype=values.dtype)
    full[good] = values
    return full


def _numeric_frame(bills, results, good):
    b = np.frombuffer(bills, dtype=np.uint8).reshape(-1, BILL_SIZE)
    p = np.frombuffer(results, dtype=np.uint8).reshape(-1, PPS_SIZE)
    rtc = p[:, 0:2].astype(np.int64) - _ZERO
    unpaid = ((rtc < 0) | (rtc > 9)).any(axis=1) | (rtc[:, 0] * 10 + rtc[:, 1] >= 50)
    columns = {}

    def put(rows, fields, blank):
        text = [f for f in fields if f[3] is None]
        numbers = [f for f in fields if f[3] is not None]
        for f, column in zip(text, _text_categories(rows, text, good)):
            columns[f[0]] = column
        values, absent = _number_columns(rows, numbers)
        for k, (name, _, _, decimals) in enumerate(numbers):
            mask = _placed(absent[:, k] | blank, good, True)
            columns[scaled_name(name, decimals)] = pd.arrays.IntegerArray(_placed(values[:, k], good, 0), mask)

    put(b, _layout.BILL_FIELDS, np.zeros(len(b), dtype=bool))
    (code,) = _text_categories(p, [_layout.RTC_FIELD], good)
    columns[_layout.RTC_FIELD[0]] = code
    columns[_layout.RTC_NAME_COLUMN] = pd.Categorical.from_codes(
        code.codes, categories=pd.Index([_layout.RTC_NAMES.get(c, "") for c in code.categories], dtype=object))
    put(p, _layout.PPS_FIELDS, unpaid)
    order = [scaled_name(f[0], f[3]) for f in _layout.BILL_FIELDS] + [_layout.RTC_FIELD[0], _layout.RTC_NAME_COLUMN] \
        + [scaled_name(f[0], f[3]) for f in _layout.PPS_FIELDS]
    columns = {name: columns[name] for name in order}
    return columns


def _column(records, size, offset, width, decimals):
    """One field of every record (bytes, `size` a record), as the CSV
    writes it, in an object array; each distinct text is converted once."""
    rows = np.frombuffer(records, dtype=np.uint8).reshape(-1, size)
    texts = np.ascontiguousarray(rows[:, offset:offset + width]).view(f"S{width}").ravel()
    distinct, where = np.unique(texts, return_inverse=True)
    values = np.empty(len(distinct), dtype=object)
    for i, text in enumerate(distinct):
        values[i] = _field_value(text.decode("ascii"), decimals)  # no NUL for 'S' to drop: all printable
    return values[where]


def _decimal_frame(bills, results, good):
    priced = {}
    for name, offset, width, decimals in _layout.BILL_FIELDS:
        priced[name] = _column(bills, BILL_SIZE, offset, width, decimals)
    rtc = _column(results, PPS_SIZE, 0, 2, None)
    priced[_layout.RTC_FIELD[0]] = rtc
    priced[_layout.RTC_NAME_COLUMN] = np.array([_layout.RTC_NAMES.get(code, "") for code in rtc], dtype=object)
    for name, offset, width, decimals in _layout.PPS_FIELDS:
        priced[name] = _column(results, PPS_SIZE, offset, width, decimals)
    return {name: _placed(priced[name], good, None) for name in _layout.FIELD_COLUMNS}


def _records_of_column(series):
    reasons = []
    good = []
    for value in series:
        if isinstance(value, memoryview):
            value = value.tobytes()
        if isinstance(value, (str, bytes, bytearray)):
            reason = _not_record_reason(value)
        else:
            reason = f"not a claim record: {type(value).__name__}"
        reasons.append(reason)
        if reason is None:
            good.append(value.encode("ascii") if isinstance(value, str) else bytes(value))
    return b"".join(good), np.array(reasons, dtype=object)


def price_frame(claims, column, pricer, numbers):
    if numbers not in ("int", "decimal"):
        raise ValueError(f"price_frame(): numbers is 'int' or 'decimal', not {numbers!r}")
    if isinstance(claims, pd.DataFrame) and column not in claims.columns:
        records, reasons = claims_of_frame(claims)
        index = claims.index
    else:
        series = claims[column] if isinstance(claims, pd.DataFrame) else claims
        if not isinstance(series, pd.Series):
            raise TypeError(f"price_frame() takes a DataFrame or a Series, not {type(claims).__name__}")
        records, reasons = _records_of_column(series)
        index = series.index
    good = reasons == None  # noqa: E711

    error = None
    try:
        bills, results = pricer.price_buffer(records)
    except CalculatorUnavailable as e:
        error = e
        bills, results = e.results

    fields = (_numeric_frame if numbers == "int" else _decimal_frame)(bills, results, good)
    columns = {"status": np.where(good, "priced", "rejected").astype(object), "reason": reasons}
    columns.update(fields)
    frame = pd.DataFrame(columns, index=index)
    if numbers == "decimal":
        frame = frame.astype(object)
    if error is not None:
        error.results = frame
        raise error
    return frame


# ---- Claim files. ----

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
    rows = rows[:, :BILL_SIZE]
    columns = {}
    for name, offset, width, decimals in _layout.BILL_FIELDS:
        if decimals is None:
            columns[name] = _text_column(rows, offset, width)
        else:
            columns[name] = _number_text(rows[:, offset:offset + width], width, decimals)
    return pd.DataFrame(columns, index=pd.RangeIndex(first_line - 1, first_line - 1 + len(rows)))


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
