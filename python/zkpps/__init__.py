"""Prices dialysis-facility claims through libZKDRV100.

    import zkpps
    p = zkpps.Pricer()
    r = p.price_fields(thru_date="20100615", birth_date="19450101", height="170", weight="70",
                       provider_type="41", cbsa="01", rev_code="0821")
    r.rtc, r.rtc_name, r.paid, r.composite_rate     # "00", "CLAIM-PAID", True, Decimal("140.14")

A Pricer is a pricer handle of the library: rate records and calculator
bindings of its own. Pricers may be used from different threads at once
(the library call runs without the interpreter lock); a Pricer serves one
call at a time and makes other threads wait for it.

A Pricer prices with the library's wage-area data set (the one built in,
or the one ZKPPS_DATA_SET names), or with the set of a directory:
Pricer(data_set="path/to/set"), checked whole before the Pricer is made.
zkpps.data_set() and p.data_set say which set it is (name, revision,
fingerprint, official).

Claims are the 123-character records of the library, as str or bytes:
printable ASCII only, as in a claim file. The claim after the call and the
result record come back as str; `fields` gives every field by the column
names of the batch CSV, numbers as decimal.Decimal.
"""

import ctypes
import numbers
import os
import re
import threading
from decimal import Decimal

from . import _layout
from ._library import LIBRARY_PATH as library_path
from ._library import BATCH_OUTPUT_CSV, BATCH_OUTPUT_RECORDS, STATUS_OUTPUT_FULL, BatchCounts as _BatchCounts
from ._library import STATUS_BAD_ARGUMENT, STATUS_CALC_UNAVAILABLE, STATUS_DATA_SET_BROKEN, STATUS_OK, lib as _lib
from ._library import DataSetInfo as _DataSetInfo

__all__ = [
    "BILL_SIZE",
    "CSV_COLUMNS",
    "CalculatorUnavailable",
    "ClaimError",
    "DataSet",
    "DataSetError",
    "Error",
    "PPS_SIZE",
    "Piece",
    "Pricer",
    "Result",
    "claim_record",
    "data_set",
    "library_path",
    "field_name",
    "price_frame",
    "price_piece",
    "read_claims",
    "price_parquet",
]

BILL_SIZE = _layout.BILL_SIZE
PPS_SIZE = _layout.PPS_SIZE

# The batch CSV's columns: line, status, reason, then every field.
CSV_COLUMNS = _layout.LEAD_COLUMNS + _layout.FIELD_COLUMNS

class Error(Exception):
    """A claim that could not be priced; `reason` says why."""

    def __init__(self, reason):
        super().__init__(reason)
        self.reason = reason


class DataSetError(Error):
    """A data set that breaks a rule: `reason` names the file, the line and the rule."""


class DataSet:
    """Who a wage-area data set is: name, revision, fingerprint (64 hex
    digits), official; `title` is how every output names it."""

    __slots__ = ("name", "revision", "fingerprint", "official")

    def __init__(self, name, revision, fingerprint, official):
        self.name, self.revision, self.fingerprint, self.official = name, revision, fingerprint, official

    @property
    def short_fingerprint(self):
        return self.fingerprint[:12]

    @property
    def title(self):
        return f"{self.name} revision {self.revision} (fingerprint {self.short_fingerprint})"

    def __eq__(self, other):
        return isinstance(other, DataSet) and (self.name, self.revision, self.fingerprint, self.official) == (
            other.name, other.revision, other.fingerprint, other.official)

    def __hash__(self):
        return hash(self.fingerprint)

    def __repr__(self):
        return f"DataSet({self.title}, {'official' if self.official else 'sample'})"


def _data_set_of(handle):
    info = _DataSetInfo()
    status = _lib.zk_pricer_data_set(handle, ctypes.byref(info))
    if status == STATUS_DATA_SET_BROKEN:
        raise DataSetError(_lib.ZKDRV100_last_error().decode("latin-1"))
    return DataSet(info.name.decode("ascii"), info.revision.decode("ascii"), info.fingerprint.decode("ascii"),
                   bool(info.official))


class _DataSetLabel(str):
    """The label of the library's data set ("sample" or "official", as the
    text it always was), which called gives the whole DataSet."""

    def __call__(self):
        return _data_set_of(None)


