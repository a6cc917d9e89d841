"""Prices a claim file on a Dask cluster, piece by piece.

    python3 -m zkpps.cluster --scheduler ADDRESS --output-dir DIR \\
        [--output records|csv] [--header] [--accept-rejects] [--piece-mib N] [--wait S] \\
        [--retries N] [--resume] [--data-set DIR] [--tls-ca FILE --tls-cert FILE [--tls-key FILE]] INPUT
    python3 -m zkpps.cluster --scheduler-file FILE --output-dir DIR ... INPUT
    python3 -m zkpps.cluster --local N --output-dir DIR ... INPUT

INPUT must be readable by every worker at the same path (shared storage).
The client cuts it into pieces at line ends, the workers count each piece's
lines, and then price each piece with the batch mode of the ZKMGR100 that
came with this package, told the number of the piece's first line. Each
piece becomes DIR/part-NNNNN, written under a temporary name beginning with
a dot and renamed when complete, so a piece priced twice (a worker lost and
its task run again) leaves one part. DIR/_SUCCESS comes last, once every
part is in place, holding the counts of the whole run as JSON, and the
data set that priced it ("data_set": name, revision and short fingerprint,
as the batch runs named it). --data-set DIR checks that set on the client,
ships its three files with the tasks and checks them again on each worker,
by the rules and by the fingerprint, before pricing with them.

A job claims DIR before its first part: it puts DIR/.zkpps-cluster-job in
place exclusively (another job started into DIR at the same time is
refused), naming its host and pid and locked while it runs, then refuses
DIR if anything else is in it, and removes the claim at its end. It
removes only its own partial files, and writes _SUCCESS only when the
parts in DIR are the ones its tasks wrote. Parts and _SUCCESS get the
mode the client's umask gives. A scheduler without workers is waited for
--wait seconds (60 by default), saying so. A piece's failed task is tried
--retries more times (2 by default). A line on stderr tells each part
done, and the scheduler's dashboard when it has one.

As parts complete the client records them in DIR/.zkpps-cluster-manifest
(the input's size and modification time, the options, the cut points and
each part's counts, size and CRC-32). --resume continues the job of a
killed client or a failed job there: it takes over a claim whose lock no
running job holds (the kernel drops a killed client's), refuses an input
whose size or modification time changed or other options, and prices
only the parts that are not in place as recorded. The manifest goes when
_SUCCESS is written; --resume over a finished job reports its _SUCCESS.

The parts, concatenated in order, are byte for byte the output of
`ZKMGR100 --batch INPUT --output records` (or csv, with --header) on one
machine. Exit status: 0 when every line was a claim record, 1 when lines
were rejected (0 with --accept-rejects), 2 when the job could not be done;
then there is no _SUCCESS.
"""

import argparse
import asyncio
import decimal
import fcntl
import json
import os
import re
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import zlib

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
# The record of a job's cut points and finished parts, for --resume.
_MANIFEST = ".zkpps-cluster-manifest"
_MANIFEST_VERSION = 1
_DEFAULT_RETRIES = 2
_MAX_RETRIES = 100
# The files a job leaves in its directory, which --resume may find there.
_JOB_FILE = re.compile(r"part-\d{5}|_SUCCESS(\.partial)?|" + re.escape(_MANIFEST))
_DEFAULT_WAIT_S = 60
_MAX_WAIT_S = 86400

_DATA_SET_TITLE = re.compile(rb"; data set (.+)$", re.M)  # the end of the batch run's summary line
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


def _crc32_of(f):
    """The CRC-32 of the rest of the open file, a block at a time."""
    crc = 0
    while block := f.read(_BLOCK_BYTES):
        crc = zlib.crc32(block, crc)
    return crc


def part_name(index):
    return f"part-{index:05d}"


def _partial_prefix(index, token):
    return f".{part_name(index)}.{token}."


