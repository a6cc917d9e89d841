"""Claims in a pandas column priced into a DataFrame of the batch CSV's
columns (but `line`: the input's index stands for it)."""

import pandas as pd

from . import _layout
from . import BILL_SIZE, PPS_SIZE, CalculatorUnavailable, _field_value, _not_record_reason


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
    bills = bills.decode("ascii")
    results = results.decode("ascii")

    columns = {name: [] for name in ("status", "reason") + _layout.FIELD_COLUMNS}
    none_fields = [None] * len(_layout.FIELD_COLUMNS)
    k = 0
    for reason in reasons:
        if reason is not None:
            columns["status"].append("rejected")
            columns["reason"].append(reason)
            for name, value in zip(_layout.FIELD_COLUMNS, none_fields):
                columns[name].append(value)
            continue
        bill = bills[k * BILL_SIZE:(k + 1) * BILL_SIZE]
        pps = results[k * PPS_SIZE:(k + 1) * PPS_SIZE]
        k += 1
        columns["status"].append("priced")
        columns["reason"].append(None)
        for name, offset, width, decimals in _layout.BILL_FIELDS:
            columns[name].append(_field_value(bill[offset:offset + width], decimals))
        rtc = pps[0:2]
        columns[_layout.RTC_FIELD[0]].append(rtc)
        columns[_layout.RTC_NAME_COLUMN].append(_layout.RTC_NAMES.get(rtc, ""))
        for name, offset, width, decimals in _layout.PPS_FIELDS:
            columns[name].append(_field_value(pps[offset:offset + width], decimals))
    frame = pd.DataFrame(columns, index=series.index, dtype=object)
    if error is not None:
        error.results = frame
        raise error
    return frame
