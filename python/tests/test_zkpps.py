"""The zkpps package over the library it was built with.

Run by CTest (test python_zkpps) with PYTHONPATH=<build dir>/python;
ZK_SOURCE_DIR names the source tree, ZK_BATCH_PROGRAM and ZK_GEN_CLAIMS
the batch program and the claim-file generator when they were built.
"""

import csv
import ctypes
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
    (dict(thru_date=2010061), "thru_date: expected 8 digits CCYYMMDD, got 2010061 (an integer)"),
    (dict(rev_code=821), "rev_code: expected 4 digits, written with their leading zeros, got 821 (an integer)"),
    (dict(cbsa=1), "cbsa: expected 5 digits, or 2 for a rural code"),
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
        zkpps.claim_record(thru_date=b"20100615")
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
    assert rows[0][0].startswith("# data set: ")  # the line --header writes first
    rows = rows[1:]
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


def batch_mode(piece, output, first_line):
    return subprocess.run([BATCH, "--batch", "-", "--output", output, "--first-line", str(first_line),
                           "--accept-rejects", "--quiet"], input=piece, check=True, capture_output=True).stdout


@pytest.mark.parametrize("output", ["records", "csv"])
def test_a_piece_gives_the_batch_modes_bytes_and_counts(output):
    if BATCH is None:
        pytest.skip("the batch program was not built")
    claims = mix(3000, seed=21)
    lines = [c.encode("ascii") + b"\n" for c in claims]
    lines[5] = b"not a claim\n"
    lines[2000] = b"\x01" * 123 + b"\n"
    whole = b"".join(lines)
    assert zkpps.price_piece(whole, output=output).output == batch_mode(whole, output, 1)
    p = zkpps.Pricer()
    joined = b""
    totals = dict.fromkeys(zkpps.price_piece(b"").counts, 0)
    for start, end in [(0, 1), (1, 977), (977, 2999), (2999, 3000)]:
        piece = p.price_piece(b"".join(lines[start:end]), first_line=start + 1, output=output)
        if start == 977:
            assert piece.output == batch_mode(b"".join(lines[start:end]), output, start + 1)
        joined += piece.output
        for name, value in piece.counts.items():
            totals[name] += value
    assert joined == batch_mode(whole, output, 1)
    assert totals["lines"] == 3000 and totals["rejected"] == 2
    assert totals["rejected_wrong_length"] == 1 and totals["rejected_bad_byte"] == 1
    assert totals["claims"] == 2998 and 0 < totals["paid"] <= 2998 and totals["paid_cents"] > 0
    # str in, and a piece of many short lines, whose output is larger than
    # the first guess at it.
    assert p.price_piece(whole.decode("ascii"), output=output).output == joined
    short = b"\n" * 5000
    assert p.price_piece(short, output=output).output == batch_mode(short, output, 1)


def test_a_piece_refuses_what_is_not_a_piece():
    with pytest.raises(ValueError):
        zkpps.price_piece(b"", output="report")
    with pytest.raises(ValueError):
        zkpps.price_piece(b"", first_line=0)


def test_library_calls_let_go_of_the_interpreter_lock():
    # ctypes keeps the lock only for a PyDLL's functions (FUNCFLAG_PYTHONAPI).
    assert type(zkpps._lib) is ctypes.CDLL
    for entry in (zkpps._lib.zk_batch_price_piece, zkpps._lib.zk_pricer_price_many, zkpps._lib.zk_pricer_price):
        assert not entry._flags_ & ctypes._FUNCFLAG_PYTHONAPI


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


