"""Prices a claim file on a Dask cluster, piece by piece.

    python3 -m zkpps.cluster --scheduler ADDRESS --output-dir DIR \\
        [--output records|csv] [--header] [--accept-rejects] [--piece-mib N] [--wait S] INPUT
    python3 -m zkpps.cluster --local N --output-dir DIR ... INPUT

INPUT must be readable by every worker at the same path (shared storage).
The client cuts it into pieces at line ends, the workers count each piece's
lines, and then price each piece with the batch mode of the ZKMGR100 that
came with this package, told the number of the piece's first line. Each
piece becomes DIR/part-NNNNN, written under a temporary name beginning with
a dot and renamed when complete, so a piece priced twice (a worker lost and
its task run again) leaves one part. DIR/_SUCCESS comes last, once every
part is in place, holding the counts of the whole run as JSON.

A job claims DIR before its first part: it creates DIR/.zkpps-cluster-job
exclusively (another job started into DIR at the same time is refused),
then refuses DIR if anything else is in it, and removes the claim at its
end. It removes only its own partial files, and writes _SUCCESS only when
the parts in DIR are the ones its tasks wrote. Parts and _SUCCESS get the
mode the client's umask gives. A scheduler without workers is waited for
--wait seconds (60 by default), saying so.

The parts, concatenated in order, are byte for byte the output of
`ZKMGR100 --batch INPUT --output records` (or csv, with --header) on one
machine. Exit status: 0 when every line was a claim record, 1 when lines
were rejected (0 with --accept-rejects), 2 when the job could not be done;
then there is no _SUCCESS.
"""

import argparse
import asyncio
import decimal
import json
import os
import re
import secrets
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
# The file that claims the output directory for one job.
_CLAIM = ".zkpps-cluster-job"
_DEFAULT_WAIT_S = 60
_MAX_WAIT_S = 86400

_SUMMARY = re.compile(
    rb"batch: (\d+) lines: (\d+) claims priced \((\d+) paid, (\d+) not paid\), "
    rb"(\d+) lines rejected; total paid (-?\d+\.\d\d);")


class JobError(Exception):
    """The job cannot be done; the message says why."""


def shown(text):
    """A name (str as the command line or os gives it, or bytes) as a
    message shows it: every control character (C0, DEL, C1) and every
    byte that is not part of valid UTF-8 as \\xNN, a backslash as \\\\;
    printable ASCII and valid UTF-8 kept, as ZKMGR100 shows them."""
    out = []
    for c in os.fsencode(text).decode("utf-8", "surrogateescape"):
        code = ord(c)
        if c == "\\":
            out.append("\\\\")
        elif 0x20 <= code < 0x7F or (code >= 0xA0 and not 0xDC80 <= code <= 0xDCFF):
            out.append(c)
        else:  # a control character, or a byte that was not UTF-8
            out.extend(f"\\x{b:02X}" for b in c.encode("utf-8", "surrogateescape"))
    return "".join(out)


def _os_error_text(e):
    """An OSError's message as Python words it, with the names in it shown
    escaped rather than as Python literals."""
    if e.filename is None or e.errno is None:
        return shown(str(e))
    names = f"'{shown(e.filename)}'" + (f" -> '{shown(e.filename2)}'" if e.filename2 is not None else "")
    return f"[Errno {e.errno}] {e.strerror}: {names}"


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
                raise JobError(f"{shown(path)} is shorter than when the job began")
            yield block
            left -= len(block)


def count_lines(path, start, end):
    """Line ends in [start, end) of the file."""
    return sum(block.count(b"\n") for block in read_range(path, start, end))


def part_name(index):
    return f"part-{index:05d}"


def _partial_prefix(index, token):
    return f".{part_name(index)}.{token}."


def price_piece(index, path, start, end, first_line, output, header, out_dir, token, mode):
    """Prices bytes [start, end) of the file, their first line numbered
    first_line, into out_dir/part-<index> of the job `token`, a file of
    the given mode. Returns the run's counts and the part's inode and size."""
    program = batch_program()
    final = os.path.join(out_dir, part_name(index))
    fd, temporary = tempfile.mkstemp(prefix=_partial_prefix(index, token), suffix=".partial", dir=out_dir)
    try:
        os.fchmod(fd, mode)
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
            written = os.fstat(out.fileno())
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
            "rejected": int(rejected), "total_paid": total.decode("ascii"),
            "inode": written.st_ino, "bytes": written.st_size}