# The library's data set: zkpps.data_set() is the DataSet; compared as a
# text it is its label, "sample" or "official" ("" when the set
# ZKPPS_DATA_SET names was refused).
data_set = _DataSetLabel(_lib.zk_data_set().decode("ascii"))


class ClaimError(Error, ValueError):
    """A claim that is not a claim record, or a named field that does not fit."""


class CalculatorUnavailable(Error):
    """The calculator of a claim's rate year could not be loaded (code 97).

    `reason` is the library's reason. `results` holds every result of the
    call (one Result for price(), all of them for price_many()), the claims
    that got 97 among them."""

    def __init__(self, reason, results):
        super().__init__(reason)
        self.results = results


# ---- Claim records. ----

_NOT_RECORD_BYTE = re.compile(rb"[^\x20-\x7e]")
_RECORD_BYTES = bytes(range(0x20, 0x7F))


def _all_record_bytes(data):
    """Whether every byte is printable ASCII (0x20 to 0x7E)."""
    return not data.translate(None, _RECORD_BYTES)


def _not_record_reason(claim):
    """Why a claim is not a claim record (str or bytes), or None."""
    if len(claim) != BILL_SIZE:
        unit = "character" if len(claim) == 1 else "characters"
        return f"wrong length: {len(claim)} {unit}, a claim record has {BILL_SIZE}"
    if isinstance(claim, str):
        if claim.isascii() and claim.isprintable():  # exactly 0x20 to 0x7E
            return None
        for i, ch in enumerate(claim):
            if not " " <= ch <= "~":
                what = f"byte 0x{ord(ch):02X}" if ord(ch) < 0x100 else f"character U+{ord(ch):04X}"
                return f"{what} at position {i + 1} cannot be in a claim record"
        return None
    if _all_record_bytes(claim):
        return None
    at = _NOT_RECORD_BYTE.search(claim).start()
    return f"byte 0x{claim[at]:02X} at position {at + 1} cannot be in a claim record"


def _record_bytes(claim):
    """The claim as the 123 bytes of a record, or ClaimError."""
    if isinstance(claim, memoryview):
        claim = claim.tobytes()
    if not isinstance(claim, (str, bytes, bytearray)):
        raise TypeError(f"a claim is a str or bytes of {BILL_SIZE} characters, not {type(claim).__name__}")
    reason = _not_record_reason(claim)
    if reason is not None:
        raise ClaimError(reason)
    return claim.encode("ascii") if isinstance(claim, str) else bytes(claim)


def _put_field(name, offset, width, kind, decimals, value, record):
    if kind == "decimal":
        if isinstance(value, bool) or not isinstance(value, (str, numbers.Real, Decimal)):
            raise TypeError(f"{name}: a number as str, int, float or Decimal, not {type(value).__name__}")
        if isinstance(value, numbers.Integral):  # numpy's integers too
            value = int(value)
        elif isinstance(value, numbers.Real):
            value = float(value)
        text = format(value, "f") if isinstance(value, Decimal) else str(value)
        whole, _, frac = text.partition(".")
        int_digits = width - decimals
        if (not whole or len(whole) > int_digits or len(frac) > decimals or not (whole + frac).isdigit()
                or not (whole + frac).isascii()):
            raise ClaimError(f"{name}: expected a number of at most {int_digits} integer digits and "
                             f"{decimals} decimals, got '{text}'")
        record[offset:offset + width] = (whole.rjust(int_digits, "0") + frac.ljust(decimals, "0")).encode("ascii")
        return
    if isinstance(value, numbers.Integral) and not isinstance(value, bool):
        value = _integer_text(name, kind, width, value)
    if not isinstance(value, str):
        raise TypeError(f"{name}: a str or int, not {type(value).__name__}")
    if kind == "date":
        if len(value) != 8 or not value.isdigit() or not value.isascii():
            raise ClaimError(f"{name}: expected 8 digits CCYYMMDD, got '{value}'")
        record[offset:offset + 8] = value.encode("ascii")
        return
    if not all(" " <= ch <= "~" for ch in value):
        raise ClaimError(f"{name}: only printable ASCII characters can be in a claim record, got {value!r}")
    if len(value) > width:
        raise ClaimError(f"{name}: at most {width} characters, got '{value}'")
    wanted = _lost_zero(kind, width, value)
    if wanted is not None:
        raise ClaimError(f"{name}: expected {wanted}, got '{value}'")
    if kind == "area" and len(value) == 2 and value.isdigit():
        value = value.rjust(width)  # a rural area: its 2-digit state code keyed after spaces
    record[offset:offset + width] = value.ljust(width).encode("ascii")


