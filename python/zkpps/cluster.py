"""Prices a claim file on a Dask cluster, piece by piece.

    python3 -m zkpps.cluster --scheduler ADDRESS --output-dir DIR \\
        [--output records|csv] [--header] [--accept-rejects] [--piece-mib N] [--wait S] \\
        [--retries N] [--resume] [--data-set DIR] [--tls-ca FILE --tls-cert FILE [--tls-key FILE]] INPUT
    python3 -m zkpps.cluster --scheduler-file FILE --output-dir DIR ... INPUT
    python3 -m zkpps.cluster --local N --output-dir DIR ... INPUT

INPUT and DIR are paths or fsspec URLs (file://, s3://, ...) that every
worker can reach at the same name (shared storage). The client cuts INPUT
into pieces at line ends. Once the lines before a piece are counted, a
worker prices it in its own process, through the batch entry of the
library that came with this package, told the number of the piece's
first line, reading it on a second thread ahead of the pricing and
writing its output on a third. The lines of the first pieces are counted
by tasks of their own, those of the others by the tasks that price the
pieces before them, once these have read their own. Each piece
becomes DIR/part-NNNNN, written under a temporary name beginning with a
dot and renamed when complete, so a piece priced twice (a worker lost and
its task run again) leaves one part. DIR/_SUCCESS comes last, once every
part is in place, holding the counts of the whole run as JSON. A DIR on a
file system that is not local (an object store) gets no claim, manifest
or temporary names: each part is put whole, and --resume is refused.
_SUCCESS also names the data set that priced the parts ("data_set": name,
revision and short fingerprint). --data-set DIR checks that set on the
client, ships its three files with the tasks and checks them again on each
worker, by the rules and by the fingerprint, before pricing with them.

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
import concurrent.futures
import ctypes
import decimal
import fcntl
import json
import os
import re
import secrets
import socket
import sys
import tempfile
import threading
import time
import zlib

EXIT_ALL_READ = 0
EXIT_REJECTED = 1
EXIT_FAILED = 2

# Bytes read at a time when checking a part, counting a piece's lines or
# reading a piece ahead of its pricing.
_BLOCK_BYTES = 1 << 20
# Bytes of a piece priced at a time, while the output of the chunks
# before it is written from the rest of _OUTPUT_BUFFERS (so that a write
# slower for a while does not hold up the pricing): small enough that a
# chunk's output is still in the processor's cache when it is written and
# checked (with 2 MiB chunks the job took half as long again); output
# given to the system at once before it is told to write it out (a
# chunk's, which is larger).
_CHUNK_BYTES = 512 << 10
_OUTPUT_BUFFERS = 4
_WRITE_BEHIND_BYTES = 256 << 10
# Bytes read past a cut to find the line end that moves it.
_SCAN_BYTES = 1 << 16
_MAX_PIECES = 99999  # part-NNNNN
# Pieces when --piece-mib is not given: at most _PIECE_BYTES, and smaller,
# down to _LEAST_PIECE_BYTES, so that each thread of the cluster gets
# _PIECES_A_THREAD of them or more, and every thread as many.
_PIECE_BYTES = 64 << 20
_LEAST_PIECE_BYTES = 8 << 20
_PIECES_A_THREAD = 4
# The file that claims the output directory for one job.
_CLAIM = ".zkpps-cluster-job"
# The record of a job's cut points and finished parts, for --resume.
_MANIFEST = ".zkpps-cluster-manifest"
_MANIFEST_VERSION = 2
_DEFAULT_RETRIES = 2
_MAX_RETRIES = 100
# The files a job leaves in its directory, which --resume may find there.
_JOB_FILE = re.compile(r"part-\d{5}|_SUCCESS(\.partial)?|" + re.escape(_MANIFEST))
_DEFAULT_WAIT_S = 60
_MAX_WAIT_S = 86400

class JobError(Exception):
    """The job cannot be done; the message says why."""


RESUME_NEEDS_LOCAL = ("--resume needs the output directory on a file system that this machine and the workers "
                      "mount (a path or file://)")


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


def _filesystem(url):
    """The fsspec file system of a URL (or a plain path) and the path on it,
    a local one made absolute."""
    import fsspec.core
    try:
        return fsspec.core.url_to_fs(url)
    except (ValueError, ImportError) as e:  # an unknown protocol, or its package missing
        raise JobError(f"{shown(url)}: {shown(str(e))}") from None


def local_path(url):
    """The absolute path a plain path or a file:// URL names, or None when
    the URL is of another file system."""
    from fsspec.implementations.local import LocalFileSystem
    fs, path = _filesystem(url)
    return path if isinstance(fs, LocalFileSystem) else None


def cut_points(url, piece_bytes):
    """Offsets where pieces start: 0, then for each multiple of piece_bytes
    the offset after the first line end at or after it. Every piece but
    the last ends with a line end; none is empty. Returns them and the
    input's size."""
    fs, path = _filesystem(url)
    size = fs.size(path)
    starts = [0]
    with fs.open(path, "rb") as f:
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


