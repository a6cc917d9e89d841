"""Shared by the analytics tests: claim files with rejected lines, the
batch program's outputs for them, and result tables compared with those
outputs field by field."""

import os
import subprocess

import pyarrow as pa
import pyarrow.compute as pc
import pyarrow.csv as pcsv

import zkpps

BUILD = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(zkpps.__file__))))
PROGRAM = os.environ.get("ZK_BATCH_PROGRAM") or os.path.join(BUILD, "manager", "ZKMGR100")
GEN_CLAIMS = os.environ.get("ZK_GEN_CLAIMS") or os.path.join(BUILD, "tools", "gen_claims")
PYTHONPATH = os.path.dirname(os.path.dirname(os.path.abspath(zkpps.__file__)))

# Lines the generator's mix does not make: a rural code, CR LF, a tab, a
# UTF-8 letter, a byte that is no UTF-8 at all, a short line, an empty one.
_FRESH = zkpps.claim_record(thru_date="20100615", birth_date="19450101", height="170", weight="70",
                            provider_type="41", cbsa="01", rev_code="0821").encode("ascii")
ODD_LINES = [
    _FRESH,
    _FRESH + b"\r",
    _FRESH[:40] + b"\t" + _FRESH[41:],
    _FRESH[:77] + "é".encode("utf-8") + _FRESH[79:],
    _FRESH[:10] + b"\xff" + _FRESH[11:],
    _FRESH[:98],
    b"",
]


def make_claims(path, count, bad_every=997):
    """A claim file of the generator's mix with its rejected lines every
    `bad_every`, then ODD_LINES."""
    subprocess.run([GEN_CLAIMS, "--count", str(count), "--bad-every", str(bad_every), "--out", str(path)], check=True)
    with open(path, "ab") as f:
        f.write(b"".join(line + b"\n" for line in ODD_LINES))
    return path


def batch_outputs(path):
    """ZKMGR100 --batch over the file: (CSV table of str cells, records lines)."""
    def run(output, *extra):
        return subprocess.run([PROGRAM, "--batch", str(path), "--quiet", "--accept-rejects", "--output", output,
                               *extra], stdout=subprocess.PIPE, check=True).stdout

    csv = run("csv", "--header")
    if csv.startswith(b"# data set: "):  # the line naming the data set, before the column names
        csv = csv[csv.index(b"\n") + 1:]
    convert = pcsv.ConvertOptions(column_types={name: pa.string() for name in ("line",) + zkpps.CSV_COLUMNS},
                                  strings_can_be_null=False, quoted_strings_can_be_null=False)
    table = pcsv.read_csv(pa.py_buffer(csv), convert_options=convert)
    return table, run("records").split(b"\n")[:-1]


def as_cells(column):
    """A result column as the batch CSV writes its cells: numbers with
    their decimals, a null as the empty cell."""
    if isinstance(column, pa.ChunkedArray):
        column = column.combine_chunks()
    return pc.fill_null(column.cast(pa.string()), "")


def assert_equal_to_batch(result, batch, lines=None):
    """Every cell of `result` (a pyarrow Table in line order, with a `line`
    column or rows matching `lines`) equals the batch CSV's."""
    csv, records = batch
    if lines is not None:
        csv = csv.take(pa.array([x - 1 for x in lines]))
    assert result.num_rows == csv.num_rows
    names = [n for n in csv.column_names if n != "line" or "line" in result.column_names]
    assert result.column_names == names
    for name in names:
        mine, theirs = as_cells(result.column(name)), csv.column(name).combine_chunks()
        differ = pc.invert(pc.equal(mine, theirs))
        if pc.any(differ).as_py():
            at = pc.index(differ, True).as_py()
            raise AssertionError(f"{name} of row {at}: {mine[at]} here, {theirs[at]} in the batch CSV")
    # The records output: the return code, or ** and the reason.
    chosen = records if lines is None else [records[x - 1] for x in lines]
    rtc = result.column("pps_rtc").to_pylist()
    reasons = result.column("reason").to_pylist()
    for k, line in enumerate(chosen):
        if line[123:125] == b"**":
            assert line.split(b" REJECTED: ", 1)[1].rstrip(b" ").decode("ascii") == reasons[k]
        else:
            assert line[123:125].decode("ascii") == rtc[k] and reasons[k] is None
