"""zkpps.dask: a claim file as a Dask DataFrame, read by blocks through
fsspec, against zkpps.read_claims and price_frame of the whole file."""

import os
import subprocess

import pytest

import zkpps

pd = pytest.importorskip("pandas")
pytest.importorskip("dask.dataframe")
fsspec = pytest.importorskip("fsspec")
import zkpps.dask  # noqa: E402  (after the skips: it needs dask)

BUILD = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(zkpps.__file__))))
GEN_CLAIMS = os.environ.get("ZK_GEN_CLAIMS") or os.path.join(BUILD, "tools", "gen_claims")


@pytest.fixture(scope="module")
def claim_file(tmp_path_factory):
    path = tmp_path_factory.mktemp("dask") / "claims.txt"
    subprocess.run([GEN_CLAIMS, "--count", "5000", "--out", str(path)], check=True)
    return path


@pytest.mark.parametrize("blocksize", [
    7919,  # blocks cut in the middle of lines, many of them
    "64MiB",  # one block
])
def test_blocks_together_are_the_whole_file(claim_file, blocksize):
    fs = fsspec.filesystem("memory")
    fs.pipe_file("/dask/claims.txt", claim_file.read_bytes())
    try:
        claims = zkpps.dask.read_claims("memory://dask/claims.txt", blocksize=blocksize)
        whole = zkpps.read_claims(str(claim_file))
        assert (claims.npartitions == 1) == (blocksize == "64MiB") and claims.npartitions < 100
        pd.testing.assert_frame_equal(claims.compute(scheduler="sync"), whole)
        # Threads read the file by its path: this fsspec's memory file system
        # hands every reader one shared file object, whose position they race on.
        on_disk = zkpps.dask.read_claims(f"file://{claim_file}", blocksize=blocksize)
        pd.testing.assert_frame_equal(on_disk.map_partitions(zkpps.price_frame).compute(scheduler="threads"),
                                      zkpps.price_frame(whole))
    finally:
        fs.rm("/dask", recursive=True)


def test_a_line_that_is_no_record_is_named_by_its_line_in_the_file(claim_file, tmp_path):
    lines = claim_file.read_bytes().splitlines(keepends=True)
    lines[4321] = b"short\n"
    path = tmp_path / "bad.txt"
    path.write_bytes(b"".join(lines))
    claims = zkpps.dask.read_claims(f"file://{path}", blocksize=50000)
    with pytest.raises(zkpps.ClaimError, match=r"bad\.txt: line 4322: wrong length: 5 characters"):
        claims.compute(scheduler="sync")
