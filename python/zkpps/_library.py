"""Loading libZKDRV100 and declaring its entries.

The library is the one this package was built or installed with: its
place relative to the package is written into _paths.py by the build
(the build tree's lib/ directory, or the installed library directory).
The driver finds its calculator libraries in its private directory.
"""

import ctypes
import os

from . import _paths

LIBRARY_PATH = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), _paths.LIBRARY))

STATUS_OK = 0
STATUS_CALC_UNAVAILABLE = 1
STATUS_BAD_ARGUMENT = 2
STATUS_OUTPUT_FULL = 3
STATUS_DATA_SET_BROKEN = 4

BATCH_OUTPUT_RECORDS = 0
BATCH_OUTPUT_CSV = 1

# zk_batch_price_columns: the kinds of columns and how integers are written.
COLUMN_BYTES, COLUMN_INT64, COLUMN_FLOAT64 = 0, 1, 2
DIGITS_NUMBER, DIGITS_FULL, DIGITS_TEXT = 0, 1, 2
COLUMN_MISSING, COLUMN_REFUSED = -1, -2
RECORD_BILL, RECORD_PPS, RECORD_CLAIM = 0, 1, 2
RESULT_BYTES, RESULT_CODES, RESULT_INT64 = 0, 1, 2


class _Pricer(ctypes.Structure):
    """The opaque zk_pricer."""


class DataSetInfo(ctypes.Structure):
    """zk_data_set_info: who a data set is."""

    _fields_ = [("name", ctypes.c_char_p), ("revision", ctypes.c_char_p), ("fingerprint", ctypes.c_char_p),
                ("official", ctypes.c_int)]


class BatchCounts(ctypes.Structure):
    """zk_batch_counts: what the lines of a piece came to."""

    _fields_ = [(name, ctypes.c_ulonglong) for name in (
        "lines", "claims", "paid", "rejected", "rejected_wrong_length", "rejected_bad_byte", "paid_cents")]


class ClaimColumn(ctypes.Structure):
    """zk_claim_column: one claim field of every row."""

    _fields_ = [("offset", ctypes.c_uint), ("type", ctypes.c_int), ("values", ctypes.c_void_p),
                ("codes", ctypes.c_void_p), ("count", ctypes.c_size_t), ("missing", ctypes.c_void_p),
                ("places", ctypes.c_int), ("digits", ctypes.c_int), ("stride", ctypes.c_size_t)]


class ResultColumn(ctypes.Structure):
    """zk_result_column: one field of the priced rows."""

    _fields_ = [("record", ctypes.c_int), ("offset", ctypes.c_uint), ("type", ctypes.c_int),
                ("missing_unpaid", ctypes.c_int), ("values", ctypes.c_void_p), ("codes", ctypes.c_void_p),
                ("missing", ctypes.c_void_p), ("distinct", ctypes.c_size_t)]


def _load():
    # A CDLL (not a PyDLL): ctypes lets go of the interpreter lock for the
    # whole of every call into it, so pricers on other threads run at once.
    try:
        lib = ctypes.CDLL(LIBRARY_PATH)
    except OSError as e:
        raise ImportError(f"zkpps: cannot load the pricing library {LIBRARY_PATH}: {e}") from e
    handle = ctypes.POINTER(_Pricer)
    lib.zk_data_set.argtypes = []
    lib.zk_data_set.restype = ctypes.c_char_p
    lib.zk_pricer_new.argtypes = []
    lib.zk_pricer_new.restype = handle
    # The error text is the caller's: a c_void_p, so that it can go back to
    # zk_error_free.
    lib.zk_pricer_new_with_data_set.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p)]
    lib.zk_pricer_new_with_data_set.restype = handle
    lib.zk_error_free.argtypes = [ctypes.c_void_p]
    lib.zk_error_free.restype = None
    lib.zk_pricer_data_set.argtypes = [handle, ctypes.POINTER(DataSetInfo)]
    lib.zk_pricer_data_set.restype = ctypes.c_int
    lib.ZKDRV100_last_error.argtypes = []
    lib.ZKDRV100_last_error.restype = ctypes.c_char_p
    lib.zk_pricer_price.argtypes = [handle, ctypes.c_void_p, ctypes.c_void_p]
    lib.zk_pricer_price.restype = ctypes.c_int
    lib.zk_pricer_price_many.argtypes = [handle, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t]
    lib.zk_pricer_price_many.restype = ctypes.c_int
    lib.zk_pricer_last_error.argtypes = [handle]
    lib.zk_pricer_last_error.restype = ctypes.c_char_p
    lib.zk_pricer_free.argtypes = [handle]
    lib.zk_pricer_free.restype = None
    lib.zk_batch_price_piece.argtypes = [handle, ctypes.c_char_p, ctypes.c_size_t, ctypes.c_ulonglong, ctypes.c_int,
                                         ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_size_t),
                                         ctypes.POINTER(BatchCounts)]
    lib.zk_batch_price_piece.restype = ctypes.c_int
    lib.zk_batch_price_columns.argtypes = [handle, ctypes.c_size_t, ctypes.POINTER(ClaimColumn), ctypes.c_size_t,
                                           ctypes.POINTER(ResultColumn), ctypes.c_size_t, ctypes.c_void_p]
    lib.zk_batch_price_columns.restype = ctypes.c_int
    return lib


lib = _load()