def _integer_text(name, kind, width, value):
    """An integer given for a date, a code or a text as the text it
    stands for: its decimal digits, which for a date (CCYYMMDD) and a code
    must be all of the field's (an integer keeps no leading zero)."""
    text = str(int(value))
    if kind in ("area", "code") and (value < 0 or len(text) != width):
        raise ClaimError(f"{name}: expected {code_form(kind, width)}, got {text} (an integer)")
    if kind == "date" and (value < 0 or len(text) != 8):
        raise ClaimError(f"{name}: expected 8 digits CCYYMMDD, got {text} (an integer)")
    if value < 0:
        raise ClaimError(f"{name}: expected text of at most {width} printable ASCII characters, got {text}")
    return text


def code_form(kind, width):
    """The form a code field of digits takes, as its refusals say it."""
    if kind == "area":
        return f"{width} digits, or 2 for a rural code, written with their leading zeros"
    return f"{width} digits, written with their leading zeros"


def _lost_zero(kind, width, value):
    """The form wanted when `value` is digits too few for a code field
    (a code that lost its leading zeros), else None."""
    if kind not in ("area", "code") or not (value.isdigit() and value.isascii()) or len(value) == width:
        return None
    if kind == "area" and len(value) == 2:
        return None
    return code_form(kind, width)


_CLAIM_FIELDS = {f[0]: f for f in _layout.CLAIM_FIELDS}
_SPECIAL_INDEX = "bill_special_wage_index"


def field_name(name):
    """The column name of a claim field named by its column name or its
    short alias (thru_date, cbsa...), or None."""
    name = _layout.ALIASES.get(name, name)
    return name if name in _CLAIM_FIELDS else None


def _missing(value):
    """Whether a field's value is missing: None, or a NaN."""
    return value is None or (isinstance(value, numbers.Real) and value != value)


def claim_record(*, detail=False, **fields):
    """The claim record of named fields over the fresh-claim image. Fields
    are named by the batch CSV's column names (bill_thru_date,
    bill_cbsa_code...: every claim field but the spares) or by the short
    names zkprice takes, kept as aliases: thru_date, birth_date
    ("CCYYMMDD"), height, weight (centimetres and kilograms, e.g. "170.5"
    or 70), provider_type, msa, cbsa (2 digits: a rural code), cond_code,
    rev_code, special_index, facility_rate. A special wage index also sets
    the special payment indicator unless that is given; detail=True asks
    for the detail values. Dates and codes may be given as integers too
    (20100615, 41), as price_frame takes them. Codes of digits keep their
    leading zeros: a code with too few digits (an integer 821 for "0821")
    is refused. None or NaN keeps the fresh claim's value."""
    record = bytearray(_layout.FRESH_CLAIM.encode("ascii"))
    given = {}
    for name, value in fields.items():
        column = field_name(name)
        if column is None:
            raise TypeError(f"claim_record() got an unknown claim field '{name}' "
                            f"(the fields: {', '.join(_layout.ALIASES)}, or {', '.join(_CLAIM_FIELDS)})")
        if column in given:
            raise TypeError(f"claim_record() got the field {column} twice: as '{given[column]}' and '{name}'")
        given[column] = name
        if _missing(value):
            continue
        _, offset, width, kind, decimals = _CLAIM_FIELDS[column]
        _put_field(name, offset, width, kind, decimals, value, record)
    if not _missing(fields.get(given.get(_SPECIAL_INDEX))) and _missing(fields.get(given.get("bill_special_pmt_ind"))):
        record[_layout.SPECIAL_PMT_IND_OFFSET] = ord("1")
    if detail:
        record[_layout.DETAIL_FLAG_OFFSET] = ord("T")
    return record.decode("ascii")


# ---- Results. ----

