"""Parquet, DuckDB and Spark (local[4]) against the batch program's outputs,
with the virtual environment's pyarrow, duckdb and pyspark."""

import os
import re
import subprocess
import sys

import pytest

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")

import zkpps  # noqa: E402
import zkpps.parquet  # noqa: E402
from zkpps import _parquet_native  # noqa: E402
from analytics_support import ODD_LINES, assert_equal_to_batch, batch_outputs, make_claims  # noqa: E402

SOURCE_DIR = os.environ.get("ZK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
CLAIMS = 200_000  # with its odd lines; the million-claim runs are scripts/bench-analytics.sh's


@pytest.fixture(scope="module")
def claims(tmp_path_factory):
    """A claim file with rejected lines, the batch's outputs for it, and
    it as a Parquet file of a binary record column (several row groups)."""
    tmp = tmp_path_factory.mktemp("analytics")
    path = make_claims(tmp / "claims.txt", CLAIMS)
    lines = path.read_bytes().split(b"\n")[:-1]
    lines = [x[:-1] if x.endswith(b"\r") else x for x in lines]
    parquet = tmp / "claims.parquet"
    pq.write_table(pa.table({"claim": pa.array(lines, pa.binary())}), parquet, row_group_size=30_000)
    return {"path": path, "lines": lines, "parquet": parquet, "batch": batch_outputs(path), "tmp": tmp}


# ---- Parquet. ----

@pytest.fixture(params=["native", "python"])
def writer(request, monkeypatch):
    """price_parquet through its native loop, then through the Python
    writer alone."""
    if request.param == "python":
        monkeypatch.setattr(_parquet_native, "LIBRARY", None)
    elif _parquet_native.LIBRARY is None:
        assert os.environ.get("ZK_PARQUET_NATIVE") != "1", "the build made the native loop, zkpps did not load it"
        pytest.skip("no native loop in this build")
    return request.param


def test_parquet_of_records_is_the_batch_output_with_the_pricers_metadata(claims, tmp_path, writer):
    out = tmp_path / "priced.parquet"
    counts = zkpps.price_parquet(claims["parquet"], out, batch_rows=7_001)  # batches across row groups
    table = pq.read_table(out)
    assert counts == {"rows": table.num_rows, "priced": table.column("reason").null_count,
                      "rejected": table.num_rows - table.column("reason").null_count}
    assert_equal_to_batch(table, claims["batch"])
    assert table.schema.field("pps_composite_rate").type == pa.decimal128(9, 2)
    meta = pq.ParquetFile(out).schema_arrow.metadata
    assert meta[b"zkpps.data_set"] == zkpps.data_set().title.encode()
    assert meta[b"zkpps.data_set_fingerprint"] == zkpps.data_set().fingerprint.encode()
    assert meta[b"zkpps.data_set_label"] == b"sample"
    assert meta[b"zkpps.rate_versions"] == b"C06.2,C07.0,C07.1,C08.0,C09.1,C10.0"
    assert meta[b"zkpps.pricer_version"] == b"10.0" and meta[b"zkpps.driver_version"] == b"D10.0"
    assert [n for n in os.listdir(tmp_path)] == ["priced.parquet"]


def test_parquet_of_named_columns_prices_as_its_records(claims, tmp_path, writer):
    good = [x for x in claims["lines"][:5000] if zkpps._not_record_reason(x) is None]
    (tmp_path / "good.txt").write_bytes(b"".join(x + b"\n" for x in good))
    named = zkpps.read_claims(tmp_path / "good.txt")
    named.insert(0, "line", range(1, len(named) + 1))
    pq.write_table(pa.Table.from_pandas(named, preserve_index=False), tmp_path / "named.parquet")
    pq.write_table(pa.table({"claim": pa.array(good, pa.binary())}), tmp_path / "records.parquet")
    zkpps.price_parquet(tmp_path / "named.parquet", tmp_path / "a.parquet")
    zkpps.price_parquet(tmp_path / "records.parquet", tmp_path / "b.parquet")
    assert pq.read_table(tmp_path / "a.parquet").equals(pq.read_table(tmp_path / "b.parquet"))


def test_parquet_that_cannot_be_priced_leaves_no_output(tmp_path, writer):
    pq.write_table(pa.table({"claim": pa.array([1, 2])}), tmp_path / "ints.parquet")
    with pytest.raises(TypeError, match="binary or text, not int64"):
        zkpps.price_parquet(tmp_path / "ints.parquet", tmp_path / "out.parquet")
    with pytest.raises(ValueError, match="batch_rows"):
        zkpps.price_parquet(tmp_path / "ints.parquet", tmp_path / "out.parquet", batch_rows=0)
    pq.write_table(pa.table({"claim": pa.array([b"x" * zkpps.BILL_SIZE])}), tmp_path / "one.parquet")
    closed = zkpps.Pricer()
    closed.close()
    with pytest.raises(ValueError, match="closed"):
        zkpps.price_parquet(tmp_path / "one.parquet", tmp_path / "out.parquet", pricer=closed)
    pq.write_table(pa.table({"claim": pa.array([b"%123d" % i for i in range(3000)])}), tmp_path / "bad.parquet")
    with open(tmp_path / "bad.parquet", "r+b") as bad:  # pages the reader cannot decompress
        data = bytearray(bad.read())
        data[200:20000:97] = bytes(x ^ 0x55 for x in data[200:20000:97])
        bad.seek(0)
        bad.write(data)
    with pytest.raises(OSError, match="Corrupt snappy compressed data"):
        zkpps.price_parquet(tmp_path / "bad.parquet", tmp_path / "out.parquet")
    assert sorted(os.listdir(tmp_path)) == ["bad.parquet", "ints.parquet", "one.parquet"]


def _odd_claims(lines):
    """Good claims around a null, a short line, an empty one, a byte that
    cannot be in a record at the first and at the last place, and a line
    one character too long."""
    good = [x for x in lines[:300] if zkpps._not_record_reason(x) is None]
    odd = [None, b"short", b"", b"\x01" + good[0][1:], good[1][:-1] + b"\xe9", good[2] + b" "]
    return good[:100] + odd + good[100:200] + odd[::-1] + good[200:]


def _file_parts(path):
    """What a reader sees of a Parquet file: its table, its Arrow schema
    with the key/value metadata, its Parquet schema, and each row group's
    rows and columns' types, encodings, compression and statistics."""
    file = pq.ParquetFile(path)
    meta = file.metadata
    groups = [[meta.row_group(g).num_rows] + [(c.physical_type, c.encodings, c.compression, c.is_stats_set,
                                               c.statistics.min if c.is_stats_set else None)
                                              for c in map(meta.row_group(g).column, range(meta.num_columns))]
              for g in range(meta.num_row_groups)]
    return pq.read_table(path), file.schema_arrow, file.schema, meta.metadata, groups


@pytest.mark.parametrize("kind, line, batch_rows, rows", [
    (pa.binary(), None, 7, None),                # batches across row groups and a last short one
    (pa.large_binary(), pa.int64(), 1000, None),
    (pa.string(), pa.int32(), 1, 40),            # a batch a row; a line column with nulls
    (pa.large_string(), None, 65536, None),
    (pa.binary(), pa.int64(), 100, 0),           # no rows
])
def test_parquet_native_loop_writes_the_python_writers_file(claims, tmp_path, kind, line, batch_rows, rows):
    if _parquet_native.LIBRARY is None:
        pytest.skip("no native loop in this build")
    records = _odd_claims(claims["lines"])[:rows]
    columns = {"claim": pa.array(records, kind) if kind == pa.binary() or kind == pa.large_binary()
               else pa.array([None if x is None else x.decode("latin-1") for x in records], kind)}
    if line is not None:
        columns["line"] = pa.array([None if i % 7 == 3 else 10 * i for i in range(len(records))], line)
    pq.write_table(pa.table(columns), tmp_path / "claims.parquet", row_group_size=90)
    native = zkpps.price_parquet(tmp_path / "claims.parquet", tmp_path / "native.parquet", batch_rows=batch_rows)
    saved, _parquet_native.LIBRARY = _parquet_native.LIBRARY, None
    try:
        python = zkpps.price_parquet(tmp_path / "claims.parquet", tmp_path / "python.parquet", batch_rows=batch_rows)
    finally:
        _parquet_native.LIBRARY = saved
    assert native == python and native["rows"] == len(records)
    a, b = _file_parts(tmp_path / "native.parquet"), _file_parts(tmp_path / "python.parquet")
    assert a[0].equals(b[0]) and a[1].equals(b[1], check_metadata=True) and a[2].equals(b[2])
    assert a[3:] == b[3:]
    if rows is None and not pa.types.is_large_string(kind):  # text: the 0xE9 written as two bytes
        reasons = a[0].column("reason").to_pylist()
        assert reasons[100:106] == ["not a claim record: null", "wrong length: 5 characters, a claim record has 123",
                                    "wrong length: 0 characters, a claim record has 123",
                                    "byte 0x01 at position 1 cannot be in a claim record",
                                    "byte 0xE9 at position 123 cannot be in a claim record",
                                    "wrong length: 124 characters, a claim record has 123"]


# ---- DuckDB. ----

def test_sql_over_parquet_is_the_batch_output_and_nulls_stay_null(claims):
    duckdb = pytest.importorskip("duckdb")
    import zkpps.duckdb

    con = zkpps.duckdb.register(duckdb.connect())
    table = con.sql(f"SELECT unnest(zk_price(claim)) FROM read_parquet('{claims['parquet']}')").arrow()
    assert_equal_to_batch(table, claims["batch"], lines=range(1, table.num_rows + 1))
    assert con.sql("SELECT zk_price(NULL::BLOB) IS NULL, zk_price_fields(NULL) IS NULL").fetchone() == (True, True)
    text = ODD_LINES[0].decode("ascii")
    row = con.sql(f"SELECT p.status, p.pps_rtc_name, p.pps_composite_rate, typeof(p.pps_composite_rate) "
                  f"FROM (SELECT zk_price('{text}') p)").fetchone()
    assert row[:3] == ("priced",) + (lambda r: (r.rtc_name, r.composite_rate))(zkpps.Pricer().price(text))
    assert row[3] == "DECIMAL(9,2)"
    fields = con.sql("SELECT p.pps_rtc, p.bill_cbsa_code, q.reason FROM (SELECT "
                     "zk_price_fields({'thru_date': '20100615', 'birth_date': 19450101, 'height': 170, "
                     "'weight': 70.0, 'provider_type': '41', 'cbsa': '01', 'rev_code': '0821', 'msa': NULL}) p, "
                     "zk_price_fields({'cbsa': '1'}) q)").fetchone()
    assert fields[:2] == ("00", "   01")
    assert fields[2].startswith("cbsa: got '1'")


# ---- Spark in local[4]. ----

@pytest.fixture(scope="module")
def spark():
    pytest.importorskip("pyspark")
    from pyspark.sql import SparkSession

    os.environ["PYSPARK_PYTHON"] = sys.executable  # what the Python workers run
    session = (SparkSession.builder.master("local[4,2]").appName("zkpps-tests")
               .config("spark.ui.enabled", "false").config("spark.sql.shuffle.partitions", "4")
               .config("spark.driver.bindAddress", "127.0.0.1").config("spark.driver.host", "127.0.0.1")
               .getOrCreate())
    session.sparkContext.setLogLevel("ERROR")
    yield session
    session.stop()


def test_spark_prices_a_claim_file_as_the_batch_does(claims, spark):
    import zkpps.spark

    priced = zkpps.spark.price(zkpps.spark.read_claims(spark, str(claims["path"]), partitions=6))
    assert dict(priced.dtypes)["pps_composite_rate"] == "decimal(9,2)"
    table = pa.Table.from_pandas(priced.toPandas(), schema=zkpps._arrow.result_schema()) \
        .sort_by("line")
    assert_equal_to_batch(table, claims["batch"])


def test_spark_named_columns_and_a_text_column_refused(claims, spark):
    import zkpps.spark

    frame = spark.createDataFrame([("20100615", "19450101", 170, 70.25, "41", "01", "0821"),
                                   ("20100615", "19450101", 170, 70.25, "41", "1", "0821")],
                                  ["thru_date", "birth_date", "height", "weight", "provider_type", "cbsa", "rev_code"])
    rows = zkpps.spark.price(frame).select("status", "reason", "pps_rtc", "bill_weight").collect()
    assert rows[0]["status"] == "priced" and rows[0]["pps_rtc"] == "00" and str(rows[0]["bill_weight"]) == "70.25"
    assert rows[1]["status"] == "rejected" and rows[1]["reason"].startswith("cbsa: got '1'")
    with pytest.raises(TypeError, match="binary"):
        zkpps.spark.price(spark.createDataFrame([("x",)], ["claim"]))


def _lines_of(data):
    """A claim file's lines as read_claims numbers them, cut in Python."""
    lines = data.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    return [(k, x[:-1] if x.endswith(b"\r") else x) for k, x in enumerate(lines, 1)]


@pytest.mark.parametrize("range_bytes", [None, 97, 124, 125, 1000])
def test_spark_reads_claim_files_in_ranges_as_their_lines(claims, spark, tmp_path, range_bytes):
    """Ranges cut within a line, just after or before a LF, or none for
    files smaller than one: the same lines in the same order, numbered
    from 1 in each file, none lost or read twice across a boundary."""
    import zkpps.spark

    files = {"a.txt": b"".join(x + b"\n" for x in claims["lines"][:25] + ODD_LINES) + b"\n"
             + claims["lines"][0] + b"\r",  # a CR and no LF at its end
             "b.txt": b"first of b\r\n\xffsecond\n"}
    for name, data in files.items():
        (tmp_path / name).write_bytes(data)
    if range_bytes is not None:
        spark.conf.set("spark.sql.files.maxPartitionBytes", str(range_bytes))
    try:
        read = zkpps.spark.read_claims(spark, str(tmp_path))
        ranged = read.rdd.getNumPartitions()
        rows = [(r["line"], bytes(r["claim"])) for r in read.collect()]
        coalesced = zkpps.spark.read_claims(spark, str(tmp_path), partitions=2).collect()
    finally:
        spark.conf.unset("spark.sql.files.maxPartitionBytes")
    a, b = _lines_of(files["a.txt"]), _lines_of(files["b.txt"])
    assert b == [(1, b"first of b"), (2, b"\xffsecond")] and a[-1] == (34, claims["lines"][0])
    assert ranged > len(files) if range_bytes else ranged <= len(files)  # files split, or whole
    assert [row for row in rows if row not in b] == a
    assert [row for row in rows if row in b] == b
    assert sorted((r["line"], bytes(r["claim"])) for r in coalesced) == sorted(a + b)


# ---- The README's examples. ----

def test_the_readme_analytics_examples_run(claims, spark, tmp_path):
    readme = open(os.path.join(SOURCE_DIR, "python", "README.md")).read()
    section = readme.split("## Spark, Parquet and SQL", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"```python\n(.*?)```", section, re.S)
    assert len(blocks) == 3
    make_claims(tmp_path / "claims.txt", 2000)
    env = dict(os.environ, PYTHONDONTWRITEBYTECODE="1", PYSPARK_PYTHON=sys.executable)
    for code in blocks:
        run = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=env, capture_output=True, text=True,
                             timeout=240)
        assert run.returncode == 0, run.stderr[-2000:]