def test_aliases_and_column_names_are_one_set_and_codes_keep_their_zeros():
    p = zkpps.Pricer()
    by_columns = {_layout.ALIASES[k]: v for k, v in WORKED_EXAMPLE.items()}
    assert zkpps.claim_record(**by_columns) == zkpps.claim_record(**WORKED_EXAMPLE)
    assert p.price_fields(**by_columns) == p.price_fields(**WORKED_EXAMPLE)
    assert (zkpps.claim_record(bill_special_wage_index="1.0312")
            == zkpps.claim_record(special_index="1.0312"))
    np = pytest.importorskip("numpy")
    assert (zkpps.claim_record(height=np.int64(170), weight=np.float64(70), special_index=float("nan"))
            == zkpps.claim_record(height="170", weight="70"))
    # Integer dates and codes, as price_frame takes them.
    assert (zkpps.claim_record(thru_date=20100615, birth_date=np.int64(19450101), provider_type=41, cbsa=10180)
            == zkpps.claim_record(thru_date="20100615", birth_date="19450101", provider_type="41", cbsa="10180"))
    with pytest.raises(TypeError, match="bill_cbsa_code twice"):
        zkpps.claim_record(cbsa="01", bill_cbsa_code="01")
    for fields, message in [(dict(cbsa="1"), "cbsa: expected 5 digits, or 2 for a rural code"),
                            (dict(msa="123"), "msa: expected 4 digits, or 2 for a rural code"),
                            (dict(rev_code="821"), "rev_code: expected 4 digits, written with their leading zeros"),
                            (dict(bill_provider_type="5"), "bill_provider_type: expected 2 digits")]:
        with pytest.raises(zkpps.ClaimError, match=message):
            zkpps.claim_record(**fields)


def frame_case(pd, np):
    """A frame of named columns as analysts have them: mixed types and
    missing values, with what each row must be priced as (or refused with)."""
    rows = [  # (bill_thru_date, height, provider_type, cbsa, special_index), want: fields of claim_record or reason
        ("20100615", "170", "41", "01", None, dict()),
        (20100615, 170.5, 41, "   01", 1.0312, dict(height="170.5", special_index="1.0312")),
        (pd.Timestamp("2010-06-15"), np.int64(170), np.int64(41), 10180, np.nan, dict(cbsa="10180")),
        (np.float64(20100615), np.float64(170.0), "41", "10180", pd.NA, dict(cbsa="10180")),
        ("20100615", "170", "41", "1", None, "cbsa: got '1', expected 5 digits, or 2 for a rural code"),
        ("20100615", 70.125, "41", "01", None, "height: got 70.125 (float), expected a number of at most 7"),
        (2010061, "170", "41", "01", None, "bill_thru_date: got 2010061 (int), expected a date"),
        ("20100615", "170", 5, "01", None, "bill_provider_type: got 5 (int), expected 2 digits"),
        ("20100615", "170", "41", 10, None, "cbsa: got 10 (int), expected 5 digits, or 2 for a rural code"),
        ("20100615", True, "41", "01", None, "height: got True (bool)"),
        ("20100615", "170", "41", "01", "1.03125", "special_index: got '1.03125', expected a number"),
    ]
    frame = pd.DataFrame([r[:5] for r in rows],
                         columns=["bill_thru_date", "height", "bill_provider_type", "cbsa", "special_index"])
    frame["bill_birth_date"] = "19450101"
    frame["weight"] = 70
    frame["bill_rev_code"] = "0821"
    return frame, [r[5] for r in rows]


