#!/usr/bin/env python3
"""Checks the wage-area data set and writes it out as the driver's tables.

Usage: gen_wage_tables.py --manifest data/data_set.txt --out wage_table_data.h
                          [--depfile wage_table_data.h.d]

The manifest names the data set's label and its two CSV files (see the
comments in data/data_set.txt). Every structural fact the lookups rely on is
checked here; a file that breaks one stops the build with a message naming
the file, the line and the rule. On success the tables are written as flat
character tables in the driver's entry layouts:

  MSA-CODE-TABLE   389 entries: code (4) + last row (5 digits)
  MSA-RATE-TABLE   388 rows:    year code (3) + hospital rate (6) + independent rate (6)
  CBSA-CODE-TABLE  460 entries: code (5) + last row (5 digits)
  CBSA-WAGE-TABLE  2260 rows:   year code (3) + wage index (5)

The first code entry of each table is the all-space code owning no rows; it
is built in and must not appear in the files.
"""

import argparse
import os
import re
import sys

MAX_ERRORS = 25

MSA_HEADER = ["msa_code", "hospital_rate", "independent_rate"]
MSA_CODE_ENTRIES = 389           # with the all-space entry
MSA_RURAL_CODES = 65
MSA_URBAN_CODES = 323
MSA_FIRST_URBAN = "0040"
MSA_LAST_URBAN = "9340"
MSA_RATE_ROWS = 388
MSA_HOSP_RANGE_CENTS = (12757, 14635)
MSA_INDEP_RANGE_CENTS = (12318, 14635)
MSA_TELLING_ROWS = {  # key: (row, hospital cents, independent cents)
    "  01": (1, 12757, 12318),
    "  02": (2, 14635, 14635),
    "  03": (3, 12868, 12435),
    "9340": (388, 13702, 13329),
}

CBSA_YEARS = [2006, 2007, 2008, 2009, 2010]  # year codes 001..005
CBSA_HEADER = ["cbsa_code"] + ["wi_%d" % y for y in CBSA_YEARS]
CBSA_CODE_ENTRIES = 460
CBSA_RURAL_CODES = 64
CBSA_URBAN_CODES = 395
CBSA_LAST_URBAN = "49740"
CBSA_WAGE_ROWS = 2260
CBSA_INDEX_RANGE_E4 = (6875, 17701)
CBSA_TELLING_ROWS = {  # key: wage indexes 2006..2010 in units of 0.0001
    "   01": [8885, 8423, 7951, 8017, 7750],
    "   02": [12519, 11224, 12781, 12572, 12343],
    "49740": [9539, 9590, 10014, 9807, 9671],
}
CBSA_SPECIAL_YEARS = {
    "14600": [2009, 2010],
    "16020": [2010],
    "21604": [2006, 2007],
    "29420": [2008, 2009, 2010],
    "31740": [2010],
    "31860": [2010],
    "34940": [2006, 2007, 2008, 2009],
    "35084": [2006, 2007, 2009, 2010],
    "37380": [2008, 2009, 2010],
    "37764": [2008, 2009, 2010],
    "39580": [2006, 2007, 2009, 2010],
    "39660": [2006, 2007, 2009, 2010],
    "42260": [2006, 2007, 2008],
    "42680": [2007, 2008, 2009, 2010],
    "46940": [2006],
}
CBSA_LAST_ROWS_OF_TELLING = {"   01": 5, "   02": 10, "49740": 2260}

LABELS = ("sample", "official")
RATE_RE = re.compile(r"^([0-9]{1,4})\.([0-9]{2})$")    # 9(4)V99
INDEX_RE = re.compile(r"^([0-9])\.([0-9]{4})$")        # 9V9(4)
RURAL_RE = re.compile(r"^[0-9]{2}$")


class Errors:
    def __init__(self):
        self.items = []

    def add(self, where, message):
        self.items.append("%s: %s" % (where, message))

    def __bool__(self):
        return bool(self.items)


