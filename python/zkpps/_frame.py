"""Claims in a pandas column priced into a DataFrame of the batch CSV's
columns (but `line`: the input's index stands for it)."""

import numpy as np
import pandas as pd

from . import _layout
from . import BILL_SIZE, PPS_SIZE, CalculatorUnavailable, _field_value, _not_record_reason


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


def price_frame(claims, column, pricer):
    series = claims[column] if isinstance(claims, pd.DataFrame) else claims
    if not isinstance(series, pd.Series):
        raise TypeError(f"price_frame() takes a DataFrame or a Series, not {type(claims).__name__}")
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

    error = None
    try:
        bills, results = pricer.price_buffer(b"".join(good))
    except CalculatorUnavailable as e:
        error = e
        bills, results = e.results

    priced = {}
    for name, offset, width, decimals in _layout.BILL_FIELDS:
        priced[name] = _column(bills, BILL_SIZE, offset, width, decimals)
    rtc = _column(results, PPS_SIZE, 0, 2, None)
    priced[_layout.RTC_FIELD[0]] = rtc
    priced[_layout.RTC_NAME_COLUMN] = np.array([_layout.RTC_NAMES.get(code, "") for code in rtc], dtype=object)
    for name, offset, width, decimals in _layout.PPS_FIELDS:
        priced[name] = _column(results, PPS_SIZE, offset, width, decimals)

    # Rejected rows in their places, with empty fields.
    places = np.array([reason is None for reason in reasons], dtype=bool)
    columns = {"status": np.where(places, "priced", "rejected").astype(object),
               "reason": np.array(reasons, dtype=object)}
    for name in _layout.FIELD_COLUMNS:
        if len(good) == len(reasons):
            columns[name] = priced[name]
        else:
            full = np.full(len(reasons), None, dtype=object)
            full[places] = priced[name]
            columns[name] = full
    frame = pd.DataFrame({name: columns[name] for name in ("status", "reason") + _layout.FIELD_COLUMNS},
                         index=series.index, dtype=object)
    if error is not None:
        error.results = frame
        raise error
    return frame