def _sync_directory(path):
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def check_input(path):
    """The absolute path of the input; raises JobError when it cannot be read."""
    path = os.path.abspath(path)
    if not os.path.isfile(path) or not os.access(path, os.R_OK):
        raise JobError(f"{shown(path)} is not a readable file")
    return path


def claim_directory(out_dir):
    """Claims the output directory, made when missing, for one job: creates
    out_dir/.zkpps-cluster-job exclusively, holding a token of its own, and
    lets it go again when anything else is in the directory. Returns the
    token; raises JobError when another job holds the directory or it is
    not empty."""
    os.makedirs(out_dir, exist_ok=True)
    token = secrets.token_hex(8)
    try:
        fd = os.open(os.path.join(out_dir, _CLAIM), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o666)
    except FileExistsError:
        raise JobError(f"{shown(out_dir)} is claimed by another job (its {_CLAIM}, which a killed job "
                       "leaves behind): give the job a new or empty directory") from None
    with os.fdopen(fd, "w", encoding="ascii") as f:
        f.write(token + "\n")
    if [name for name in os.listdir(out_dir) if name != _CLAIM]:
        release_directory(out_dir, token)
        raise JobError(f"{shown(out_dir)} is not empty: give the job a new or empty directory")
    return token


def _holds_claim(out_dir, token):
    try:
        with open(os.path.join(out_dir, _CLAIM), encoding="ascii", errors="replace") as f:
            return f.read() == token + "\n"
    except FileNotFoundError:
        return False


def release_directory(out_dir, token):
    """Removes the claim of the job `token` on the directory, if it still holds it."""
    if _holds_claim(out_dir, token):
        try:
            os.unlink(os.path.join(out_dir, _CLAIM))
        except FileNotFoundError:
            pass


def _umask():
    """The process's umask, read without changing it where Linux tells it."""
    try:
        with open("/proc/self/status", encoding="ascii", errors="replace") as f:
            for line in f:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError):
        pass
    mask = os.umask(0o022)
    os.umask(mask)
    return mask


def _check_own_parts(out_dir, token, results):
    """Raises JobError unless the parts in out_dir are those the job's
    tasks wrote (the same inode and size each) and the job still holds
    the directory."""
    wrote = {part_name(i): (r["inode"], r["bytes"]) for i, r in enumerate(results)}
    for name in sorted(os.listdir(out_dir)):
        if name.startswith("part-") and name not in wrote:
            raise JobError(f"{shown(os.path.join(out_dir, name))} was not written by this job: no _SUCCESS")
    for name, (inode, size) in wrote.items():
        path = os.path.join(out_dir, name)
        found = os.stat(path)
        if (found.st_ino, found.st_size) != (inode, size):
            raise JobError(f"{shown(path)} was not written by this job: no _SUCCESS")
    if not _holds_claim(out_dir, token):
        raise JobError(f"{shown(out_dir)} is no longer claimed by this job ({_CLAIM}): no _SUCCESS")


def run_job(client, path, out_dir, output="records", header=False, piece_bytes=64 << 20, token=None):
    """Prices the file on the cluster of `client` into out_dir. Returns the
    counts of the whole run (what _SUCCESS holds). `token` is the claim on
    out_dir the caller holds (claim_directory); without one the job claims
    out_dir itself and lets it go at its end."""
    path = check_input(path)
    out_dir = os.path.abspath(out_dir)
    if token is None:
        token = claim_directory(out_dir)
        try:
            return run_job(client, path, out_dir, output, header, piece_bytes, token)
        finally:
            release_directory(out_dir, token)
    starts, size = cut_points(path, piece_bytes)
    if len(starts) > _MAX_PIECES:
        raise JobError(f"{shown(path)} would make more than {_MAX_PIECES} pieces: give a larger --piece-mib")
    ends = starts[1:] + [size]

    # Count the lines of every piece, then number each piece's first line.
    counts = client.gather(client.map(count_lines, [path] * len(starts), starts, ends, pure=False))
    first_lines = []
    line = 1
    for c in counts:
        first_lines.append(line)
        line += c

    n = len(starts)
    futures = client.map(price_piece, range(n), [path] * n, starts, ends, first_lines, [output] * n,
                         [header] * n, [out_dir] * n, [token] * n, [0o666 & ~_umask()] * n, pure=False)
    results = client.gather(futures)

    # Parts of this job left by a task that was lost with its worker.
    for name in os.listdir(out_dir):
        if name.startswith(".part-") and f".{token}." in name and name.endswith(".partial"):
            os.unlink(os.path.join(out_dir, name))
    _check_own_parts(out_dir, token, results)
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