def _field_value(text, decimals):
    """A field as the batch CSV writes it: a numeric field of digits as a
    Decimal with its decimals, one of spaces as None; anything else as it
    stands."""
    if decimals is None:
        return text
    if text.isdigit() and text.isascii():
        whole = text[:len(text) - decimals].lstrip("0") or "0"
        return Decimal(whole + "." + text[len(text) - decimals:]) if decimals else Decimal(whole)
    if text.strip(" ") == "":
        return None
    return text


class Result:
    """One priced claim: `claim` (the 123 characters after the call) and
    `result` (the 108 characters of the result record)."""

    __slots__ = ("claim", "result", "_fields")

    def __init__(self, claim, result):
        self.claim = claim
        self.result = result
        self._fields = None

    @property
    def rtc(self):
        """The two-character return code."""
        return self.result[0:2]

    @property
    def rtc_name(self):
        """The return code's name ("CLAIM-PAID"), "" when it has none."""
        return _layout.RTC_NAMES.get(self.rtc, "")

    @property
    def paid(self):
        """Whether the claim was paid: a return code below "50"."""
        return self.rtc < "50"

    @property
    def composite_rate(self):
        """The payment per treatment as a Decimal; None when not paid."""
        if not self.paid:
            return None
        value = _field_value(self.result[17:26], 2)
        return value if isinstance(value, Decimal) else None

    @property
    def fields(self):
        """Every field of both records but the spares, by the batch CSV's
        column names, in its order; numbers as Decimal (None when spaces)."""
        if self._fields is None:
            f = {}
            for name, offset, width, decimals in _layout.BILL_FIELDS:
                f[name] = _field_value(self.claim[offset:offset + width], decimals)
            f[_layout.RTC_FIELD[0]] = self.rtc
            f[_layout.RTC_NAME_COLUMN] = self.rtc_name
            for name, offset, width, decimals in _layout.PPS_FIELDS:
                f[name] = _field_value(self.result[offset:offset + width], decimals)
            self._fields = f
        return dict(self._fields)

    def __repr__(self):
        rate = self.composite_rate
        return f"<zkpps.Result {self.rtc} {self.rtc_name}{' ' + str(rate) if rate is not None else ''}>"

    def __eq__(self, other):
        return isinstance(other, Result) and (self.claim, self.result) == (other.claim, other.result)

    def __hash__(self):
        return hash((self.claim, self.result))


# ---- Pricers. ----