class _Source:
    """Reads the input at given offsets: a local file by pread, a file of
    another file system through fsspec."""

    def __init__(self, url):
        local = local_path(url)
        if local is not None:
            self._fd, self._file = os.open(local, os.O_RDONLY | os.O_CLOEXEC), None
        else:
            fs, path = _filesystem(url)
            self._fd, self._file = None, fs.open(path, "rb")

    def read_into(self, view, offset):
        """Reads into the memoryview `view` from `offset`; returns the bytes
        read, 0 at the end of the input."""
        if self._fd is not None:
            return os.preadv(self._fd, [view], offset)
        self._file.seek(offset)
        data = self._file.read(len(view))
        view[:len(data)] = data
        return len(data)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self._fd is not None:
            os.close(self._fd)
        else:
            self._file.close()


def _shorter(url):
    return JobError(f"{shown(url)} is shorter than when the job began")


class _Counter:
    """Counts line ends of the input a block at a time in a buffer of its
    own, kept by the thread that made it."""

    def __init__(self):
        import numpy as np
        self._np = np
        self._block = bytearray(_BLOCK_BYTES)
        self._chars = np.frombuffer(self._block, dtype=np.uint8)
        self._found = np.empty(_BLOCK_BYTES, dtype=bool)

    def count(self, source, url, start, end):
        """The line ends in bytes [start, end) of the _Source of `url`."""
        n = 0
        with memoryview(self._block) as block:
            at = start
            while at < end:
                got = source.read_into(block[:min(len(block), end - at)], at)
                if got == 0:
                    raise _shorter(url)
                self._np.equal(self._chars[:got], 0x0A, out=self._found[:got])
                n += int(self._np.count_nonzero(self._found[:got]))
                at += got
        return n


def _counter(name):
    if not hasattr(_worker, name):
        setattr(_worker, name, _Counter())
    return getattr(_worker, name)


def count_lines(url, start, end):
    """Task: the line ends in bytes [start, end) of the input."""
    with _Source(url) as source:
        return _counter("counter").count(source, url, start, end)


class _ReadAhead:
    """Bytes [start, end) of the input read on a thread of its own into a
    buffer this thread keeps (`data`, from its start), a block at a time,
    while what is read already is priced; then, when `count_next` is given
    ((start, end) of a piece further on), the lines of that piece counted
    (`next_lines`), so that the piece after it can be priced without a
    count_lines task."""

    def __init__(self, url, start, end, count_next=None):
        self.url, self.start, self.size = url, start, end - start
        if not hasattr(_worker, "piece") or len(_worker.piece) < self.size:
            _worker.piece = bytearray(self.size)
        self.data = _worker.piece
        self.next_lines, self._next, self._counter = None, count_next, count_next and _counter("ahead")
        self._read, self._error, self._stop = 0, None, False
        self._changed = threading.Condition()
        self._thread = threading.Thread(target=self._run, name="zkpps-read", daemon=True)

    def _run(self):
        try:
            with _Source(self.url) as source:
                with memoryview(self.data) as whole:
                    at = 0
                    while at < self.size and not self._stop:
                        got = source.read_into(whole[at:min(at + _BLOCK_BYTES, self.size)], self.start + at)
                        if got == 0:
                            raise _shorter(self.url)
                        at += got
                        with self._changed:
                            self._read = at
                            self._changed.notify()
                if self._next and not self._stop:
                    self.next_lines = self._counter.count(source, self.url, *self._next)
        except BaseException as e:  # given to the pricing thread
            with self._changed:
                self._error = e
                self._changed.notify()

    def wait_for(self, n):
        """Waits until at least n bytes (at most the piece's) are read;
        returns the bytes read. Raises the reading's error."""
        with self._changed:
            while self._read < min(n, self.size) and self._error is None:
                self._changed.wait()
            if self._error is not None:
                raise self._error
            return self._read

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, failed, *exc):
        self._stop = failed is not None
        self._thread.join()
        if failed is None and self._error is not None:  # counting the next piece failed
            raise self._error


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


