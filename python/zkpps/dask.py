"""Claim files as Dask DataFrames, read where the workers are.

    import zkpps, zkpps.dask
    claims = zkpps.dask.read_claims("s3://bucket/claims-2010.txt", blocksize="64MiB")
    priced = claims.map_partitions(zkpps.price_frame)
    priced.groupby("pps_rtc_name", observed=True)["pps_composite_rate_x100"].sum().compute()

read_claims cuts the file (a path or any fsspec URL) into blocks at line
ends, as dask.bytes.read_bytes does; each block is read once, its line
ends counted and its lines made the frame zkpps.read_claims makes of them
(every claim field a column of str, exactly), indexed by their line in
the whole file counted from 0. The blocks' frames together are
zkpps.read_claims(file), index and all.
"""

import operator

from . import _frame


def _line_ends(block):
    return block.count(b"\n")


def read_claims(url, blocksize="64MiB", storage_options=None):
    """A dask DataFrame of the claim file at `url` (a path or an fsspec
    URL; `storage_options` go to its file system), one partition per
    block of about `blocksize` bytes (a number or a text such as "64MiB"),
    cut at line ends. A line that is not a claim record is a
    zkpps.ClaimError naming the URL and the line, when its partition is
    computed."""
    import dask
    import dask.dataframe as dd
    from dask.bytes import read_bytes

    _, files = read_bytes(url, delimiter=b"\n", blocksize=blocksize, sample=False, **(storage_options or {}))
    if len(files) != 1:
        raise ValueError(f"zkpps: {url!r} names {len(files)} files, not one")
    blocks = files[0]
    parts = []
    first_line = 1
    for block in blocks:
        parts.append(dask.delayed(_frame.claims_of_lines)(block, url, first_line))
        first_line = dask.delayed(operator.add)(first_line, dask.delayed(_line_ends)(block))
    meta = _frame.claims_of_lines(b"", url)
    return dd.from_delayed(parts, meta=meta, verify_meta=False)