def test_price_frame_prices_named_columns_as_claim_record_does_and_refuses_rows_saying_why():
    pd = pytest.importorskip("pandas")
    np = pytest.importorskip("numpy")
    frame, wants = frame_case(pd, np)
    frame.index = [f"r{i}" for i in range(len(frame))]
    priced = zkpps.price_frame(frame)
    p = zkpps.Pricer()
    for (name, row), want in zip(priced.iterrows(), wants, strict=True):
        if isinstance(want, str):
            assert row["status"] == "rejected" and row["reason"].startswith(want), (name, row["reason"])
            assert pd.isna(row["pps_rtc"]) and pd.isna(row["pps_composite_rate_x100"])
            continue
        r = p.price_fields(**dict(WORKED_EXAMPLE, **want))
        assert row["status"] == "priced" and row["reason"] is None
        assert row["bill_cbsa_code"] == r.fields["bill_cbsa_code"]
        assert row["bill_special_pmt_ind"] == r.fields["bill_special_pmt_ind"]
        assert (row["pps_rtc"], row["pps_rtc_name"]) == (r.rtc, r.rtc_name)
        assert row["pps_composite_rate_x100"] == r.composite_rate * 100
    # A column of integers alone is read as a column of mixed types is.
    codes = zkpps.price_frame(pd.DataFrame({"bill_cbsa_code": [10180, 10, 1], "bill_rev_code": [821, 821, 821]}))
    assert codes["reason"].tolist() == [
        "bill_rev_code: got 821 (int64), expected 4 digits, written with their leading zeros",
        "bill_cbsa_code: got 10 (int64), expected 5 digits, or 2 for a rural code, written with their leading zeros",
        "bill_cbsa_code: got 1 (int64), expected 5 digits, or 2 for a rural code, written with their leading zeros"]
    # Text cells read as the batch reads them in a CSV.
    from zkpps import _frame
    cells = pd.DataFrame({"bill_height": [" 170", "170 ", " 170     ", "", "1 70"],
                          "bill_thru_date": ["2010-06-15", "20100615", "2010-06-15", None, "2010-6-15"]})
    records, reasons = _frame.claims_of_frame(cells)
    heights = [records[i * 123 + 6:i * 123 + 15].decode() for i in range(4)]
    assert heights == ["000017000", "000017000", " 170     ", "         "]
    assert records[24:32] == records[123 + 24:123 + 32] == b"20100615"
    assert reasons[4] == ("bill_height: got '1 70', expected a number of at most 7 integer digits and 2 decimals")
    # Missing columns keep the fresh claim's value; the column order does not matter.
    reordered = zkpps.price_frame(frame[frame.columns[::-1]])
    assert reordered.equals(priced)
    with pytest.raises(KeyError, match="'hieght' is not a claim field"):
        zkpps.price_frame(frame.rename(columns={"height": "hieght"}))
    with pytest.raises(KeyError, match="bill_height is given twice"):
        zkpps.price_frame(frame.assign(bill_height="170"))


def test_price_frame_reads_columns_of_every_dtype_as_their_text_would_be(tmp_path):
    pd = pytest.importorskip("pandas")
    np = pytest.importorskip("numpy")
    claims = mix(1500, seed=23)
    path = tmp_path / "claims.txt"
    path.write_text("".join(c + "\n" for c in claims))
    texts = zkpps.read_claims(path)
    want = zkpps.price_frame(texts)
    assert want.drop(columns="reason").equals(zkpps.price_frame(pd.Series(claims)).drop(columns="reason"))
    typed = texts.copy()
    typed["bill_provider_type"] = typed["bill_provider_type"].astype("category")
    typed["bill_rev_code"] = pd.Series([str(v) for v in texts["bill_rev_code"]])  # a str object a row
    typed["bill_thru_date"] = pd.to_datetime(texts["bill_thru_date"], format="%Y%m%d")
    typed["bill_birth_date"] = texts["bill_birth_date"].astype("int64")
    rates = pd.to_numeric(texts["bill_facility_rate"].replace("", None))
    typed["bill_facility_rate_x100"] = (rates * 100).round().astype("Int64")  # missing where the field is spaces
    typed["bill_height"] = texts["bill_height"].astype(float)
    typed = typed.drop(columns="bill_facility_rate")
    assert zkpps.price_frame(typed).equals(want)
    # A value no column type can hold for its field refuses its row alone.
    typed.loc[3, "bill_height"] = 70.125
    typed["bill_facility_rate_x100"] = typed["bill_facility_rate_x100"].astype("Int64")
    priced = zkpps.price_frame(typed)
    assert priced["reason"].notna().tolist() == [i == 3 for i in range(len(typed))]
    pd.testing.assert_frame_equal(priced.drop(index=3).astype(object), want.drop(index=3).astype(object))