# Each worker thread's pricer and the two output buffers it prices into
# in turn, kept from piece to piece.
_worker = threading.local()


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


def _worker_pricer(data_set=None):
    """This thread's pricer for the shipped `data_set` (None: the library's
    own tables) and its two output buffers, made on first use and kept
    while the set stays the same."""
    key = None if data_set is None else data_set["fingerprint"]
    if not hasattr(_worker, "pricer") or _worker.key != key:
        from zkpps import Pricer
        if data_set is None:
            pricer = Pricer()
        else:
            with tempfile.TemporaryDirectory(prefix=".zkpps-data-set-") as scratch:
                _unpack_data_set(data_set, scratch)
                pricer = Pricer(data_set=scratch)
        if hasattr(_worker, "pricer"):
            _worker.pricer.close()
        _worker.pricer, _worker.key = pricer, key
        _worker.outs = tuple(bytearray() for _ in range(_OUTPUT_BUFFERS))
    return _worker.pricer, _worker.outs


def _csv_header(data_set):
    """What the batch's --header writes first: the line naming the data set
    (and, for a set that is not official, the sample label), then the
    column names."""
    from zkpps import CSV_COLUMNS
    label = "" if data_set.official else "; Sample reference data: payments are not official"
    return (f"# data set: {data_set.title}{label}\n" + ",".join(CSV_COLUMNS) + "\n").encode("ascii", "replace")


def price_part(index, first_line, url, start, end, output, header, out_dir, token, mode, data_set=None,
               count_next=None):
    """Task: prices bytes [start, end) of the input (whole lines), the
    first numbered first_line, in this process through the library's batch
    entry, reading ahead of the pricing, into part <index> of out_dir (a
    path, or a URL of another file system) for the job `token`, a file of
    the given mode, with the shipped data_set (None: the library's own
    tables); with count_next, (start, end) of a piece further on, counts
    its lines too once this piece is read. Returns the piece's counts, the
    part's inode (None off a local file system), size and CRC-32, the
    data set's title and the lines counted of the other piece (None
    without count_next)."""
    head = _csv_header(_worker_pricer(data_set)[0].data_set) if header and index == 0 else b""
    local = local_path(out_dir)
    with _ReadAhead(url, start, end, count_next) as piece:
        if local is None:
            fs, path = _filesystem(out_dir)
            with fs.open(f"{path.rstrip('/')}/{part_name(index)}", "wb") as f:
                counts, crc, size = _price_to(piece, first_line, output, head, f.write, data_set)
            written = {"inode": None, "bytes": size}
        else:
            written = _put_part(local, index, token, mode,
                                lambda sink: _price_to(piece, first_line, output, head, sink, data_set))
            counts, crc = written.pop("counts"), written.pop("crc")
    cents = counts["paid_cents"]
    return {"lines": counts["lines"], "priced": counts["claims"], "paid": counts["paid"],
            "rejected": counts["rejected"], "total_paid": f"{cents // 100}.{cents % 100:02d}", "part": index,
            "crc32": crc, "data_set": _worker_pricer(data_set)[0].data_set.title, "next_lines": piece.next_lines,
            **written}


def _chunks(piece):
    """(start, end) of the runs of whole lines, about _CHUNK_BYTES each,
    that make up the piece, each given once it is read."""
    start = 0
    while start < piece.size:
        want = min(start + _CHUNK_BYTES, piece.size)
        searched, read = want - 1, piece.wait_for(want)
        end = piece.data.find(b"\n", searched, read) + 1
        while not end and read < piece.size:  # a line longer than what is read yet
            searched, read = read, piece.wait_for(read + _BLOCK_BYTES)
            end = piece.data.find(b"\n", searched, read) + 1
        end = end or piece.size
        yield start, end
        start = end


