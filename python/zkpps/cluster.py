"""Prices a claim file on a Dask cluster, piece by piece.

    python3 -m zkpps.cluster --scheduler ADDRESS --output-dir DIR \\
        [--output records|csv] [--header] [--accept-rejects] [--piece-mib N] INPUT
    python3 -m zkpps.cluster --local N --output-dir DIR ... INPUT

INPUT must be readable by every worker at the same path (shared storage).
The client cuts it into pieces at line ends, the workers count each piece's
lines, and then price each piece with the batch mode of the ZKMGR100 that
came with this package, told the number of the piece's first line. Each
piece becomes DIR/part-NNNNN, written under a temporary name beginning with
a dot and renamed when complete, so a piece priced twice (a worker lost and
its task run again) leaves one part. DIR/_SUCCESS comes last, once every
part is in place, holding the counts of the whole run as JSON.

The parts, concatenated in order, are byte for byte the output of
`ZKMGR100 --batch INPUT --output records` (or csv, with --header) on one
machine. Exit status: 0 when every line was a claim record, 1 when lines
were rejected (0 with --accept-rejects), 2 when the job could not be done;
then there is no _SUCCESS.
"""

import argparse
import decimal
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

EXIT_ALL_READ = 0
EXIT_REJECTED = 1
EXIT_FAILED = 2

# Bytes read at a time when counting lines and feeding the pricer.
_BLOCK_BYTES = 1 << 20
# Bytes read past a cut to find the line end that moves it.
_SCAN_BYTES = 1 << 16
_MAX_PIECES = 99999  # part-NNNNN

_SUMMARY = re.compile(
    rb"batch: (\d+) lines: (\d+) claims priced \((\d+) paid, (\d+) not paid\), "
    rb"(\d+) lines rejected; total paid (-?\d+\.\d\d);")


class JobError(Exception):
    """The job cannot be done; the message says why."""


def batch_program():
    """The ZKMGR100 that came with this package.

    ZKPPS_BATCH_PROGRAM names another one. Otherwise the build tree's
    (<build>/python/zkpps -> <build>/manager) or the installed one
    (<prefix>/lib/python3/dist-packages/zkpps -> <prefix>/bin)."""
    named = os.environ.get("ZKPPS_BATCH_PROGRAM")
    if named:
        return named
    here = os.path.dirname(os.path.abspath(__file__))
    for candidate in (os.path.join(here, "..", "..", "manager", "ZKMGR100"),
                      os.path.join(here, "..", "..", "..", "..", "bin", "ZKMGR100")):
        if os.access(candidate, os.X_OK):
            return os.path.normpath(candidate)
    found = shutil.which("ZKMGR100")
    if found:
        return found
    raise JobError("cannot find the ZKMGR100 program of this package (set ZKPPS_BATCH_PROGRAM)")


def cut_points(path, piece_bytes):
    """Offsets where pieces start: 0, then for each multiple of piece_bytes
    the offset after the first line end at or after it. Every piece but
    the last ends with a line end; none is empty."""
    size = os.path.getsize(path)
    starts = [0]
    with open(path, "rb") as f:
        at = piece_bytes
        while at < size:
            f.seek(at)
            offset = at
            while True:
                block = f.read(_SCAN_BYTES)
                if not block:
                    offset = size
                    break
                lf = block.find(b"\n")
                if lf >= 0:
                    offset += lf + 1
                    break
                offset += len(block)
            if offset >= size:
                break
            if offset > starts[-1]:
                starts.append(offset)
            at = offset + piece_bytes
    return starts, size


def read_range(path, start, end):
    """Bytes [start, end) of the file, a block at a time."""
    with open(path, "rb") as f:
        f.seek(start)
        left = end - start
        while left > 0:
            block = f.read(min(_BLOCK_BYTES, left))
            if not block:
                raise JobError(f"{path} is shorter than when the job began")
            yield block
            left -= len(block)


def count_lines(path, start, end):
    """Line ends in [start, end) of the file."""
    return sum(block.count(b"\n") for block in read_range(path, start, end))