def ship_data_set(directory):
    """The data set of `directory`, checked here, as the tasks take it: its
    fingerprint and the bytes of its manifest and two tables."""
    from . import DataSetError, Pricer
    try:
        with Pricer(data_set=directory) as p:
            fingerprint = p.data_set.fingerprint
    except DataSetError as e:
        raise JobError(f"the data set: {e.reason}") from None
    names = ["data_set.txt"]
    with open(os.path.join(directory, "data_set.txt"), encoding="ascii", errors="replace") as f:
        for line in f:
            key, _, value = line.partition("=")
            if key.strip() in ("msa", "cbsa"):
                names.append(value.strip())
    files = {}
    for name in names:
        with open(os.path.join(directory, name), "rb") as f:
            files[name] = f.read()
    return {"fingerprint": fingerprint, "files": files}


def _unpack_data_set(shipped, scratch):
    """Writes a shipped data set into `scratch` and checks it there, by the
    rules and by its fingerprint."""
    from . import DataSetError, Pricer
    for name, data in shipped["files"].items():
        if "/" in name or name.startswith("."):
            raise JobError(f"the data set names a file {name!r} that is not a plain name")
        with open(os.path.join(scratch, name), "wb") as f:
            f.write(data)
    try:
        with Pricer(data_set=scratch) as p:
            got = p.data_set.fingerprint
    except DataSetError as e:
        raise JobError(f"the data set on this worker: {e.reason}") from None
    if got != shipped["fingerprint"]:
        raise JobError(f"the data set on this worker has fingerprint {got}, not {shipped['fingerprint']}")


def price_piece(index, path, start, end, first_line, output, header, out_dir, token, mode, data_set=None):
    """price_piece_with, with the data set shipped from the client (None:
    the batch program's own), unpacked into a scratch directory and checked
    there by its fingerprint first."""
    if data_set is None:
        return price_piece_with(index, path, start, end, first_line, output, header, out_dir, token, mode, [])
    with tempfile.TemporaryDirectory(prefix=".zkpps-data-set-") as scratch:
        _unpack_data_set(data_set, scratch)
        return price_piece_with(index, path, start, end, first_line, output, header, out_dir, token, mode,
                                ["--data-set", scratch])


def price_piece_with(index, path, start, end, first_line, output, header, out_dir, token, mode, more_args):
    """Prices bytes [start, end) of the file, their first line numbered
    first_line, into out_dir/part-<index> of the job `token`, a file of
    the given mode. Returns the run's counts and the part's inode, size
    and CRC-32. A part whose job no longer holds out_dir (a client
    killed and its directory taken over by --resume) is not put in place."""
    program = batch_program()
    final = os.path.join(out_dir, part_name(index))
    fd, temporary = tempfile.mkstemp(prefix=_partial_prefix(index, token), suffix=".partial", dir=out_dir)
    try:
        os.fchmod(fd, mode)
        with os.fdopen(fd, "wb") as out, tempfile.TemporaryFile() as err:
            args = [program, "--batch", "-", "--output", output, "--accept-rejects", "--threads", "1",
                    "--first-line", str(first_line)] + more_args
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
        with open(temporary, "rb") as f:
            crc = _crc32_of(f)
        if not _holds_claim(out_dir, token):
            raise JobError(f"piece {index}: {shown(out_dir)} is no longer claimed by this job ({_CLAIM})")
        os.rename(temporary, final)
        temporary = None
    finally:
        if temporary is not None:
            try:
                os.unlink(temporary)
            except FileNotFoundError:
                pass
    lines, priced, paid, _, rejected, total = match.groups()
    title = _DATA_SET_TITLE.search(said)
    return {"lines": int(lines), "priced": int(priced), "paid": int(paid),
            "rejected": int(rejected), "total_paid": total.decode("ascii"),
            "part": index, "inode": written.st_ino, "bytes": written.st_size, "crc32": crc,
            "data_set": title.group(1).decode("ascii", "backslashreplace") if title else None}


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


# The claims this process holds: token -> (the claim's open file, locked
# for the job's life; the token of the killed job it took over or None).
_claims = {}


def _claim_owner(path):
    """The owner a claim names ("host H, pid P"), or a note that it names none."""
    try:
        with open(path, encoding="ascii", errors="replace") as f:
            words = f.read().split("\n")[1].split()
        return f"host {shown(words[0])}, pid {int(words[1])}"
    except (OSError, IndexError, ValueError):
        return "no owner named"


