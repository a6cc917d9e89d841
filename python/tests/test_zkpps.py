"""The zkpps package over the library it was built with.

Run by CTest (test python_zkpps) with PYTHONPATH=<build dir>/python;
ZK_SOURCE_DIR names the source tree, ZK_BATCH_PROGRAM and ZK_GEN_CLAIMS
the batch program and the claim-file generator when they were built.
"""

import csv
import io
import os
import re
import shutil
import subprocess
import sys
import threading
from contextlib import redirect_stdout
from decimal import Decimal

import pytest

import zkpps
from zkpps import _layout

SOURCE_DIR = os.environ.get("ZK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BATCH = os.environ.get("ZK_BATCH_PROGRAM")
GEN_CLAIMS = os.environ.get("ZK_GEN_CLAIMS")

WORKED_EXAMPLE = dict(thru_date="20100615", birth_date="19450101", height="170", weight="70",
                      provider_type="41", cbsa="01", rev_code="0821")


def mix(count, seed=7):
    """Claims of the realistic mix of tools/claim_mix.h, as str."""
    if GEN_CLAIMS is None:
        pytest.skip("the claim-file generator was not built")
    out = subprocess.run([GEN_CLAIMS, "--count", str(count), "--seed", str(seed), "--out", "-"],
                         check=True, capture_output=True).stdout.decode("ascii")
    return out.splitlines()


def test_prices_the_worked_example_with_every_field():
    p = zkpps.Pricer()
    r = p.price_fields(**WORKED_EXAMPLE)
    assert (r.rtc, r.rtc_name, r.paid) == ("00", "CLAIM-PAID", True)
    assert len(r.claim) == 123 and len(r.result) == 108
    assert isinstance(r.composite_rate, Decimal) and r.composite_rate == r.fields["pps_composite_rate"]
    assert r.fields["bill_cbsa_code"] == "   01"
    assert r.fields["bill_height"] == Decimal("170.00")
    assert r.fields["pps_calc_version"] == "C10.0"
    assert list(r.fields) == list(_layout.FIELD_COLUMNS)
    assert zkpps.data_set in ("sample", "official")
    # The same claim as a record, str or bytes, gives the same result.
    record = zkpps.claim_record(**WORKED_EXAMPLE)
    assert p.price(record) == r == p.price(record.encode("ascii"))


@pytest.mark.parametrize("fields, rtc", [
    (dict(WORKED_EXAMPLE, thru_date="20050615"), "98"),
    (dict(WORKED_EXAMPLE, provider_type="42"), "52"),
    (dict(WORKED_EXAMPLE, cbsa="99999"), "61"),
    (dict(WORKED_EXAMPLE, facility_rate="150.25"), "01"),
])
def test_codes_below_50_are_paid_and_only_they_have_a_rate(fields, rtc):
    r = zkpps.Pricer().price_fields(**fields)
    assert r.rtc == rtc
    assert r.rtc_name == _layout.RTC_NAMES[rtc]
    assert r.paid == (rtc < "50")
    assert r.composite_rate == (Decimal("150.25") if rtc == "01" else None)


def test_named_fields_go_where_zkprice_puts_them():
    record = zkpps.claim_record(msa="01", cbsa="01", special_index=Decimal("1.0312"), height=170.5,
                                weight=70, cond_code="73", detail=True, thru_date="20080615",
                                birth_date="19450101", provider_type="40", rev_code="0821")
    r = zkpps.Pricer().price(record)
    f = r.fields
    assert (f["bill_msa_code"], f["bill_cbsa_code"], f["bill_special_pmt_ind"]) == ("  01", "   01", "1")
    assert (f["bill_special_wage_index"], f["bill_height"], f["bill_weight"]) == (
        Decimal("1.0312"), Decimal("170.50"), Decimal("70.00"))
    assert (f["bill_cond_code"], f["bill_detail_flag"]) == ("73", "T")
    assert r.paid and isinstance(f["pps_detail_wage_index"], Decimal)
    assert f["pps_detail_wage_index"] == Decimal("1.0312")
    assert zkpps.claim_record() == _layout.FRESH_CLAIM


@pytest.mark.parametrize("fields, message", [
    (dict(height="abc"), "height: expected a number of at most 7 integer digits and 2 decimals, got 'abc'"),
    (dict(height="12345678"), "height: expected a number"),
    (dict(weight="70.125"), "weight: expected a number"),
    (dict(weight="-70"), "weight: expected a number"),
    (dict(thru_date="2010061"), "thru_date: expected 8 digits CCYYMMDD, got '2010061'"),
    (dict(cbsa="123456"), "cbsa: at most 5 characters, got '123456'"),
    (dict(rev_code="08\t1"), "rev_code: only printable ASCII"),
])
def test_a_named_field_that_does_not_fit_is_refused(fields, message):
    with pytest.raises(zkpps.ClaimError) as e:
        zkpps.Pricer().price_fields(**fields)
    assert e.value.reason.startswith(message)
    assert isinstance(e.value, ValueError)


def test_unknown_field_names_and_wrong_types_are_type_errors():
    with pytest.raises(TypeError, match="unknown claim field 'hieght'"):
        zkpps.claim_record(hieght="170")
    with pytest.raises(TypeError):
        zkpps.claim_record(thru_date=20100615)
    with pytest.raises(TypeError):
        zkpps.Pricer().price(123)


@pytest.mark.parametrize("claim, reason", [
    ("x" * 122, "wrong length: 122 characters, a claim record has 123"),
    (b"", "wrong length: 0 characters, a claim record has 123"),
    ("x" * 10 + "\t" + "x" * 112, "byte 0x09 at position 11 cannot be in a claim record"),
    (b"x" * 122 + b"\xe9", "byte 0xE9 at position 123 cannot be in a claim record"),
    ("\u20ac" + "x" * 122, "character U+20AC at position 1 cannot be in a claim record"),
])
def test_a_claim_that_is_not_a_record_is_refused_with_the_batch_reason(claim, reason):
    p = zkpps.Pricer()
    with pytest.raises(zkpps.ClaimError) as e:
        p.price(claim)
    assert e.value.reason == reason
    with pytest.raises(zkpps.ClaimError) as e:
        p.price_many([zkpps.claim_record(**WORKED_EXAMPLE), claim])
    assert e.value.reason == "claim 2: " + reason


def test_price_many_is_price_of_each_in_one_call():
    claims = mix(3000)
    p = zkpps.Pricer()
    one_by_one = [p.price(c) for c in claims]
    assert p.price_many(claims) == one_by_one
    buffer = "".join(claims).encode("ascii")
    assert zkpps.Pricer().price_many(buffer) == one_by_one
    bills, results = p.price_buffer(buffer)
    assert bills.decode() == "".join(r.claim for r in one_by_one)
    assert results.decode() == "".join(r.result for r in one_by_one)
    assert p.price_many([]) == []
    with pytest.raises(zkpps.ClaimError, match="multiple of 123"):
        p.price_buffer(b"x" * 124)


def test_fields_are_the_batch_csv_cell_for_cell():
    if BATCH is None:
        pytest.skip("the batch program was not built")
    claims = mix(2000, seed=11)
    text = "".join(c + "\n" for c in claims)
    out = subprocess.run([BATCH, "--batch", "-", "--output", "csv", "--header", "--threads", "1", "--quiet"],
                         input=text.encode("ascii"), capture_output=True)
    assert out.returncode == 0, out.stderr
    rows = list(csv.reader(io.StringIO(out.stdout.decode("ascii"), newline="")))
    assert tuple(rows[0]) == zkpps.CSV_COLUMNS
    results = zkpps.Pricer().price_many(claims)
    codes = set()
    for row, r in zip(rows[1:], results, strict=True):
        want = dict(zip(zkpps.CSV_COLUMNS, row))
        assert want["status"] == "priced"
        for name, value in r.fields.items():
            cell = "" if value is None else str(value)
            assert cell == want[name], (name, r.claim)
        codes.add(r.rtc)
    assert len(codes) >= 5  # the mix reaches paid claims and refusals of several kinds


def test_layout_is_the_c_header_and_the_return_code_table():
    header = open(os.path.join(SOURCE_DIR, "include", "zkpps.h.in")).read()
    macros = dict(re.findall(r"#define (ZK_(?:BILL|PPS)_\w+) (\d+)", header))
    for name, offset, width, _ in _layout.BILL_FIELDS + (_layout.RTC_FIELD,) + _layout.PPS_FIELDS:
        macro = "ZK_" + name.upper()
        assert (int(macros[macro + "_OFF"]), int(macros[macro + "_LEN"])) == (offset, width), name
    assert int(macros["ZK_BILL_RECORD_SIZE"]) == zkpps.BILL_SIZE
    assert int(macros["ZK_PPS_RECORD_SIZE"]) == zkpps.PPS_SIZE
    table = open(os.path.join(SOURCE_DIR, "pricing", "return_codes.h")).read()
    assert dict(re.findall(r'\{"(\d\d)", "([A-Z-]*)",', table)) == _layout.RTC_NAMES


def test_pricers_in_threads_get_the_bytes_of_one_thread():
    claims = mix(4000, seed=3)
    want = zkpps.Pricer().price_many(claims)
    got = {}
    shared = zkpps.Pricer()

    def work(k):
        own = zkpps.Pricer()
        got[k] = [own.price(c) for c in claims[:1000]] + own.price_many(claims[1000:])
        got[k, "shared"] = [shared.price(c) for c in claims[:500]]

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for k in range(8):
        assert got[k] == want
        assert got[k, "shared"] == want[:500]


def test_a_closed_pricer_refuses_to_price():
    with zkpps.Pricer() as p:
        assert p.price_fields(**WORKED_EXAMPLE).paid
    with pytest.raises(ValueError, match="closed"):
        p.price_fields(**WORKED_EXAMPLE)
    p.close()


def test_a_calculator_that_cannot_be_loaded_raises_with_the_librarys_reason(tmp_path):
    # A copy of the package whose library is a copy of the driver alone,
    # with no calculator beside it, in a process of its own.
    package = tmp_path / "zkpps"
    shutil.copytree(os.path.dirname(zkpps.__file__), package)
    shutil.copy(zkpps.library_path, tmp_path / "libZKDRV100.so")
    (package / "_paths.py").write_text('LIBRARY = "../libZKDRV100.so"\n')
    script = f"""
import zkpps
p = zkpps.Pricer()
assert p.price_fields(**{WORKED_EXAMPLE!r}, facility_rate="150.25").rtc == "01"
try:
    p.price_fields(**{WORKED_EXAMPLE!r})
except zkpps.CalculatorUnavailable as e:
    print(e.results[0].rtc, e.results[0].rtc_name, "ZKCAL100" in e.reason, "ZKCAL100" in str(e))
try:
    p.price_many([zkpps.claim_record(thru_date="20050615"), zkpps.claim_record(**{WORKED_EXAMPLE!r})])
except zkpps.CalculatorUnavailable as e:
    print([r.rtc for r in e.results], "cannot load calculator ZKCAL100" in e.reason)
"""
    # Run from the copy's directory: "python -c" puts the current directory
    # first on sys.path, and the build tree's package may lie there.
    env = dict(os.environ, PYTHONPATH=str(tmp_path), LD_LIBRARY_PATH="")
    out = subprocess.run([sys.executable, "-c", script], env=env, cwd=tmp_path, capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    assert out.stdout == "97 CALC-UNAVAILABLE True True\n['98', '97'] True\n"


def test_price_frame_gives_the_csv_columns_with_the_input_index():
    pd = pytest.importorskip("pandas")
    claims = mix(200, seed=5)
    frame = pd.DataFrame({"claim": claims[:3] + ["too short"] + claims[3:]},
                         index=[f"c{i}" for i in range(len(claims) + 1)])
    priced = zkpps.price_frame(frame, numbers="decimal")
    assert tuple(priced.columns) == ("status", "reason") + _layout.FIELD_COLUMNS
    assert list(priced.index) == list(frame.index)
    assert priced.loc["c3", "status"] == "rejected"
    assert priced.loc["c3", "reason"] == "wrong length: 9 characters, a claim record has 123"
    assert priced.loc["c3", "pps_rtc"] is None
    results = zkpps.Pricer().price_many(claims)
    rows = priced.drop(index="c3")
    for (_, row), r in zip(rows.iterrows(), results, strict=True):
        assert row["status"] == "priced" and row["reason"] is None
        assert {k: row[k] for k in _layout.FIELD_COLUMNS} == r.fields
    assert zkpps.price_frame(frame["claim"], numbers="decimal").equals(priced)


def test_the_readme_example_prints_what_the_readme_shows():
    readme = open(os.path.join(SOURCE_DIR, "python", "README.md")).read()
    example = re.search(r"## Example\n.*?```python\n(.*?)```\n.*?```text\n(.*?)```", readme, re.S)
    assert example is not None
    code, shown = example.groups()
    out = io.StringIO()
    with redirect_stdout(out):
        exec(compile(code, "python/README.md", "exec"), {})
    assert out.getvalue() == shown