def part_name(index):
    return f"part-{index:05d}"


def price_piece(index, path, start, end, first_line, output, header, out_dir):
    """Prices bytes [start, end) of the file, their first line numbered
    first_line, into out_dir/part-<index>. Returns the run's counts."""
    program = batch_program()
    final = os.path.join(out_dir, part_name(index))
    fd, temporary = tempfile.mkstemp(prefix=f".{part_name(index)}.", suffix=".partial", dir=out_dir)
    try:
        with os.fdopen(fd, "wb") as out, tempfile.TemporaryFile() as err:
            args = [program, "--batch", "-", "--output", output, "--accept-rejects", "--threads", "1",
                    "--first-line", str(first_line)]
            if header and index == 0:
                args.append("--header")
            proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=out, stderr=err)
            try:
                for block in read_range(path, start, end):
                    proc.stdin.write(block)
            except BrokenPipeError:
                pass  # the program ended early: its status says why
            except BaseException:
                proc.kill()  # the input went wrong: no part from it
                raise
            finally:
                try:
                    proc.stdin.close()
                except BrokenPipeError:
                    pass
                status = proc.wait()
            err.seek(0)
            said = err.read()
            if status != EXIT_ALL_READ:
                reason = said.decode("ascii", "backslashreplace").strip() or f"exit status {status}"
                raise JobError(f"piece {index} (bytes {start} to {end}): {reason}")
            out.flush()
            os.fsync(out.fileno())
        match = _SUMMARY.search(said)
        if not match:
            raise JobError(f"piece {index}: the batch run gave no summary")
        os.rename(temporary, final)
        temporary = None
    finally:
        if temporary is not None:
            try:
                os.unlink(temporary)
            except FileNotFoundError:
                pass
    lines, priced, paid, _, rejected, total = match.groups()
    return {"lines": int(lines), "priced": int(priced), "paid": int(paid),
            "rejected": int(rejected), "total_paid": total.decode("ascii")}


def _sync_directory(path):
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def check_paths(path, out_dir):
    """The absolute paths of the input and of the output directory, made
    when missing; raises JobError when they cannot be used."""
    path = os.path.abspath(path)
    out_dir = os.path.abspath(out_dir)
    if not os.path.isfile(path) or not os.access(path, os.R_OK):
        raise JobError(f"{path} is not a readable file")
    os.makedirs(out_dir, exist_ok=True)
    if os.listdir(out_dir):
        raise JobError(f"{out_dir} is not empty: give the job a new or empty directory")
    return path, out_dir


def run_job(client, path, out_dir, output="records", header=False, piece_bytes=64 << 20):
    """Prices the file on the cluster of `client` into out_dir. Returns the
    counts of the whole run (what _SUCCESS holds)."""
    path, out_dir = check_paths(path, out_dir)
    starts, size = cut_points(path, piece_bytes)
    if len(starts) > _MAX_PIECES:
        raise JobError(f"{path} would make more than {_MAX_PIECES} pieces: give a larger --piece-mib")
    ends = starts[1:] + [size]

    # Count the lines of every piece, then number each piece's first line.
    counts = client.gather(client.map(count_lines, [path] * len(starts), starts, ends, pure=False))
    first_lines = []
    line = 1
    for c in counts:
        first_lines.append(line)
        line += c

    futures = client.map(price_piece, range(len(starts)), [path] * len(starts), starts, ends, first_lines,
                         [output] * len(starts), [header] * len(starts), [out_dir] * len(starts), pure=False)
    results = client.gather(futures)

    # Parts left by a task that was lost with its worker.
    for name in os.listdir(out_dir):
        if name.startswith(".part-") and name.endswith(".partial"):
            os.unlink(os.path.join(out_dir, name))
    total = sum((decimal.Decimal(r["total_paid"]) for r in results), decimal.Decimal("0.00"))
    summary = {
        "lines": sum(r["lines"] for r in results),
        "priced": sum(r["priced"] for r in results),
        "paid": sum(r["paid"] for r in results),
        "rejected": sum(r["rejected"] for r in results),
        "total_paid": str(total),
        "parts": len(results),
    }
    _sync_directory(out_dir)
    success = os.path.join(out_dir, "_SUCCESS")
    with open(success + ".partial", "w", encoding="ascii") as f:
        json.dump(summary, f, indent=1)
        f.write("\n")
        f.flush()
        os.fsync(f.fileno())
    os.rename(success + ".partial", success)
    _sync_directory(out_dir)
    return summary