def _price_to(piece, first_line, output, head, sink, data_set=None):
    """Prices the piece (a _ReadAhead: whole lines, the first numbered
    first_line) a chunk at a time as it is read, handing head and then
    each chunk's output to sink(bytes-like) on a thread of its own, so that
    one chunk is written while the next is priced (none of the three holds
    the interpreter lock). Returns the counts of the whole, the CRC-32 and
    the size of what sink was given."""
    pricer, outs = _worker_pricer(data_set)
    totals = dict.fromkeys(("lines", "claims", "paid", "rejected", "rejected_wrong_length", "rejected_bad_byte",
                            "paid_cents"), 0)
    written = [zlib.crc32(head), len(head)]

    def put(out, size):
        with memoryview(out) as whole, whole[:size] as block:
            written[0] = zlib.crc32(block, written[0])
            written[1] += size
            sink(block)

    with concurrent.futures.ThreadPoolExecutor(1, thread_name_prefix="zkpps-part") as writer:
        if head:
            sink(head)
        pending = [None] * len(outs)  # the write of each buffer
        for k, (start, end) in enumerate(_chunks(piece)):
            out = outs[k % len(outs)]
            if pending[k % len(outs)] is not None:
                pending[k % len(outs)].result()
            size, counts = pricer.price_piece_into(piece.data, first_line + totals["lines"], output, out, start, end)
            for name in totals:
                totals[name] += counts[name]
            pending[k % len(outs)] = writer.submit(put, out, size)
        for future in pending:
            if future is not None:
                future.result()
    return totals, written[0], written[1]


def _sync_file_range():
    """libc's sync_file_range, or None where there is none."""
    try:
        entry = ctypes.CDLL(None, use_errno=True).sync_file_range
    except (OSError, AttributeError):
        return None
    entry.argtypes = [ctypes.c_int, ctypes.c_longlong, ctypes.c_longlong, ctypes.c_uint]
    entry.restype = ctypes.c_int
    return entry


_start_writing = _sync_file_range()
_SYNC_FILE_RANGE_WRITE = 2


def _write_behind(fd):
    """A sink that writes to the file, starting the system's writing of
    what it was given as the batch mode does, so that a large part does
    not wait for the system to make room for it."""
    at = [0]

    def sink(block):
        done = 0
        while done < len(block):
            done += os.write(fd, block[done:])
        if _start_writing is not None and done >= _WRITE_BEHIND_BYTES:
            _start_writing(fd, at[0], done, _SYNC_FILE_RANGE_WRITE)  # errors show at close
        at[0] += done

    return sink


def _put_part(local, index, token, mode, write):
    """Part <index> of the local directory, written by write(sink) under a
    temporary name and renamed into place unless the job no longer holds
    the directory (a client killed and its directory taken over by
    --resume). Returns what write returned, and the part's inode and size.
    A part is a new file, which the batch mode does not sync either: the
    manifest's checksum tells --resume a part that a crash lost."""
    final = os.path.join(local, part_name(index))
    fd, temporary = tempfile.mkstemp(prefix=_partial_prefix(index, token), suffix=".partial", dir=local)
    try:
        with os.fdopen(fd, "wb", buffering=0) as f:
            os.fchmod(f.fileno(), mode)
            counts, crc, _ = write(_write_behind(f.fileno()))
            found = os.fstat(f.fileno())
        if not _holds_claim(local, token):
            raise JobError(f"piece {index}: {shown(local)} is no longer claimed by this job ({_CLAIM})")
        os.rename(temporary, final)
        temporary = None
    finally:
        if temporary is not None:
            try:
                os.unlink(temporary)
            except FileNotFoundError:
                pass
    return {"counts": counts, "crc": crc, "inode": found.st_ino, "bytes": found.st_size}