class Pricer:
    """A pricer handle of its own. Use it from any thread; one call at a
    time (other threads wait for it). close() or a with-block releases it
    at once; otherwise it goes when the object does."""

    def __init__(self, data_set=None):
        if data_set is None:
            handle = _lib.zk_pricer_new()
            if not handle:
                _data_set_of(None)  # raises DataSetError when the library's set was refused
                raise MemoryError("zkpps: no memory for a pricer")
        else:
            error = ctypes.c_void_p()
            handle = _lib.zk_pricer_new_with_data_set(os.fsencode(data_set), ctypes.byref(error))
            if not handle:
                reason = ctypes.string_at(error.value).decode("latin-1") if error.value else "out of memory"
                _lib.zk_error_free(error)
                raise DataSetError(reason)
        self._handle = handle
        self._lock = threading.Lock()

    @property
    def data_set(self):
        """The DataSet this Pricer prices with."""
        with self._lock:
            if not self._handle:
                raise ValueError("zkpps: the Pricer is closed")
            return _data_set_of(self._handle)

    def close(self):
        """Releases the handle; the Pricer cannot be used afterwards."""
        with self._lock:
            handle, self._handle = self._handle, None
            if handle:
                _lib.zk_pricer_free(handle)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self, _free=_lib.zk_pricer_free):  # bound now: module globals go first at exit
        handle = getattr(self, "_handle", None)
        if handle:
            self._handle = None
            _free(handle)

    def _call(self, entry, *args):
        with self._lock:
            if not self._handle:
                raise ValueError("zkpps: the Pricer is closed")
            status = entry(self._handle, *args)
            reason = _lib.zk_pricer_last_error(self._handle) if status != STATUS_OK else b""
        if status == STATUS_BAD_ARGUMENT:  # never from the buffers made here
            raise Error("zkpps: the library refused the call's arguments")
        return status, reason.decode("latin-1")

    def price(self, claim):
        """Prices one claim record (str or bytes of 123 characters)."""
        bill = ctypes.create_string_buffer(_record_bytes(claim), BILL_SIZE)
        pps = ctypes.create_string_buffer(PPS_SIZE)
        status, reason = self._call(_lib.zk_pricer_price, bill, pps)
        result = Result(bill.raw.decode("latin-1"), pps.raw.decode("latin-1"))
        if status == STATUS_CALC_UNAVAILABLE:
            raise CalculatorUnavailable(reason, [result])
        return result

    def price_fields(self, *, detail=False, **fields):
        """Prices the claim of named fields (see claim_record)."""
        return self.price(claim_record(detail=detail, **fields))

    def price_buffer(self, claims):
        """Prices the claims of one contiguous buffer (bytes-like, 123
        bytes a claim, every byte printable ASCII) in one library call.
        Returns (claims after the call, result records) as bytes, the
        results 108 bytes a claim. CalculatorUnavailable carries the pair
        as `results`."""
        bills = bytearray(claims)
        if len(bills) % BILL_SIZE:
            raise ClaimError(f"a buffer of claims holds a multiple of {BILL_SIZE} bytes, not {len(bills)}")
        if not _all_record_bytes(bills):
            at = _NOT_RECORD_BYTE.search(bills).start()
            raise ClaimError(f"claim {at // BILL_SIZE + 1}: byte 0x{bills[at]:02X} at position "
                             f"{at % BILL_SIZE + 1} cannot be in a claim record")
        count = len(bills) // BILL_SIZE
        results = bytearray(count * PPS_SIZE)
        if count:
            status, reason = self._call(_lib.zk_pricer_price_many, (ctypes.c_char * len(bills)).from_buffer(bills),
                                        (ctypes.c_char * len(results)).from_buffer(results), count)
        else:
            status, reason = STATUS_OK, ""
        pair = (bytes(bills), bytes(results))
        if status == STATUS_CALC_UNAVAILABLE:
            raise CalculatorUnavailable(reason, pair)
        return pair

    def price_many(self, records):
        """Prices many claims in one library call: an iterable of claim
        records (str or bytes), or one bytes-like buffer of records back to
        back. Returns a list of Result in their order."""
        if isinstance(records, (bytes, bytearray, memoryview)):
            buffer = records
        else:
            parts = []
            for i, record in enumerate(records):
                try:
                    parts.append(_record_bytes(record))
                except ClaimError as e:
                    raise ClaimError(f"claim {i + 1}: {e.reason}") from None
            buffer = b"".join(parts)
        try:
            bills, results = self.price_buffer(buffer)
        except CalculatorUnavailable as e:
            e.results = _results(*e.results)
            raise
        return _results(bills, results)


    def price_piece(self, lines, first_line=1, output="records"):
        """Prices a piece of a claim file as the batch mode does, in one
        library call: `lines` (bytes-like or str) are whole lines cut at a
        line end, the first of them line `first_line` of the whole file.
        Returns a Piece: the output lines of `output` ("records" or "csv",
        no header line) as bytes -- those ZKMGR100 --batch --output OUTPUT
        --first-line FIRST_LINE gives for the piece -- and the counts."""
        if isinstance(lines, str):
            lines = lines.encode("latin-1")
        out = bytearray()
        size, counts = self.price_piece_into(bytes(lines), first_line, output, out)
        del out[size:]
        return Piece(bytes(out), counts)

    def price_piece_into(self, lines, first_line, output, out, start=0, end=None):
        """Pricer.price_piece of lines[start:end] (`lines` is bytes or a
        bytearray; the range is priced where it lies, not copied) with the
        output written into the bytearray `out`, which is made larger when
        the output needs more (never smaller, so that one buffer serves
        piece after piece without allocating). Returns (the bytes of output at the start of
        `out`, the counts)."""
        kind = _PIECE_OUTPUTS.get(output)
        if kind is None:
            raise ValueError(f"zkpps: output is 'records' or 'csv', not {output!r}")
        if not isinstance(first_line, int) or first_line < 1:
            raise ValueError(f"zkpps: first_line is a line number from 1, not {first_line!r}")
        end = len(lines) if end is None else end
        if not isinstance(lines, (bytes, bytearray)) or not 0 <= start <= end <= len(lines):
            raise ValueError("zkpps: lines is bytes or a bytearray, and start and end lie within it")
        if isinstance(lines, bytes):
            base = ctypes.cast(ctypes.c_char_p(lines), ctypes.c_void_p).value
        else:  # the bytearray is held (it cannot be resized) while `held` lives
            held = (ctypes.c_char * len(lines)).from_buffer(lines) if lines else None
            base = ctypes.addressof(held) if held is not None else 0
        at = ctypes.cast(base + start, ctypes.c_char_p)
        # Most lines are claims, which take 232 bytes as records and about
        # 400 as CSV for 124 in; the library says what a larger output takes.
        guess = _PIECE_OUTPUT_RATIO[output] * (end - start) + 4096
        if len(out) < guess:
            out.extend(bytes(guess - len(out)))
        size = ctypes.c_size_t(0)
        counts = _BatchCounts()
        for _ in range(2):
            window = (ctypes.c_char * len(out)).from_buffer(out)
            status, _ = self._call(_lib.zk_batch_price_piece, at, end - start, first_line, kind, window,
                                   len(out), ctypes.byref(size), ctypes.byref(counts))
            del window  # lets `out` grow
            if status != STATUS_OUTPUT_FULL:
                break
            out.extend(bytes(size.value - len(out)))
        return size.value, {name: getattr(counts, name) for name, _ in _BatchCounts._fields_}


