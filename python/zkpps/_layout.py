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

# The named claim fields, as zkprice takes them: (name, offset, width,
# kind, decimals). Kinds: "date" (8 digits), "decimal" (a number written
# with at most its decimals), "code" (2 digits are a rural code keyed
# after spaces; otherwise as text), "text" (padded with spaces).
_BY_COLUMN = {f[0]: f for f in BILL_FIELDS}


def _named(name, column, kind):
    _, offset, width, decimals = _BY_COLUMN[column]
    return (name, offset, width, kind, decimals or 0)


NAMED_FIELDS = tuple(
    _named(*named)
    for named in (
        ("thru_date", "bill_thru_date", "date"),
        ("birth_date", "bill_birth_date", "date"),
        ("height", "bill_height", "decimal"),
        ("weight", "bill_weight", "decimal"),
        ("provider_type", "bill_provider_type", "text"),
        ("msa", "bill_msa_code", "code"),
        ("cbsa", "bill_cbsa_code", "code"),
        ("cond_code", "bill_cond_code", "text"),
        ("rev_code", "bill_rev_code", "text"),
        ("special_index", "bill_special_wage_index", "decimal"),
        ("facility_rate", "bill_facility_rate", "decimal"),
    )
)
SPECIAL_PMT_IND_OFFSET = _BY_COLUMN["bill_special_pmt_ind"][1]
DETAIL_FLAG_OFFSET = _BY_COLUMN["bill_detail_flag"][1]