def claim_directory(out_dir, resume=False):
    """Claims the output directory, made when missing, for one job and
    returns the job's token. The claim, out_dir/.zkpps-cluster-job, holds
    the token and names its owner (host, pid); it is put in place by a
    hard link (exclusive) and stays locked (flock) while the job runs,
    and the kernel drops the lock of a killed client. Raises JobError when
    another job holds the directory, or without `resume` when anything
    else is in it; with `resume` a claim whose lock no running job holds
    is taken over and the directory left for the job to check."""
    os.makedirs(out_dir, exist_ok=True)
    token = secrets.token_hex(8)
    claim = os.path.join(out_dir, _CLAIM)
    fd, temporary = tempfile.mkstemp(prefix=f"{_CLAIM}.{token}.", dir=out_dir)
    previous = None
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        os.fchmod(fd, 0o666 & ~_umask())
        with open(fd, "w", encoding="utf-8", errors="surrogateescape", closefd=False) as f:
            f.write(f"{token}\n{socket.gethostname()} {os.getpid()}\n")
        try:
            os.link(temporary, claim)
        except FileExistsError:
            if not resume:
                raise JobError(f"{shown(out_dir)} is claimed by another job (its {_CLAIM}, {_claim_owner(claim)}, "
                               "which a killed job leaves behind): give the job a new or empty directory, "
                               "or --resume to continue a killed job") from None
            previous = _take_over(out_dir, claim, temporary)
    except BaseException:
        os.close(fd)
        raise
    finally:
        try:
            os.unlink(temporary)
        except FileNotFoundError:
            pass  # renamed over the claim it took over
    _claims[token] = (fd, previous)
    if not resume and [name for name in os.listdir(out_dir) if not name.startswith(_CLAIM)]:
        release_directory(out_dir, token)
        raise JobError(f"{shown(out_dir)} is not empty: give the job a new or empty directory"
                       + (", or --resume to continue the job recorded there" if
                          os.path.exists(os.path.join(out_dir, _MANIFEST)) else ""))
    return token