_PIECE_OUTPUTS = {"records": BATCH_OUTPUT_RECORDS, "csv": BATCH_OUTPUT_CSV}
_PIECE_OUTPUT_RATIO = {"records": 2, "csv": 4}


class Piece:
    """A piece of a claim file priced: `output` (bytes, one line per input
    line) and `counts`, a dict of lines, claims, paid, rejected,
    rejected_wrong_length, rejected_bad_byte and paid_cents (the sum of the
    paid claims' payments in cents)."""

    __slots__ = ("output", "counts")

    def __init__(self, output, counts):
        self.output = output
        self.counts = counts

    def __repr__(self):
        return f"Piece({len(self.output)} bytes, {self.counts})"


def price_piece(lines, first_line=1, output="records", pricer=None):
    """Pricer.price_piece through `pricer`, or a new Pricer."""
    if pricer is not None:
        return pricer.price_piece(lines, first_line, output)
    with Pricer() as p:
        return p.price_piece(lines, first_line, output)


def _results(bills, results):
    claims = bills.decode("latin-1")
    pps = results.decode("latin-1")
    return [Result(claims[i * BILL_SIZE:(i + 1) * BILL_SIZE], pps[i * PPS_SIZE:(i + 1) * PPS_SIZE])
            for i in range(len(bills) // BILL_SIZE)]


def price_frame(claims, column="claim", pricer=None, numbers="int"):
    """Prices a pandas DataFrame of claims into a DataFrame of the batch
    CSV's columns but `line`, with the input's index: `status` ("priced" or
    "rejected"), the `reason` of a rejected row, then every field. Needs
    pandas; the claims are priced in one library call.

    The claims are either a DataFrame of named claim columns (the batch
    CSV's names, or claim_record's aliases; any order; a column left out,
    or a missing value, keeps the fresh claim's value), or the `column` of
    claim records of a DataFrame, or a Series of records. A value that
    cannot be its field rejects its row, the reason naming the column, the
    value and the form wanted.

    numbers="int": a number field is a nullable integer column (Int64) of
    its value times 10**decimals, the factor in the name
    (pps_composite_rate_x100: cents); a field that is not digits, and the
    result record's numbers of a claim that was not paid, are missing.
    numbers="decimal": the batch CSV's cells (object columns of str,
    Decimal and None) under its own names."""
    from ._frame import price_frame as impl

    return impl(claims, column, pricer if pricer is not None else Pricer(), numbers)


def read_claims(path):
    """A claim file (123-character records, one a line) as a DataFrame of
    named claim columns that price_frame prices to the same records; see
    _frame.read_claims. Needs pandas."""
    from ._frame import read_claims as impl

    return impl(path)


def price_parquet(source, target, column="claim", batch_rows=65536, pricer=None):
    """Prices the claims of a Parquet file into another; see
    zkpps.parquet.price_parquet. Needs pyarrow."""
    from .parquet import price_parquet as impl

    return impl(source, target, column, batch_rows, pricer)
