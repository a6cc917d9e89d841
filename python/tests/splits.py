"""The splits of a text input format, as Hadoop and Spark cut a file."""


def splits_of(data, cuts):
    """What each split of a text input format reads: a split that does not
    begin the file starts after the first line end at or after its start,
    and every split reads past its end to finish its last line."""
    bounds = [0, *cuts, len(data)]
    splits = []
    for start, end in zip(bounds, bounds[1:]):
        begin = 0 if start == 0 else data.find(b"\n", start) + 1 or len(data)
        stop = (data.find(b"\n", end) + 1 or len(data)) if end < len(data) else len(data)
        splits.append(data[begin:stop] if begin < stop else b"")
    return splits