def _take_over(out_dir, claim, temporary):
    """Replaces the claim at `claim` by the one at `temporary` when no
    running job holds its lock; returns the token of the job it was."""
    owner = _claim_owner(claim)
    old = os.open(claim, os.O_RDONLY)
    try:
        try:
            fcntl.flock(old, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            raise JobError(f"{shown(out_dir)} is claimed by a running job ({owner}): --resume takes over "
                           "only the directory of a job that has ended") from None
        if os.fstat(old).st_ino != os.stat(claim).st_ino:
            raise JobError(f"{shown(out_dir)} changed hands while this job looked at it: try again")
        with open(old, encoding="ascii", errors="replace", closefd=False) as f:
            previous = f.readline().strip()
        os.rename(temporary, claim)
    finally:
        os.close(old)
    return previous if re.fullmatch(r"[0-9a-f]{16}", previous) else None


def _holds_claim(out_dir, token):
    try:
        with open(os.path.join(out_dir, _CLAIM), encoding="ascii", errors="replace") as f:
            return f.readline() == token + "\n"
    except FileNotFoundError:
        return False


def release_directory(out_dir, token):
    """Removes the claim of the job `token` on the directory, if it still
    holds it, and lets its lock go."""
    if _holds_claim(out_dir, token):
        try:
            os.unlink(os.path.join(out_dir, _CLAIM))
        except FileNotFoundError:
            pass
    held = _claims.pop(token, None)
    if held is not None:
        os.close(held[0])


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


def _remove_temporaries(out_dir, token):
    """Removes the partial files of the job `token` from out_dir."""
    for name in os.listdir(out_dir):
        if name.startswith(".") and f".{token}." in name and name.endswith(".partial"):
            os.unlink(os.path.join(out_dir, name))


def _input_identity(path):
    found = os.stat(path)
    return {"size": found.st_size, "mtime_ns": found.st_mtime_ns}


# What the manifest keeps of each finished part.
_ENTRY_KEYS = ("part", "bytes", "crc32", "lines", "priced", "paid", "rejected", "total_paid")


def _start_manifest(out_dir, token, job):
    """Writes out_dir/.zkpps-cluster-manifest, its first line the job, and
    returns it open for the lines of finished parts."""
    temporary = os.path.join(out_dir, f"{_MANIFEST}.{token}.partial")
    with open(temporary, "w", encoding="ascii") as f:
        f.write(json.dumps(job) + "\n")
        f.flush()
        os.fsync(f.fileno())
    os.rename(temporary, os.path.join(out_dir, _MANIFEST))
    _sync_directory(out_dir)
    return open(os.path.join(out_dir, _MANIFEST), "a", encoding="ascii")


def _read_manifest(out_dir):
    """The job and its finished parts (index -> entry) that out_dir's
    manifest records, or None when there is none. A last line cut short
    (a client killed while writing it) is cut off."""
    path = os.path.join(out_dir, _MANIFEST)
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return None
    complete = data[:data.rfind(b"\n") + 1]
    if len(complete) != len(data):
        os.truncate(path, len(complete))
    try:
        lines = [json.loads(line) for line in complete.splitlines()]
        job = lines[0]
        starts, first_lines = job["starts"], job["first_lines"]
        if (job["version"] != _MANIFEST_VERSION or not starts or starts[0] != 0 or len(first_lines) != len(starts)
                or any(a >= b for a, b in zip(starts, starts[1:] + [job["size"]]))):
            raise ValueError
        done = {int(entry["part"]): entry for entry in lines[1:]}
        if any(not 0 <= i < len(starts) for i in done):
            raise ValueError
    except (ValueError, KeyError, IndexError, TypeError):
        raise JobError(f"{shown(path)} is damaged: cannot resume the job") from None
    return job, done


def _finished_summary(out_dir):
    """The counts of a finished job in out_dir (its _SUCCESS, the manifest
    gone), or None."""
    if os.path.exists(os.path.join(out_dir, _MANIFEST)):
        return None
    try:
        with open(os.path.join(out_dir, "_SUCCESS"), encoding="ascii") as f:
            return json.load(f)
    except FileNotFoundError:
        return None
    except ValueError:
        raise JobError(f"{shown(os.path.join(out_dir, '_SUCCESS'))} is damaged") from None


def _part_in_place(out_dir, entry):
    """The inode of the part a manifest entry records, or None when the
    file there has another size or checksum or is missing."""
    try:
        with open(os.path.join(out_dir, part_name(entry["part"])), "rb") as f:
            found = os.fstat(f.fileno())
            if found.st_size == entry["bytes"] and _crc32_of(f) == entry["crc32"]:
                return found.st_ino
    except FileNotFoundError:
        pass
    return None


def _resume(out_dir, token, path, output, header, say):
    """What a resumed job takes from out_dir: its cut points, first line
    numbers, input size and the finished parts still in place (index ->
    result); None when there is no job to resume (nothing in out_dir but
    claims). Raises JobError when out_dir holds files of no job, or the
    input or the options differ from the job's."""
    previous = _claims.get(token, (None, None))[1]
    if previous:
        _remove_temporaries(out_dir, previous)
    names = [name for name in os.listdir(out_dir) if not name.startswith(_CLAIM)]
    recorded = _read_manifest(out_dir)
    if recorded is None:
        if names:
            raise JobError(f"{shown(out_dir)} is not empty and holds no record of a job ({_MANIFEST}): "
                           "nothing to resume")
        return None
    job, entries = recorded
    now = _input_identity(path)
    if (job["size"], job["mtime_ns"]) != (now["size"], now["mtime_ns"]):
        changed = (f"its size changed ({job['size']} bytes then, {now['size']} now)" if job["size"] != now["size"]
                   else "its modification time changed")
        raise JobError(f"{shown(path)} is not the input of the job in {shown(out_dir)}: {changed}: cannot resume")
    if (job["output"], job["header"]) != (output, header):
        raise JobError(f"the job in {shown(out_dir)} was begun with --output {job['output']}"
                       f"{' --header' if job['header'] else ''}: resume it with the same options")
    strays = [name for name in names if not _JOB_FILE.fullmatch(name)
              and not (name.startswith(".") and name.endswith(".partial"))]
    if strays:
        raise JobError(f"{shown(os.path.join(out_dir, strays[0]))} is no file of a job: cannot resume")
    done = {}
    for i, entry in sorted(entries.items()):
        inode = _part_in_place(out_dir, entry)
        if inode is None:
            say(f"{shown(os.path.join(out_dir, part_name(i)))} is not the part the manifest records: priced again")
        else:
            done[i] = dict(entry, inode=inode)
    return job["starts"], job["first_lines"], job["size"], done


def _price_parts(client, todo, piece, out_dir, token, retries, manifest, results, n, say, began, data_set=None):
    """Prices the pieces `todo` (piece(i) gives a task's arguments), adding
    each result to `results` and to the manifest as it comes, with a line
    of progress."""
    from distributed import as_completed
    if not todo:
        return
    columns = list(zip(*(piece(i) for i in todo)))
    mode = 0o666 & ~_umask()
    k = len(todo)
    # Each task is let go once its result is here, so that a worker lost
    # afterwards does not make the scheduler price its piece again.
    shipped = client.scatter(data_set, broadcast=True) if data_set is not None else None
    for future in as_completed(client.map(price_piece, todo, *columns, [out_dir] * k, [token] * k, [mode] * k,
                                          [shipped] * k, pure=False, retries=retries)):
        r = future.result()
        future.release()
        results[r["part"]] = r
        manifest.write(json.dumps({key: r[key] for key in _ENTRY_KEYS}) + "\n")
        manifest.flush()
        os.fsync(manifest.fileno())
        say(f"part {len(results)} of {n} done: {part_name(r['part'])}, {r['lines']} lines, "
            f"{time.monotonic() - began:.1f} s")


def run_job(client, path, out_dir, output="records", header=False, piece_bytes=64 << 20, token=None,
            retries=_DEFAULT_RETRIES, resume=False, say=None, data_set=None):
    """Prices the file on the cluster of `client` into out_dir. Returns the
    counts of the whole run (what _SUCCESS holds). `token` is the claim on
    out_dir the caller holds (claim_directory); without one the job claims
    out_dir itself and lets it go at its end. A piece's failed task is
    tried `retries` times more. With `resume` the job continues the one
    whose manifest is in out_dir (over the same input, unchanged, with the
    same output options and cut points), pricing only the parts not yet
    in place. `say` is given each line of progress. `data_set` is a set
    from ship_data_set for every task; None: the batch program's own."""
    path = check_input(path)
    out_dir = os.path.abspath(out_dir)
    if token is None:
        token = claim_directory(out_dir, resume)
        try:
            return run_job(client, path, out_dir, output, header, piece_bytes, token, retries, resume, say,
                           data_set)
        finally:
            release_directory(out_dir, token)
    say = say or (lambda text: None)
    began = time.monotonic()
    if resume:
        finished = _finished_summary(out_dir)
        if finished is not None:
            say(f"the job in {shown(out_dir)} is finished already (_SUCCESS)")
            return finished
    state = _resume(out_dir, token, path, output, header, say) if resume else None
    if state is None:
        starts, first_lines, size, manifest = _begin(client, path, out_dir, token, output, header, piece_bytes,
                                                     retries)
        results = {}
    else:
        starts, first_lines, size, results = state
        manifest = open(os.path.join(out_dir, _MANIFEST), "a", encoding="ascii")
        say(f"resuming: {len(results)} of {len(starts)} parts done already in {shown(out_dir)}")
        if len(results) < len(starts) and os.path.exists(os.path.join(out_dir, "_SUCCESS")):
            os.unlink(os.path.join(out_dir, "_SUCCESS"))
    ends = starts[1:] + [size]
    n = len(starts)
    with manifest:
        _price_parts(client, [i for i in range(n) if i not in results],
                     lambda i: (path, starts[i], ends[i], first_lines[i], output, header),
                     out_dir, token, retries, manifest, results, n, say, began, data_set)
    results = [results[i] for i in range(n)]

    # Parts of this job left by a task that was lost with its worker.
    _remove_temporaries(out_dir, token)
    _check_own_parts(out_dir, token, results)
    return _write_success(out_dir, results)


def _begin(client, path, out_dir, token, output, header, piece_bytes, retries):
    """Cuts the file, has the pieces' lines counted and starts the
    manifest; returns the cut points, first line numbers, the file's size
    and the manifest open for the parts."""
    identity = _input_identity(path)
    starts, size = cut_points(path, piece_bytes)
    if len(starts) > _MAX_PIECES:
        raise JobError(f"{shown(path)} would make more than {_MAX_PIECES} pieces: give a larger --piece-mib")
    ends = starts[1:] + [size]
    # Count the lines of every piece, then number each piece's first line.
    counts = client.gather(client.map(count_lines, [path] * len(starts), starts, ends, pure=False, retries=retries))
    first_lines = []
    line = 1
    for c in counts:
        first_lines.append(line)
        line += c
    manifest = _start_manifest(out_dir, token, {
        "version": _MANIFEST_VERSION, "input": path, **identity, "output": output, "header": header,
        "starts": starts, "first_lines": first_lines})
    return starts, first_lines, size, manifest


def _write_success(out_dir, results):
    """Writes out_dir/_SUCCESS, the counts of the parts' results, and
    removes the manifest; returns the counts."""
    total = sum((decimal.Decimal(r["total_paid"]) for r in results), decimal.Decimal("0.00"))
    summary = {
        "lines": sum(r["lines"] for r in results),
        "priced": sum(r["priced"] for r in results),
        "paid": sum(r["paid"] for r in results),
        "rejected": sum(r["rejected"] for r in results),
        "total_paid": str(total),
        "parts": len(results),
    }
    # The set that priced the parts, as their batch runs named it.
    titles = {r["data_set"] for r in results if r.get("data_set")}
    if len(titles) > 1:
        raise JobError(f"the parts were priced with different data sets: {', '.join(sorted(titles))}: no _SUCCESS")
    if titles:
        summary["data_set"] = titles.pop()
    _sync_directory(out_dir)
    success = os.path.join(out_dir, "_SUCCESS")
    with open(success + ".partial", "w", encoding="ascii") as f:
        json.dump(summary, f, indent=1)
        f.write("\n")
        f.flush()
        os.fsync(f.fileno())
    os.rename(success + ".partial", success)
    os.unlink(os.path.join(out_dir, _MANIFEST))
    _sync_directory(out_dir)
    return summary


# Numbers on the command line are written in decimal digits, a point and
# decimals allowed where a fraction is: no sign, exponent, underscore or
# spaces, which int() and Decimal() would take.
_DECIMAL = re.compile(r"[0-9]+(\.[0-9]+)?")
_WHOLE = re.compile(r"[0-9]+")


def _positive_number(text, most):
    """The number `text`, more than 0 and at most `most`, for argparse."""
    if not _DECIMAL.fullmatch(text):
        raise argparse.ArgumentTypeError(f"not a number: {text!r}")
    value = decimal.Decimal(text)
    if value <= 0 or value > most:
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


def dashboard_of(client):
    """The address of the dashboard of the scheduler of `client`, or None
    when it has none. (A scheduler always serves HTTP, its dashboard's
    pages only when Bokeh is there and the dashboard not turned off.)"""
    from distributed.comm import get_address_host
    port = client.scheduler_info().get("services", {}).get("dashboard")
    if not port:
        return None
    try:  # a lambda, sent by value: the scheduler need not have this package
        pages = client.run_on_scheduler(
            lambda dask_scheduler: bool(getattr(dask_scheduler.http_application, "applications", None)))
    except Exception:
        return None
    return f"http://{get_address_host(client.scheduler.address)}:{port}/status" if pages else None


def _whole_number(text):
    if not _WHOLE.fullmatch(text):
        raise argparse.ArgumentTypeError(f"not a whole number: {text!r}")
    return int(text)


def _retries(text):
    value = _whole_number(text)
    if not 0 <= value <= _MAX_RETRIES:
        raise argparse.ArgumentTypeError(f"must be from 0 to {_MAX_RETRIES}")
    return value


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
    where.add_argument("--scheduler-file", metavar="FILE",
                       help="the Dask scheduler named in FILE (dask-scheduler --scheduler-file FILE)")
    where.add_argument("--local", metavar="N", type=_whole_number, choices=range(1, 257),
                       help="start a local cluster of N worker processes instead")
    parser.add_argument("--output-dir", metavar="DIR", required=True,
                        help="a new or empty directory (or a job's, with --resume)")
    parser.add_argument("--output", choices=("records", "csv"), default="records")
    parser.add_argument("--header", action="store_true", help="start CSV output with a line of field names")
    parser.add_argument("--accept-rejects", action="store_true",
                        help="exit with status 0 even when lines were rejected")
    parser.add_argument("--piece-mib", metavar="N", type=_piece_mib, default=64 << 20,
                        help="size of a piece in MiB (default 64; may be a fraction)")
    parser.add_argument("--wait", metavar="S", type=_wait_seconds, default=decimal.Decimal(_DEFAULT_WAIT_S),
                        help=f"seconds to wait for a worker when the scheduler has none "
                             f"(default {_DEFAULT_WAIT_S}; may be a fraction)")
    parser.add_argument("--retries", metavar="N", type=_retries, default=_DEFAULT_RETRIES,
                        help=f"times a piece's failed task is tried again before the job fails "
                             f"(default {_DEFAULT_RETRIES})")
    parser.add_argument("--data-set", metavar="DIR",
                        help="price with the wage-area data set in DIR, shipped to the workers and checked there "
                             "by its fingerprint (default: the batch program's own)")
    parser.add_argument("--resume", action="store_true",
                        help="continue the job whose parts and manifest are in DIR (a killed client's, or a "
                             "failed job's), pricing only the parts not done; INPUT must be unchanged. "
                             "A claim on DIR is taken over only when no running job holds it")
    parser.add_argument("--tls-ca", metavar="FILE", help="TLS: the certificate authority's certificate (PEM)")
    parser.add_argument("--tls-cert", metavar="FILE", help="TLS: this client's certificate (PEM)")
    parser.add_argument("--tls-key", metavar="FILE",
                        help="TLS: this client's private key (PEM), when not in the --tls-cert file")
    parser.add_argument("input", metavar="INPUT", help="the claim file, at the same path on every worker")
    args = parser.parse_args(argv)
    if args.header and args.output != "csv":
        parser.error("--header needs --output csv")
    if args.local and (args.tls_ca or args.tls_cert or args.tls_key):
        parser.error("--tls-ca, --tls-cert and --tls-key go with --scheduler or --scheduler-file")
    if bool(args.tls_ca) != bool(args.tls_cert) or (args.tls_key and not args.tls_cert):
        parser.error("TLS needs both --tls-ca and --tls-cert (and --tls-key when the key is apart)")
    if args.scheduler and args.scheduler.startswith("tls://") and not args.tls_ca:
        parser.error("a tls:// scheduler needs --tls-ca and --tls-cert")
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
    def say(text):
        print(f"zkpps.cluster: {text}", file=sys.stderr, flush=True)

    try:
        batch_program()
        check_input(args.input)
        try:
            token = tasks.claim_directory(out_dir, args.resume)
        except tasks.JobError as e:  # when run with -m, the module's own class
            raise JobError(str(e)) from None
        if args.local:
            cluster = LocalCluster(n_workers=args.local, threads_per_worker=1, processes=True,
                                   host="127.0.0.1", dashboard_address=None)
            client = Client(cluster)
        else:
            security = None
            if args.tls_ca:
                from distributed.security import Security
                security = Security(tls_ca_file=args.tls_ca, tls_client_cert=args.tls_cert,
                                    tls_client_key=args.tls_key, require_encryption=True)
            client = Client(args.scheduler, scheduler_file=args.scheduler_file, security=security, timeout="30s")
        with client:
            dashboard = dashboard_of(client)
            if dashboard:
                say(f"the scheduler's dashboard: {shown(dashboard)}")
            wait_for_a_worker(client, args.scheduler or client.scheduler.address, args.wait)
            shipped = tasks.ship_data_set(args.data_set) if args.data_set else None
            summary = tasks.run_job(client, args.input, out_dir, args.output, args.header, args.piece_mib,
                                    token, args.retries, args.resume, say, shipped)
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
            tasks.release_directory(out_dir, token)
    print(f"zkpps.cluster: {summary['lines']} lines: {summary['priced']} claims priced "
          f"({summary['paid']} paid), {summary['rejected']} lines rejected; total paid {summary['total_paid']}; "
          f"{summary['parts']} parts in {shown(args.output_dir)}", file=sys.stderr)
    return EXIT_REJECTED if summary["rejected"] and not args.accept_rejects else EXIT_ALL_READ


if __name__ == "__main__":
    sys.exit(main())