def _piece_mib(text):
    try:
        value = decimal.Decimal(text)
    except decimal.InvalidOperation:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}")
    if not value.is_finite() or value <= 0 or value > 4096:
        raise argparse.ArgumentTypeError("must be more than 0 and at most 4096")
    piece_bytes = int(value * (1 << 20))
    if piece_bytes < 1:
        raise argparse.ArgumentTypeError("must be at least one byte")
    return piece_bytes


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(EXIT_FAILED, f"{self.prog}: {message}\n")


def main(argv=None):
    parser = _Parser(prog="python3 -m zkpps.cluster",
                     description="Price a claim file on a Dask cluster into DIR/part-NNNNN and DIR/_SUCCESS.")
    where = parser.add_mutually_exclusive_group(required=True)
    where.add_argument("--scheduler", metavar="ADDRESS", help="the Dask scheduler, e.g. tcp://10.0.0.5:8786")
    where.add_argument("--local", metavar="N", type=int, choices=range(1, 257),
                       help="start a local cluster of N worker processes instead")
    parser.add_argument("--output-dir", metavar="DIR", required=True, help="a new or empty directory")
    parser.add_argument("--output", choices=("records", "csv"), default="records")
    parser.add_argument("--header", action="store_true", help="start CSV output with a line of field names")
    parser.add_argument("--accept-rejects", action="store_true",
                        help="exit with status 0 even when lines were rejected")
    parser.add_argument("--piece-mib", metavar="N", type=_piece_mib, default=64 << 20,
                        help="size of a piece in MiB (default 64; may be a fraction)")
    parser.add_argument("input", metavar="INPUT", help="the claim file, at the same path on every worker")
    args = parser.parse_args(argv)
    if args.header and args.output != "csv":
        parser.error("--header needs --output csv")

    try:
        from distributed import Client, LocalCluster
    except ImportError:
        print("zkpps.cluster: Dask's distributed package is not installed", file=sys.stderr)
        return EXIT_FAILED
    # Tasks refer to this module by name, so the workers import the package
    # (running with -m, this file is __main__).
    from zkpps import cluster as tasks
    cluster = None
    try:
        batch_program()
        check_paths(args.input, args.output_dir)
        if args.local:
            cluster = LocalCluster(n_workers=args.local, threads_per_worker=1, processes=True,
                                   host="127.0.0.1", dashboard_address=None)
            client = Client(cluster)
        else:
            client = Client(args.scheduler, timeout="30s")
        with client:
            summary = tasks.run_job(client, args.input, args.output_dir, args.output, args.header,
                                    args.piece_mib)
    except (JobError, OSError) as e:
        print(f"zkpps.cluster: {e}", file=sys.stderr)
        return EXIT_FAILED
    except Exception as e:  # a task's failure comes back as its exception
        print(f"zkpps.cluster: the job failed: {e}", file=sys.stderr)
        return EXIT_FAILED
    finally:
        if cluster is not None:
            cluster.close()
    print(f"zkpps.cluster: {summary['lines']} lines: {summary['priced']} claims priced "
          f"({summary['paid']} paid), {summary['rejected']} lines rejected; total paid {summary['total_paid']}; "
          f"{summary['parts']} parts in {args.output_dir}", file=sys.stderr)
    return EXIT_REJECTED if summary["rejected"] and not args.accept_rejects else EXIT_ALL_READ


if __name__ == "__main__":
    sys.exit(main())
