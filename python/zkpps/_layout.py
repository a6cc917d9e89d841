"""The record layouts, the batch CSV's columns and the named claim fields.

The offsets and widths are those of include/zkpps.h; the column names,
their order and the decimals are those of the batch CSV output
(batch/machine_output.cc). The tests check both against their sources.
"""

BILL_SIZE = 123
PPS_SIZE = 108

# (column name, offset, width, decimals): decimals None for a text field.
BILL_FIELDS = (
    ("bill_cond_code", 0, 2, None),
    ("bill_rev_code", 2, 4, None),
    ("bill_height", 6, 9, 2),
    ("bill_weight", 15, 9, 2),
    ("bill_thru_date", 24, 8, None),
    ("bill_birth_date", 32, 8, None),
    ("bill_detail_drug_factor", 40, 5, 4),
    ("bill_detail_msa_amount", 45, 6, 2),
    ("bill_detail_cbsa_amount", 51, 6, 2),
    ("bill_msa_code", 76, 4, None),
    ("bill_cbsa_code", 80, 5, None),
    ("bill_special_pmt_ind", 85, 1, None),
    ("bill_provider_type", 86, 2, None),
    ("bill_special_wage_index", 88, 6, 4),
    ("bill_facility_rate", 94, 9, 2),
    ("bill_detail_base_rate", 103, 6, 2),
    ("bill_detail_hemo_capd", 109, 8, None),
    ("bill_detail_age", 117, 3, 0),
    ("bill_detail_flag", 122, 1, None),
)
RTC_FIELD = ("pps_rtc", 0, 2, None)
RTC_NAME_COLUMN = "pps_rtc_name"
PPS_FIELDS = (
    ("pps_msa_code", 2, 4, None),
    ("pps_cbsa_code", 6, 5, None),
    ("pps_wage_adj_rate", 11, 6, 2),
    ("pps_composite_rate", 17, 9, 2),
    ("pps_calc_version", 26, 5, None),
    ("pps_cond_code", 31, 2, None),
    ("pps_rev_code", 33, 4, None),
    ("pps_detail_msa_rate", 37, 6, 2),
    ("pps_detail_wage_index", 43, 6, 4),
    ("pps_detail_labor_share", 49, 6, 5),
    ("pps_labor_share", 57, 6, 5),
    ("pps_nonlabor_share", 63, 6, 5),
    ("pps_age_factor", 69, 4, 3),
    ("pps_bsa_factor", 73, 5, 4),
    ("pps_bmi_factor", 78, 5, 4),
    ("pps_budget_neutrality", 83, 5, 4),
    ("pps_detail_msa_share", 102, 3, 2),
    ("pps_detail_cbsa_share", 105, 3, 2),
)

# The columns of the batch CSV before the record fields.
LEAD_COLUMNS = ("line", "status", "reason")

# Every field column, in the CSV's order.
FIELD_COLUMNS = (
    tuple(f[0] for f in BILL_FIELDS) + (RTC_FIELD[0], RTC_NAME_COLUMN) + tuple(f[0] for f in PPS_FIELDS)
)

# The return codes the system defines and their names ("" where the code
# has none: the manager's own codes).
RTC_NAMES = {
    "00": "CLAIM-PAID",
    "01": "RATE-ON-BILL",
    "50": "FACILITY-RATE-PROB",
    "52": "PROVIDER-TYPE-PROB",
    "53": "SPECIAL-PMT-PROB",
    "54": "BIRTH-PROB",
    "55": "WEIGHT-PROB",
    "56": "HEIGHT-PROB",
    "57": "REV-CENTER-PROB",
    "58": "COND-CODE-PROB",
    "60": "MSA-CBSA-PROB",
    "61": "CBSA-TABLE-PROB",
    "62": "CBSA-YEAR-PROB",
    "71": "EXCEED-HEIGHT-PROB",
    "72": "EXCEED-WEIGHT-PROB",
    "74": "",
    "75": "",
    "76": "",
    "90": "",
    "91": "",
    "92": "",
    "97": "CALC-UNAVAILABLE",
    "98": "THRU-DATE-PROB",
    "99": "",
}

# The fresh-claim image: what a named claim starts from.
FRESH_CLAIM = " " * 6 + "0" * 34 + " " * 48 + "0" * 15 + " " * 20

# The named claim fields, as zkprice takes them: (name, offset, width,
# kind, decimals). Kinds: "date" (8 digits), "decimal" (a number written
# with at most its decimals), "code" (2 digits are a rural code keyed
# after spaces; otherwise as text), "text" (padded with spaces).
NAMED_FIELDS = (
    ("thru_date", 24, 8, "date", 0),
    ("birth_date", 32, 8, "date", 0),
    ("height", 6, 9, "decimal", 2),
    ("weight", 15, 9, "decimal", 2),
    ("provider_type", 86, 2, "text", 0),
    ("msa", 76, 4, "code", 0),
    ("cbsa", 80, 5, "code", 0),
    ("cond_code", 0, 2, "text", 0),
    ("rev_code", 2, 4, "text", 0),
    ("special_index", 88, 6, "decimal", 4),
    ("facility_rate", 94, 9, "decimal", 2),
)
SPECIAL_PMT_IND_OFFSET = 85
DETAIL_FLAG_OFFSET = 122