def _sync_directory(path):
    fd = os.open(path, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def check_input(url):
    """The input as the workers are given it: the absolute path of a local
    file, or the URL of another file system's; raises JobError when it
    cannot be read."""
    fs, path = _filesystem(url)
    local = local_path(url)
    try:
        readable = fs.isfile(path) and (local is None or os.access(local, os.R_OK))
    except OSError:
        readable = False
    if not readable:
        raise JobError(f"{shown(local or url)} is not a readable file")
    return local or fs.unstrip_protocol(path)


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


def _input_identity(url):
    """The input's size and modification time (None where its file system
    keeps none)."""
    local = local_path(url)
    if local is not None:
        found = os.stat(local)
        return {"size": found.st_size, "mtime_ns": found.st_mtime_ns}
    fs, path = _filesystem(url)
    try:
        modified = int(fs.modified(path).timestamp() * 10**9)
    except (NotImplementedError, OSError, AttributeError):
        modified = None
    return {"size": fs.size(path), "mtime_ns": modified}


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
        starts = job["starts"]
        if (job["version"] != _MANIFEST_VERSION or not starts or starts[0] != 0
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


def _resume(out_dir, token, path, output, header, data_set, say):
    """What a resumed job takes from out_dir: its cut points, input size and the finished parts still in place (index ->
    result); None when there is no job to resume (nothing in out_dir but
    claims). Raises JobError when out_dir holds files of no job, or the
    input, the options or the data set differ from the job's."""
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
    if job.get("data_set") != _fingerprint_of(data_set):
        raise JobError(f"the job in {shown(out_dir)} was begun with another data set "
                       f"({_named_set(job.get('data_set'))}, not {_named_set(_fingerprint_of(data_set))}): "
                       "resume it with the same --data-set")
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
    return job["starts"], job["size"], done


def _fingerprint_of(data_set):
    """What the manifest records of a shipped data set: its fingerprint,
    or None for the library's own tables."""
    return None if data_set is None else data_set["fingerprint"]


def _named_set(fingerprint):
    return "the library's own" if fingerprint is None else f"fingerprint {fingerprint[:12]}"


class _Job:
    """What the tasks of one job are given: the input (a path or URL), its
    cut points and size, the output options, the output directory (a path,
    or a URL of another file system), the job's claim on it (None off a
    local file system), the parts' mode, the tries of a task and the
    shipped data set (a future of it, or None)."""

    def __init__(self, source, starts, size, output, header, out_dir, token, retries, data_set=None):
        self.source, self.starts, self.size = source, starts, size
        self.output, self.header = output, header
        self.out_dir, self.token, self.retries = out_dir, token, retries
        self.mode = 0o666 & ~_umask()
        self.data_set = data_set

    def end(self, i):
        return self.starts[i + 1] if i + 1 < len(self.starts) else self.size


class _Pieces:
    """The pieces of a job in flight, for _price_parts: which have their
    first line number, which are priced or counted, and what to ask next."""

    def __init__(self, client, job, todo, results):
        self.client, self.job, self.todo, self.results = client, job, todo, results
        self.lines = {i: r["lines"] for i, r in results.items()}  # the pieces counted
        self.ready = [0, 1]  # the first piece not yet priced nor passed over, and its first line
        self.ahead = 0  # the pieces before it are counted, or asked to be
        self.asked = {}  # a piece priced -> the piece its task counts (None: none)
        self.counts = {}  # a piece -> its count_lines task, while its count is not known
        self.what = {}  # a future's key -> (its kind, the piece)
        self.waiting = None
        # As many pieces priced at a time as the cluster has threads, and
        # as many waiting on its workers, so that none waits for a piece
        # nor is given one that another worker could have priced first.
        threads = sum(w.get("nthreads", 1) for w in client.scheduler_info().get("workers", {}).values())
        self.most = 2 * max(1, threads)

    def uncounted(self, after=-1):
        """The first piece after `after` whose count is neither known nor
        asked for, now asked for; None when there is none."""
        self.ahead = max(self.ahead, self.ready[0], after + 1)
        while self.ahead < self.todo[-1] and self.ahead in self.lines:
            self.ahead += 1
        if self.ahead >= self.todo[-1]:  # the last piece's count numbers no line
            return None
        self.ahead += 1
        return self.ahead - 1

    def start(self, waiting):
        """Asks the counts that let the first pieces be priced, and prices
        the pieces that can be."""
        self.waiting = waiting
        wanted = []
        while len(wanted) < self.most - 1 and (i := self.uncounted()) is not None:
            wanted.append(i)
        job = self.job
        for i, future in zip(wanted, self.client.map(count_lines, [job.source] * len(wanted),
                                                     [job.starts[i] for i in wanted], [job.end(i) for i in wanted],
                                                     pure=False, retries=job.retries, priority=1)):
            self.what[future.key] = ("count", i)
            self.counts[i] = future
            waiting.add(future)
        self.price_what_is_ready()

    def price_what_is_ready(self):
        job = self.job
        while self.ready[0] < len(job.starts):
            i = self.ready[0]
            if i not in self.results and i not in self.asked:
                if sum(1 for kind, _ in self.what.values() if kind == "part") >= self.most:
                    break
                j = self.asked[i] = self.uncounted(i)
                future = self.client.submit(price_part, i, self.ready[1], job.source, job.starts[i], job.end(i),
                                            job.output, job.header, job.out_dir, job.token, job.mode, job.data_set,
                                            None if j is None else (job.starts[j], job.end(j)), pure=False,
                                            retries=job.retries)
                self.what[future.key] = ("part", i)
                self.waiting.add(future)
            if i not in self.lines:
                break
            self.ready[0] += 1
            self.ready[1] += self.lines[i]

    def counted(self, i, lines):
        """Piece i has `lines` lines: prices what can be priced now."""
        if i in self.lines and self.lines[i] != lines:  # the numbers of the lines after it would be wrong
            raise JobError(f"piece {i}: {self.lines[i]} lines counted, then {lines}: the input changed")
        self.lines[i] = lines
        if i in self.counts:
            self.counts.pop(i).cancel()
        self.price_what_is_ready()


def _price_parts(client, job, todo, results, record, say, began):
    """Prices the pieces `todo` of the job. A piece is priced (price_part)
    once the lines of the pieces before it are known, so that its first
    line has its number in the whole file. They are known from the parts
    done, from count_lines tasks for the first pieces, and from the tasks
    that price a piece, each of which counts the lines of the first piece
    not counted nor asked of another once it has read its own (while it
    prices it). `results` holds the parts done (index -> result); each
    new one is added, given to `record`, and told by a line of progress."""
    from distributed import as_completed
    if not todo:
        return
    pieces = _Pieces(client, job, todo, results)
    waiting = as_completed()
    pieces.start(waiting)
    # Each task is let go once its result is here, so that a worker lost
    # afterwards does not make the scheduler run it again.
    for future in waiting:
        kind, i = pieces.what.pop(future.key)
        if kind == "count" and i not in pieces.counts:  # cancelled: known from a part
            future.release()
            continue
        value = future.result()
        future.release()
        if kind == "count":
            pieces.counts.pop(i)
            pieces.counted(i, value)
            continue
        pieces.counted(i, value["lines"])  # the next pieces first, then the record of this one
        if value["next_lines"] is not None:
            pieces.counted(pieces.asked[i], value["next_lines"])
        results[i] = value
        record(value)
        say(f"part {len(results)} of {len(job.starts)} done: {part_name(i)}, {value['lines']} lines, "
            f"{time.monotonic() - began:.1f} s")


def run_job(client, path, out_dir, output="records", header=False, piece_bytes=None, token=None,
            retries=_DEFAULT_RETRIES, resume=False, say=None, data_set=None):
    """Prices the file (a path or an fsspec URL) on the cluster of `client`
    into out_dir (a path or URL), in pieces of about piece_bytes (by
    default 64 MiB, or less so that each thread of the cluster gets four
    or more, every thread as many).
    Returns the counts of the whole run (what _SUCCESS holds). `token` is the claim on a local out_dir the caller
    holds (claim_directory); without one the job claims out_dir itself and
    lets it go at its end. A piece's failed task is tried `retries` times
    more. With `resume` the job continues the one whose manifest is in
    out_dir (over the same input, unchanged, with the same output options
    and cut points), pricing only the parts not yet in place. `say` is
    given each line of progress. `data_set` is a set from ship_data_set
    for every task; None: the library's own tables."""
    source = check_input(path)
    say = say or (lambda text: None)
    local = local_path(out_dir)
    if local is None:
        if resume:
            raise JobError(RESUME_NEEDS_LOCAL)
        return _run_into_store(client, source, out_dir, output, header, piece_bytes, retries, say, data_set)
    out_dir = local
    if token is None:
        token = claim_directory(out_dir, resume)
        try:
            return run_job(client, source, out_dir, output, header, piece_bytes, token, retries, resume, say,
                           data_set)
        finally:
            release_directory(out_dir, token)
    began = time.monotonic()
    if resume:
        finished = _finished_summary(out_dir)
        if finished is not None:
            say(f"the job in {shown(out_dir)} is finished already (_SUCCESS)")
            return finished
    state = _resume(out_dir, token, source, output, header, data_set, say) if resume else None
    if state is None:
        starts, size = _cut(client, source, piece_bytes)
        manifest = _start_manifest(out_dir, token, {
            "version": _MANIFEST_VERSION, "input": source, **_input_identity(source), "output": output,
            "header": header, "data_set": _fingerprint_of(data_set), "starts": starts})
        results = {}
    else:
        starts, size, results = state
        manifest = open(os.path.join(out_dir, _MANIFEST), "a", encoding="ascii")
        say(f"resuming: {len(results)} of {len(starts)} parts done already in {shown(out_dir)}")
        if len(results) < len(starts) and os.path.exists(os.path.join(out_dir, "_SUCCESS")):
            os.unlink(os.path.join(out_dir, "_SUCCESS"))
    job = _Job(source, starts, size, output, header, out_dir, token, retries, _scatter(client, data_set))

    # An entry is given to the system, which keeps it when the client is
    # killed, but not synced: the parts are not either, and an entry or a
    # part that a crash of the machine loses is priced again (the entry's
    # size and checksum tell a part lost).
    def record(r):
        manifest.write(json.dumps({key: r[key] for key in _ENTRY_KEYS}) + "\n")
        manifest.flush()

    with manifest:
        _price_parts(client, job, [i for i in range(len(starts)) if i not in results], results, record, say, began)
    results = [results[i] for i in range(len(starts))]

    # Parts of this job left by a task that was lost with its worker.
    _remove_temporaries(out_dir, token)
    _check_own_parts(out_dir, token, results)
    return _write_success(out_dir, results)


def _piece_bytes_for(client, source):
    """The size of a piece when none is given: _PIECE_BYTES, or less, down
    to _LEAST_PIECE_BYTES, so that each of the cluster's threads gets
    _PIECES_A_THREAD pieces or more, every thread as many, and the last of
    them end together."""
    threads = sum(w.get("nthreads", 1) for w in client.scheduler_info().get("workers", {}).values()) or 1
    fs, path = _filesystem(source)
    size = fs.size(path)
    pieces = max(threads * _PIECES_A_THREAD, -(-size // _PIECE_BYTES))
    pieces = -(-pieces // threads) * threads
    return max(_LEAST_PIECE_BYTES, -(-size // pieces))


def _cut(client, source, piece_bytes):
    if piece_bytes is None:
        piece_bytes = _piece_bytes_for(client, source)
    starts, size = cut_points(source, piece_bytes)
    if len(starts) > _MAX_PIECES:
        raise JobError(f"{shown(source)} would make more than {_MAX_PIECES} pieces: give a larger --piece-mib")
    return starts, size


def _scatter(client, data_set):
    """The shipped data set on every worker, as one future (None stays)."""
    return None if data_set is None else client.scatter([data_set], broadcast=True)[0]


def _run_into_store(client, source, out_dir, output, header, piece_bytes, retries, say, data_set=None):
    """run_job into a directory of a file system that is not local (an
    object store, memory://): no claim nor manifest, for such a store has
    no locks and no renames that can be relied on. The directory must be
    missing or empty; parts are put whole, _SUCCESS last."""
    fs, where = _filesystem(out_dir)
    where = where.rstrip("/")
    if fs.exists(where) and fs.ls(where):
        raise JobError(f"{shown(out_dir)} is not empty: give the job a new or empty directory")
    fs.makedirs(where, exist_ok=True)
    began = time.monotonic()
    starts, size = _cut(client, source, piece_bytes)
    job = _Job(source, starts, size, output, header, fs.unstrip_protocol(where), None, retries,
               _scatter(client, data_set))
    results = {}
    _price_parts(client, job, list(range(len(starts))), results, lambda r: None, say, began)
    summary = _summary([results[i] for i in range(len(starts))])
    fs.pipe_file(f"{where}/_SUCCESS", (json.dumps(summary, indent=1) + "\n").encode("ascii"))
    return summary


def _summary(results):
    """The counts of the whole job from its parts' results."""
    total = sum((decimal.Decimal(r["total_paid"]) for r in results), decimal.Decimal("0.00"))
    # The set that priced the parts (parts done before a resume do not say).
    titles = {r["data_set"] for r in results if r.get("data_set")}
    if len(titles) > 1:
        raise JobError(f"the parts were priced with different data sets: {', '.join(sorted(titles))}: no _SUCCESS")
    named = {"data_set": titles.pop()} if titles else {}
    return {
        "lines": sum(r["lines"] for r in results),
        "priced": sum(r["priced"] for r in results),
        "paid": sum(r["paid"] for r in results),
        "rejected": sum(r["rejected"] for r in results),
        "total_paid": str(total),
        "parts": len(results),
        **named,
    }


def _write_success(out_dir, results):
    """Writes out_dir/_SUCCESS, the counts of the parts' results, and
    removes the manifest; returns the counts."""
    summary = _summary(results)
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
    parser.add_argument("--piece-mib", metavar="N", type=_piece_mib,
                        help="size of a piece in MiB (may be a fraction; by default 64, or less, down to 8, "
                             "so that each worker thread gets four pieces or more, every thread as many)")
    parser.add_argument("--wait", metavar="S", type=_wait_seconds, default=decimal.Decimal(_DEFAULT_WAIT_S),
                        help=f"seconds to wait for a worker when the scheduler has none "
                             f"(default {_DEFAULT_WAIT_S}; may be a fraction)")
    parser.add_argument("--retries", metavar="N", type=_retries, default=_DEFAULT_RETRIES,
                        help=f"times a piece's failed task is tried again before the job fails "
                             f"(default {_DEFAULT_RETRIES})")
    parser.add_argument("--data-set", metavar="DIR",
                        help="price with the wage-area data set in DIR, shipped to the workers and checked there "
                             "by its fingerprint (default: the library's own)")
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


def _lighter_client():
    """Leaves out of this client what it does not use and would cost a
    third of its start: the import of pandas, only to tell the scheduler
    its version (read here from the package's metadata instead), and the
    source of the calling code that each submission reads for the
    dashboard's list of computations (the frames of this package and of
    the interpreter's start are passed over, as Dask's own are)."""
    import dask.config
    from importlib import metadata
    from distributed import versions
    original = versions.get_package_info

    def package_info(packages):
        packages = [p for p in packages if (p[0] if isinstance(p, (tuple, list)) else p) != "pandas"]
        info = original(packages)
        try:
            info["pandas"] = sys.modules["pandas"].__version__ if "pandas" in sys.modules else metadata.version("pandas")
        except metadata.PackageNotFoundError:
            info["pandas"] = None
        return info

    versions.get_package_info = package_info
    key = "distributed.diagnostics.computations.ignore-modules"
    passed = list(dask.config.get(key, []))
    dask.config.set({key: passed + [m for m in ("zkpps", "__main__", "runpy") if m not in passed]})


def main(argv=None):
    args = _arguments(argv)
    try:
        from distributed import Client, LocalCluster
    except ImportError:
        print("zkpps.cluster: Dask's distributed package is not installed", file=sys.stderr)
        return EXIT_FAILED
    _lighter_client()
    # Tasks refer to this module by name, so the workers import the package
    # (running with -m, this file is __main__).
    from zkpps import cluster as tasks
    cluster = None
    local = tasks.local_path(args.output_dir)
    out_dir = local or args.output_dir
    token = None
    def say(text):
        print(f"zkpps.cluster: {text}", file=sys.stderr, flush=True)

    try:
        try:
            tasks.check_input(args.input)
            shipped = tasks.ship_data_set(args.data_set) if args.data_set else None
            if local is not None:
                token = tasks.claim_directory(out_dir, args.resume)
            elif args.resume:
                raise tasks.JobError(tasks.RESUME_NEEDS_LOCAL)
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
