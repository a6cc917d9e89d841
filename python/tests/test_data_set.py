"""Data sets chosen at run time from Python: Pricer(data_set=DIR), the
library's set through zkpps.data_set(), and ZKPPS_DATA_SET naming a set
that breaks a rule."""

import hashlib
import os
import shutil
import subprocess
import sys

import pytest

import zkpps

DATA_DIR = os.path.join(os.environ.get("ZK_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")), "data")
MSA = "msa_composite_rates_2005.sample.csv"
CBSA = "cbsa_wage_index.sample.csv"


def copy_of_sample(tmp_path):
    d = tmp_path / "set"
    d.mkdir()
    for name in ("data_set.txt", MSA, CBSA):
        shutil.copyfile(os.path.join(DATA_DIR, name), d / name)
    return d


def rehash(d):
    lines = (d / "data_set.txt").read_text().splitlines()
    for key, name in (("msa", MSA), ("cbsa", CBSA)):
        sha = hashlib.sha256((d / name).read_bytes()).hexdigest()
        lines = [f"{key}_sha256 = {sha}" if line.startswith(f"{key}_sha256 =") else line for line in lines]
    (d / "data_set.txt").write_text("\n".join(lines) + "\n")


def replace_line(path, prefix, line):
    lines = path.read_text().splitlines()
    lines = [line if old.startswith(prefix) else old for old in lines]
    path.write_text("\n".join(lines) + "\n")


def changed_copy(tmp_path):
    d = copy_of_sample(tmp_path)
    replace_line(d / CBSA, "13320,", "13320,1.0662,1.1013,1.0709,1.1845,1.0676")
    replace_line(d / "data_set.txt", "name =", "name = changed")
    rehash(d)
    return d


def claim(cbsa, thru_date="20090615"):
    return zkpps.claim_record(thru_date=thru_date, birth_date="19450101", height="170", weight="70",
                              provider_type="41", msa="01", cbsa=cbsa, rev_code="0821")


def test_the_changed_copy_prices_its_code_differently_and_names_itself(tmp_path):
    d = changed_copy(tmp_path)
    with zkpps.Pricer(data_set=str(d)) as changed, zkpps.Pricer() as builtin:
        assert changed.price(claim("13320")).composite_rate != builtin.price(claim("13320")).composite_rate
        assert changed.price(claim("01")).result == builtin.price(claim("01")).result
        ds = changed.data_set
        assert (ds.name, ds.revision, ds.official) == ("changed", "1", False)
        hashes = [hashlib.sha256((d / name).read_bytes()).hexdigest() for name in (MSA, CBSA)]
        assert ds.fingerprint == hashlib.sha256(("\n".join(hashes) + "\n").encode()).hexdigest()
        assert ds.title == f"changed revision 1 (fingerprint {ds.fingerprint[:12]})"
        assert builtin.data_set == zkpps.data_set() != ds
    assert zkpps.data_set == "sample" and zkpps.data_set().name == "sample"


@pytest.mark.parametrize("name, breaks, file, rule", [
    ("order", lambda d: replace_line(d / CBSA, "13320,", "13300,1.0662,1.1013,1.0709,1.0845,1.0676") or rehash(d),
     CBSA, "occurs again"),
    ("hash", lambda d: replace_line(d / CBSA, "13320,", "13320,1.0662,1.1013,1.0709,1.1845,1.0676"),
     "data_set.txt", "cbsa file 'cbsa_wage_index.sample.csv' has SHA-256"),
    ("missing", lambda d: os.remove(d / MSA), MSA, "No such file or directory"),
    ("loop", lambda d: os.remove(d / MSA) or os.symlink(MSA, d / MSA), MSA, "Too many levels of symbolic links"),
])
def test_a_broken_set_makes_no_pricer(tmp_path, name, breaks, file, rule):
    d = copy_of_sample(tmp_path)
    breaks(d)
    with pytest.raises(zkpps.DataSetError) as e:
        zkpps.Pricer(data_set=str(d))
    assert e.value.reason.startswith(str(d / file)) and rule in e.value.reason, e.value.reason


def test_a_broken_set_in_the_environment_prices_nothing(tmp_path):
    d = copy_of_sample(tmp_path)
    os.remove(d / CBSA)
    script = ("import zkpps\n"
              "for call in (zkpps.Pricer, zkpps.data_set):\n"
              "    try:\n"
              "        call()\n"
              "    except zkpps.DataSetError as e:\n"
              "        print('refused', e.reason)\n")
    out = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                         env={**os.environ, "ZKPPS_DATA_SET": str(d)})
    assert out.returncode == 0, out.stderr
    want = f"refused ZKPPS_DATA_SET: {d / CBSA}: cannot read (No such file or directory)\n"
    assert out.stdout == want * 2