def test_price_frame_numbers_are_exact_integers_and_unpaid_amounts_are_missing():
    pd = pytest.importorskip("pandas")
    claims = mix(3000, seed=13)
    ints = zkpps.price_frame(pd.Series(claims))
    decimals = zkpps.price_frame(pd.Series(claims), numbers="decimal")
    results = zkpps.Pricer().price_many(claims)
    paid = pd.Series([r.paid for r in results])
    assert 0 < paid.sum() < len(paid)
    for name, _, _, places in _layout.BILL_FIELDS + (_layout.RTC_FIELD,) + _layout.PPS_FIELDS:
        if places is None:
            assert ints[name].astype(object).tolist() == decimals[name].tolist(), name
            continue
        column = name if not places else f"{name}_x{10 ** places}"
        assert str(ints[column].dtype) == "Int64", column
        want = [None if v is None or (name.startswith("pps_") and not ok) else int(v * 10 ** places)
                for v, ok in zip(decimals[name], paid)]
        assert [None if v is pd.NA else v for v in ints[column]] == want, column
    rates = pd.Series([r.composite_rate for r in results])
    assert ints["pps_composite_rate_x100"].sum() == int(rates.dropna().sum() * 100)
    assert ints["pps_composite_rate_x100"].isna().tolist() == rates.isna().tolist()
    assert "pps_composite_rate_x100" in ints.describe().columns
    # The frame made prices again as it is: its fields make the claims after the call.
    from zkpps import _frame
    records, reasons = _frame.claims_of_frame(ints)
    assert records.decode("ascii") == "".join(r.claim for r in results) and all(r is None for r in reasons)


def test_price_frame_columns_are_pandas_own_whatever_their_size():
    pd = pytest.importorskip("pandas")
    np = pytest.importorskip("numpy")
    claims = mix(600, seed=29)
    whole = zkpps.price_frame(pd.Series(claims))
    # Categories of few and of many texts (birth dates: more than 127, codes
    # of 16 bits) are kept as pandas keeps its own.
    assert len(whole["bill_birth_date"].cat.categories) > 127
    for name in whole.columns:
        column = whole[name]
        if isinstance(column.dtype, pd.CategoricalDtype):
            own = pd.Categorical.from_codes(column.cat.codes.to_numpy(), categories=column.cat.categories)
            assert column.cat.codes.dtype == own.codes.dtype and column.cat.categories.is_unique, name
    # Frames priced apart join into the frame priced at once.
    halves = pd.concat([zkpps.price_frame(pd.Series(claims[:250])),
                        zkpps.price_frame(pd.Series(claims[250:], index=range(250, 600)))])
    pd.testing.assert_frame_equal(halves.astype(object), whole.astype(object))
    # Each column its own: one changed, the others stay as they were.
    before = whole.copy(deep=True)
    whole["pps_wage_adj_rate_x100"] += 1
    whole["bill_height_x100"] = whole["bill_height_x100"].fillna(0)
    for name in whole.columns.drop(["pps_wage_adj_rate_x100", "bill_height_x100"]):
        assert whole[name].equals(before[name]), name
    assert np.array_equal(whole["pps_wage_adj_rate_x100"].dropna(), before["pps_wage_adj_rate_x100"].dropna() + 1)


def test_read_claims_reads_a_claim_file_back_to_the_same_records(tmp_path):
    pd = pytest.importorskip("pandas")
    claims = mix(2000, seed=17)
    odd = zkpps.claim_record(cbsa="01", thru_date="20100615")
    odd = odd[:6] + "12a4567.8" + odd[15:]  # a height that is not digits stands as it is
    claims.append(odd)
    path = tmp_path / "claims.txt"
    path.write_text("".join(c + "\n" for c in claims))
    frame = zkpps.read_claims(path)
    assert list(frame.columns) == [f[0] for f in _layout.BILL_FIELDS]
    assert frame["bill_cbsa_code"].iloc[-1] == "   01"
    assert frame["bill_height"].iloc[-1] == "'12a4567.8"
    assert zkpps.price_frame(frame).drop(columns="reason").equals(
        zkpps.price_frame(pd.Series(claims)).drop(columns="reason"))
    from zkpps import _frame
    records, reasons = _frame.claims_of_frame(frame)
    assert records.decode("ascii") == "".join(claims) and all(r is None for r in reasons)
    (tmp_path / "crlf.txt").write_bytes("".join(c + "\r\n" for c in claims[:5]).encode("ascii"))
    assert zkpps.read_claims(tmp_path / "crlf.txt").equals(frame.head(5))
    (tmp_path / "short.txt").write_text(claims[0] + "\n" + claims[1][:100] + "\n")
    with pytest.raises(zkpps.ClaimError, match="line 2: wrong length: 100 characters"):
        zkpps.read_claims(tmp_path / "short.txt")