def _positive_number(text, most):
    """The number `text`, more than 0 and at most `most`, for argparse."""
    try:
        value = decimal.Decimal(text)
    except decimal.InvalidOperation:
        raise argparse.ArgumentTypeError(f"not a number: {text!r}")
    if not value.is_finite() or value <= 0 or value > most:
        raise argparse.ArgumentTypeError(f"must be more than 0 and at most {most}")
    return value


def _wait_seconds(text):
    return _positive_number(text, _MAX_WAIT_S)


def wait_for_a_worker(client, where, wait_s):
    """Returns once the scheduler of `client` has a worker, saying that it
    waits when there is none yet; raises JobError after wait_s seconds."""
    if client.scheduler_info().get("workers"):
        return
    print(f"zkpps.cluster: waiting up to {wait_s} s for a worker at {shown(where)}", file=sys.stderr, flush=True)
    try:
        client.wait_for_workers(1, timeout=float(wait_s))
    except (TimeoutError, asyncio.TimeoutError):
        raise JobError(f"no worker joined the scheduler at {shown(where)} in {wait_s} s (see --wait)") from None


def _piece_mib(text):
    value = _positive_number(text, 4096)
    piece_bytes = int(value * (1 << 20))
    if piece_bytes < 1:
        raise argparse.ArgumentTypeError("must be at least one byte")
    return piece_bytes


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(EXIT_FAILED, f"{self.prog}: {shown(message)}\n")


def _arguments(argv):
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
    parser.add_argument("--wait", metavar="S", type=_wait_seconds, default=decimal.Decimal(_DEFAULT_WAIT_S),
                        help=f"seconds to wait for a worker when the scheduler has none "
                             f"(default {_DEFAULT_WAIT_S}; may be a fraction)")
    parser.add_argument("input", metavar="INPUT", help="the claim file, at the same path on every worker")
    args = parser.parse_args(argv)
    if args.header and args.output != "csv":
        parser.error("--header needs --output csv")
    return args


def main(argv=None):
    args = _arguments(argv)
    try:
        from distributed import Client, LocalCluster
    except ImportError:
        print("zkpps.cluster: Dask's distributed package is not installed", file=sys.stderr)
        return EXIT_FAILED
    # Tasks refer to this module by name, so the workers import the package
    # (running with -m, this file is __main__).
    from zkpps import cluster as tasks
    cluster = None
    out_dir = os.path.abspath(args.output_dir)
    token = None
    try:
        batch_program()
        check_input(args.input)
        token = claim_directory(out_dir)
        if args.local:
            cluster = LocalCluster(n_workers=args.local, threads_per_worker=1, processes=True,
                                   host="127.0.0.1", dashboard_address=None)
            client = Client(cluster)
        else:
            client = Client(args.scheduler, timeout="30s")
        with client:
            wait_for_a_worker(client, args.scheduler or client.scheduler.address, args.wait)
            summary = tasks.run_job(client, args.input, out_dir, args.output, args.header, args.piece_mib,
                                    token)
    except JobError as e:
        print(f"zkpps.cluster: {e}", file=sys.stderr)
        return EXIT_FAILED
    except OSError as e:
        print(f"zkpps.cluster: {_os_error_text(e)}", file=sys.stderr)
        return EXIT_FAILED
    except Exception as e:  # a task's failure comes back as its exception
        said = e if isinstance(e, tasks.JobError) else shown(str(e))
        print(f"zkpps.cluster: the job failed: {said}", file=sys.stderr)
        return EXIT_FAILED
    finally:
        if cluster is not None:
            cluster.close()
        if token is not None:
            release_directory(out_dir, token)
    print(f"zkpps.cluster: {summary['lines']} lines: {summary['priced']} claims priced "
          f"({summary['paid']} paid), {summary['rejected']} lines rejected; total paid {summary['total_paid']}; "
          f"{summary['parts']} parts in {shown(args.output_dir)}", file=sys.stderr)
    return EXIT_REJECTED if summary["rejected"] and not args.accept_rejects else EXIT_ALL_READ


if __name__ == "__main__":
    sys.exit(main())