def read_manifest(path, errors):
    fields = {}
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except OSError as e:
        errors.add(path, "cannot read the data-set manifest (%s)" % e.strerror)
        return None
    for n, raw in enumerate(lines, 1):
        line = raw.strip()
        if not line or line.startswith("#"):
            continue
        key, sep, value = line.partition("=")
        key, value = key.strip(), value.strip()
        if not sep or key not in ("label", "msa", "cbsa"):
            errors.add("%s:%d" % (path, n), "expected 'label = ...', 'msa = ...' or 'cbsa = ...'")
            continue
        if key in fields:
            errors.add("%s:%d" % (path, n), "'%s' is given twice" % key)
        fields[key] = value
    for key in ("label", "msa", "cbsa"):
        if key not in fields:
            errors.add(path, "'%s' is missing" % key)
    if errors:
        return None
    if fields["label"] not in LABELS:
        errors.add(path, "label must be 'sample' or 'official', not '%s'" % fields["label"])
    base = os.path.dirname(os.path.abspath(path))
    for key in ("msa", "cbsa"):
        name = fields[key]
        if os.path.sep in name or name.startswith("."):
            errors.add(path, "%s file '%s' must be a plain file name beside the manifest" % (key, name))
        if fields["label"] == "official" and "sample" in name.lower():
            errors.add(path, "%s file '%s' is named as sample data but the data set is labelled official"
                       % (key, name))
        fields[key] = os.path.join(base, name)
    return None if errors else fields


