"""The record layouts, the batch CSV's columns and the named claim fields.

The fields, the return codes' names and the fresh-claim image come from
the program's own tables (pricing/field_catalogue.h, return_codes.h),
written into _catalogue.py by the build; nothing here lists a field.
"""

from . import _catalogue

BILL_SIZE = _catalogue.BILL_SIZE
PPS_SIZE = _catalogue.PPS_SIZE

# (column name, offset, width, decimals): decimals None for a text field.
BILL_FIELDS = _catalogue.BILL_FIELDS
# The return code, whose name follows it in the CSV, then the other fields.
RTC_FIELD = _catalogue.PPS_FIELDS[0]
PPS_FIELDS = _catalogue.PPS_FIELDS[1:]
assert RTC_FIELD[0] == "pps_rtc"
RTC_NAME_COLUMN = "pps_rtc_name"

# The columns of the batch CSV before the record fields.
LEAD_COLUMNS = ("line", "status", "reason")

# Every field column, in the CSV's order.
FIELD_COLUMNS = (
    tuple(f[0] for f in BILL_FIELDS) + (RTC_FIELD[0], RTC_NAME_COLUMN) + tuple(f[0] for f in PPS_FIELDS)
)

# The return codes the system defines and their names ("" where the code
# has none: the manager's own codes).
RTC_NAMES = _catalogue.RTC_NAMES

# The fresh-claim image: what a named claim starts from.
FRESH_CLAIM = _catalogue.FRESH_CLAIM

# The named claim fields: (name, offset, width, kind, decimals), every
# field of the claim record but the spares, by the batch CSV's column
# names. Kinds: "date" (8 digits), "decimal" (a number written with at most
# its decimals), "area" (an area code: its full width of digits, or 2
# digits, a rural code keyed after spaces), "code" (a code of digits: all
# of its width, its leading zeros kept), "text" (padded with spaces).
_BY_COLUMN = {f[0]: f for f in BILL_FIELDS}
_KINDS = {
    "bill_thru_date": "date", "bill_birth_date": "date",
    "bill_msa_code": "area", "bill_cbsa_code": "area",
    "bill_cond_code": "code", "bill_rev_code": "code", "bill_provider_type": "code",
}


def _named(name, offset, width, decimals):
    kind = "decimal" if decimals is not None else _KINDS.get(name, "text")
    return (name, offset, width, kind, decimals or 0)


CLAIM_FIELDS = tuple(_named(*f) for f in BILL_FIELDS)

# The short names zkprice takes, kept as aliases of the column names.
ALIASES = {
    "thru_date": "bill_thru_date",
    "birth_date": "bill_birth_date",
    "height": "bill_height",
    "weight": "bill_weight",
    "provider_type": "bill_provider_type",
    "msa": "bill_msa_code",
    "cbsa": "bill_cbsa_code",
    "cond_code": "bill_cond_code",
    "rev_code": "bill_rev_code",
    "special_index": "bill_special_wage_index",
    "facility_rate": "bill_facility_rate",
}
_BY_NAME = {f[0]: f for f in CLAIM_FIELDS}
# The short names as fields of their own names (the form claim_record used
# to list them in).
NAMED_FIELDS = tuple((alias,) + _BY_NAME[column][1:] for alias, column in ALIASES.items())
SPECIAL_PMT_IND_OFFSET = _BY_COLUMN["bill_special_pmt_ind"][1]
DETAIL_FLAG_OFFSET = _BY_COLUMN["bill_detail_flag"][1]