def read_csv(path, header, errors):
    """Returns [(line number, [cells])] of a plain comma-separated file."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        errors.add(path, "cannot read (%s)" % e.strerror)
        return None
    if data.startswith(b"\xef\xbb\xbf"):
        errors.add(path + ":1", "starts with a byte-order mark; save it as plain ASCII")
        return None
    try:
        text = data.decode("ascii")
    except UnicodeDecodeError as e:
        errors.add(path, "holds a byte that is not ASCII at offset %d" % e.start)
        return None
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    rows = []
    for n, line in enumerate(lines, 1):
        if line.endswith("\r"):
            line = line[:-1]
        cells = line.split(",")
        if n == 1:
            if cells != header:
                errors.add("%s:1" % path, "header must be '%s'" % ",".join(header))
                return None
            continue
        if len(cells) != len(header):
            errors.add("%s:%d" % (path, n), "%d columns, expected %d" % (len(cells), len(header)))
            continue
        rows.append((n, cells))
    return rows


def code_key(code, urban_width, where, errors):
    """The table key of a code as written in a file: "01" -> "  01" / "   01"."""
    if code.strip() == "":
        errors.add(where, "blank code: the all-space first entry is built in and is not a row of the file")
        return None
    if RURAL_RE.match(code):
        if not 1 <= int(code) <= 80:
            errors.add(where, "rural code '%s' is outside 01-80" % code)
            return None
        return " " * (urban_width - 2) + code
    if len(code) == urban_width and code.isdigit() and code.isascii():
        return code
    errors.add(where, "code '%s' is neither 2 digits (rural) nor %d digits (urban)" % (code, urban_width))
    return None


def check_order(keyed, path, errors):
    for (n_prev, k_prev), (n, k) in zip(keyed, keyed[1:]):
        if k == k_prev:
            errors.add("%s:%d" % (path, n), "code '%s' occurs again (first on line %d)" % (k.strip(), n_prev))
        elif k < k_prev:
            errors.add("%s:%d" % (path, n), "code '%s' is out of order after '%s' (rural codes first, "
                       "then urban, each ascending)" % (k.strip(), k_prev.strip()))


def check_kinds(keys, rural_count, urban_count, urban_width, path, errors, family):
    rural = [k for k in keys if k.startswith(" ")]
    urban = [k for k in keys if not k.startswith(" ")]
    if len(rural) != rural_count or len(urban) != urban_count:
        errors.add(path, "%d rural and %d urban codes; the %s code table needs %d and %d "
                   "(%d entries with the all-space first entry)"
                   % (len(rural), len(urban), family, rural_count, urban_count,
                      rural_count + urban_count + 1))
    return rural, urban


def parse_msa(path, errors):
    rows = read_csv(path, MSA_HEADER, errors)
    if rows is None:
        return None
    entries = []  # (line, key, hospital cents, independent cents)
    for n, cells in rows:
        where = "%s:%d" % (path, n)
        key = code_key(cells[0], 4, where, errors)
        rates = []
        for name, cell, (low, high) in (("hospital_rate", cells[1], MSA_HOSP_RANGE_CENTS),
                                        ("independent_rate", cells[2], MSA_INDEP_RANGE_CENTS)):
            m = RATE_RE.match(cell)
            if not m:
                errors.add(where, "%s '%s' is not a rate of at most 4 integer digits and exactly 2 decimals"
                           % (name, cell))
                rates.append(None)
                continue
            cents = int(m.group(1)) * 100 + int(m.group(2))
            if not low <= cents <= high:
                errors.add(where, "%s %s is outside %d.%02d-%d.%02d" % (name, cell, low // 100, low % 100,
                                                                    high // 100, high % 100))
            rates.append(cents)
        if key is not None and None not in rates:
            entries.append((n, key, rates[0], rates[1]))
    if errors:
        return None
    check_order([(n, k) for n, k, _, _ in entries], path, errors)
    keys = [k for _, k, _, _ in entries]
    rural, urban = check_kinds(keys, MSA_RURAL_CODES, MSA_URBAN_CODES, 4, path, errors, "MSA")
    if urban and (urban[0] != MSA_FIRST_URBAN or urban[-1] != MSA_LAST_URBAN):
        errors.add(path, "urban MSA codes run from '%s' to '%s'; they must run from '%s' to '%s'"
                   % (urban[0], urban[-1], MSA_FIRST_URBAN, MSA_LAST_URBAN))
    if len(entries) != MSA_RATE_ROWS:
        errors.add(path, "%d rows; MSA-RATE-TABLE has %d" % (len(entries), MSA_RATE_ROWS))
    by_key = {k: (row, h, i) for row, (_, k, h, i) in enumerate(entries, 1)}
    for key, want in MSA_TELLING_ROWS.items():
        got = by_key.get(key)
        if got != want:
            errors.add(path, "MSA code '%s' must be row %d with rates %d.%02d and %d.%02d; found %s"
                       % (key.strip(), want[0], want[1] // 100, want[1] % 100, want[2] // 100, want[2] % 100,
                          "no such code" if got is None else
                          "row %d with %d.%02d and %d.%02d" % (got[0], got[1] // 100, got[1] % 100,
                                                              got[2] // 100, got[2] % 100)))
    return None if errors else entries


def parse_cbsa(path, errors):
    rows = read_csv(path, CBSA_HEADER, errors)
    if rows is None:
        return None
    entries = []  # (line, key, [index e4 or None per year])
    for n, cells in rows:
        where = "%s:%d" % (path, n)
        key = code_key(cells[0], 5, where, errors)
        indexes = []
        bad = False
        for year, cell in zip(CBSA_YEARS, cells[1:]):
            if cell == "":
                indexes.append(None)
                continue
            m = INDEX_RE.match(cell)
            if not m:
                errors.add(where, "wi_%d '%s' is not a wage index of 1 integer digit and exactly 4 decimals"
                           % (year, cell))
                bad = True
                continue
            e4 = int(m.group(1)) * 10000 + int(m.group(2))
            low, high = CBSA_INDEX_RANGE_E4
            if not low <= e4 <= high:
                errors.add(where, "wi_%d %s is outside %d.%04d-%d.%04d"
                           % (year, cell, low // 10000, low % 10000, high // 10000, high % 10000))
            indexes.append(e4)
        if key is not None and not bad:
            entries.append((n, key, indexes))
    if errors:
        return None
    check_order([(n, k) for n, k, _ in entries], path, errors)
    keys = [k for _, k, _ in entries]
    rural, urban = check_kinds(keys, CBSA_RURAL_CODES, CBSA_URBAN_CODES, 5, path, errors, "CBSA")
    if urban and urban[-1] != CBSA_LAST_URBAN:
        errors.add(path, "the last urban CBSA code is '%s'; it must be '%s'" % (urban[-1], CBSA_LAST_URBAN))
    seen_special = set()
    for n, key, indexes in entries:
        years = [y for y, v in zip(CBSA_YEARS, indexes) if v is not None]
        want = CBSA_SPECIAL_YEARS.get(key, CBSA_YEARS)
        if key in CBSA_SPECIAL_YEARS:
            seen_special.add(key)
        if years != want:
            errors.add("%s:%d" % (path, n), "CBSA code '%s' has rows for %s; it must have rows for %s"
                       % (key.strip(), ", ".join(map(str, years)) or "no year", ", ".join(map(str, want))))
    for key in sorted(set(CBSA_SPECIAL_YEARS) - seen_special):
        errors.add(path, "CBSA code '%s' is missing" % key)
    total = sum(1 for _, _, ix in entries for v in ix if v is not None)
    if total != CBSA_WAGE_ROWS:
        errors.add(path, "%d wage-index cells; CBSA-WAGE-TABLE has %d rows" % (total, CBSA_WAGE_ROWS))
    by_key = {k: ix for _, k, ix in entries}
    for key, want in CBSA_TELLING_ROWS.items():
        got = by_key.get(key)
        if got != want:
            fmt = lambda ix: ", ".join("-" if v is None else "%d.%04d" % (v // 10000, v % 10000) for v in ix)
            errors.add(path, "CBSA code '%s' must have wage indexes %s; found %s"
                       % (key.strip(), fmt(want), "no such code" if got is None else fmt(got)))
    if errors:
        return None
    last = 0
    for _, key, ix in entries:
        last += sum(1 for v in ix if v is not None)
        if key in CBSA_LAST_ROWS_OF_TELLING and last != CBSA_LAST_ROWS_OF_TELLING[key]:
            errors.add(path, "CBSA code '%s' must own rows up to %d; it owns rows up to %d"
                       % (key.strip(), CBSA_LAST_ROWS_OF_TELLING[key], last))
    return None if errors else entries


def c_table(name, comment, entries, per_line):
    out = ["// %s" % comment, "inline constexpr char %s[] =" % name]
    for i in range(0, len(entries), per_line):
        out.append("    " + " ".join('"%s"' % e for e in entries[i:i + per_line]))
    out[-1] += ";"
    return "\n".join(out)


def render(label, manifest, msa, cbsa):
    msa_codes = ["    00000"]
    msa_rows = []
    for _, key, hosp, indep in msa:
        msa_rows.append("001%06d%06d" % (hosp, indep))
        msa_codes.append("%s%05d" % (key, len(msa_rows)))
    cbsa_codes = ["     00000"]
    cbsa_rows = []
    for _, key, indexes in cbsa:
        for year_code, v in enumerate(indexes, 1):
            if v is not None:
                cbsa_rows.append("%03d%05d" % (year_code, v))
        cbsa_codes.append("%s%05d" % (key, len(cbsa_rows)))
    assert len(msa_codes) == MSA_CODE_ENTRIES and len(cbsa_codes) == CBSA_CODE_ENTRIES
    parts = [
        "// Generated by pricing/gen_wage_tables.py from %s: do not edit." % os.path.basename(manifest),
        "// The wage-area tables of the \"%s\" data set, in the driver's entry layouts." % label,
        "#ifndef ZK_PRICING_WAGE_TABLE_DATA_H_",
        "#define ZK_PRICING_WAGE_TABLE_DATA_H_",
        "",
        "namespace zk::wage_data {",
        "",
        'inline constexpr char kDataSetLabel[] = "%s";' % label,
        "",
        c_table("kMsaCodeTable", "MSA-CODE-TABLE: code (4) + last row (5).", msa_codes, 6),
        "",
        c_table("kMsaRateTable", "MSA-RATE-TABLE: year code (3) + hospital rate 9(4)V99 + independent rate 9(4)V99.",
                msa_rows, 4),
        "",
        c_table("kCbsaCodeTable", "CBSA-CODE-TABLE: code (5) + last row (5).", cbsa_codes, 6),
        "",
        c_table("kCbsaWageTable", "CBSA-WAGE-TABLE: year code (3) + wage index 9V9(4).", cbsa_rows, 8),
        "",
        "}  // namespace zk::wage_data",
        "",
        "#endif  // ZK_PRICING_WAGE_TABLE_DATA_H_",
        "",
    ]
    return "\n".join(parts)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--depfile")
    args = parser.parse_args()

    errors = Errors()
    manifest = read_manifest(args.manifest, errors)
    msa = cbsa = None
    if manifest:
        msa = parse_msa(manifest["msa"], errors)
        cbsa = parse_cbsa(manifest["cbsa"], errors)
    if errors or msa is None or cbsa is None:
        print("error: the wage-area data set cannot be built into the driver:", file=sys.stderr)
        for item in errors.items[:MAX_ERRORS]:
            print("  " + item, file=sys.stderr)
        if len(errors.items) > MAX_ERRORS:
            print("  ... and %d more" % (len(errors.items) - MAX_ERRORS), file=sys.stderr)
        return 1

    text = render(manifest["label"], args.manifest, msa, cbsa)
    with open(args.out + ".tmp", "w", encoding="ascii") as f:
        f.write(text)
    os.replace(args.out + ".tmp", args.out)
    if args.depfile:
        deps = [os.path.abspath(p) for p in (args.manifest, manifest["msa"], manifest["cbsa"])]
        with open(args.depfile, "w", encoding="utf-8") as f:
            f.write("%s: %s\n" % (args.out, " ".join(d.replace(" ", "\\ ") for d in deps)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
