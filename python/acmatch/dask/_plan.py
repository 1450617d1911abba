"""The work for a list of files: blocks of files, batched into tasks sized
for the threads that will run them.

A block is a byte range of one file (code, path, start, end); end None means
read to the end (a file whose size cannot be known ahead, or a compressed
file, which is read decompressed). A batch is a tuple of blocks of
consecutive files, in order, and is one task. Blocks put end to end give
each file whole, so the batches in order give the paths' order, then each
file's.

How big a task is: the corpus's cost (its bytes, and FILE_BYTES a file for
opening and starting a walk) shared out as TASKS_A_THREAD tasks a thread,
but no task below MIN_TASK_BYTES, where the scheduler's cost for it
(about 1 ms of its time, 3 ms of latency) would start to show; and no task
walks more than the caller's block_bytes, which also bounds what one task
holds.
"""
import os

from .. import _acmatch

DEFAULT_BLOCK_BYTES = 64 << 20  # a task's bytes at most, for rows: what a dense block's rows may take
LINES_BLOCK_BYTES = 4 << 20     # for lines, which cost more than rows: small enough to share out a dense file
BATCH_FILES = 1024              # files in one task at most, however small
LINE_BYTES = 4 << 20            # lines one task returns at most (and one offset's more); see write_lines
TASKS_A_THREAD = 4              # enough that the last tasks to end leave little of the run to one thread
MIN_TASK_BYTES = 4 << 20        # about 10 ms of walking: ten times the scheduler's own work for a task
FILE_BYTES = 8 << 10            # opening a file and starting its walk, in bytes walked (17 us measured)


def _checked(path, error):
    """OSError naming `path` for the errno `error` that _file_kinds gave
    (-1: Python's own stat says what is wrong with the name)."""
    if error == -1:
        os.stat(path)  # raises, in its own words
    return OSError(error, os.strerror(error), path)


def _compressed(path):
    """Whether the file at `path` starts as a gzip, xz, zstd or bzip2 file does."""
    with open(path, "rb") as f:
        return _acmatch._compression_of(f.read(_acmatch._magic_bytes)) != ""


def task_bytes(cost, threads):
    """The cost one task takes on: `cost` shared out as TASKS_A_THREAD tasks
    for each of `threads`, but no less than MIN_TASK_BYTES."""
    return max(MIN_TASK_BYTES, -(-cost // (threads * TASKS_A_THREAD)))


def _files(paths, on_error, decompress):
    """The distinct paths in order, and for each path that can be read
    (code, path, size or None: read to the end, the bytes it counts for).
    The paths are stat'ed together, off the GIL (_acmatch._file_kinds)."""
    paths = list(paths)
    sizes, errors = _acmatch._file_kinds([os.fsencode(path) for path in paths])
    names, codes, files = [], {}, []
    for path, size, error in zip(paths, sizes.tolist(), errors.tolist()):
        try:
            if error:
                raise _checked(path, error)
            whole = decompress and size >= 0 and _compressed(path)
        except OSError as e:
            if on_error is None:
                raise
            on_error(path, e)
            continue
        code = codes.setdefault(path, len(names))
        if code == len(names):
            names.append(path)
        files.append((code, path, size if size > 0 and not whole else None, max(size, 0)))
    return names, files


def plan(paths, block_bytes=DEFAULT_BLOCK_BYTES, on_error=None, whole_files=False, decompress=False, threads=None):
    """The work for `paths`: the distinct paths in order (the categories of
    the path column) and the batches, each a tuple of blocks (code, path,
    start, end), in order. A batch holds blocks of consecutive files up to
    `block_bytes` in all (and BATCH_FILES blocks), and, with `threads` (the
    threads of the run), up to the corpus's share for TASKS_A_THREAD tasks
    a thread (see task_bytes), FILE_BYTES counted a block. A block is at
    most as long as a batch may be (with `whole_files`, a file is one
    block however long). An empty file is
    one empty block; one whose size cannot be known ahead is one block with
    end None, read to its end, as is, with `decompress`, a compressed file
    (its own bytes counted). A path that cannot be read raises OSError, or,
    with `on_error`, is passed to it with the error and left out."""
    for name, value in (("block_bytes", block_bytes), ("threads", threads)):
        if value is None and name == "threads":
            continue
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError(f"{name} must be an int, not {type(value).__name__}")
        if value < 1:
            raise ValueError(f"{name} {value} must be at least 1")
    names, files = _files(paths, on_error, decompress)
    share = None  # the cost a task takes on, with threads
    if threads is not None:
        share = task_bytes(sum(counted for *_, counted in files) + FILE_BYTES * len(files), threads)
    longest = min(block_bytes, share or block_bytes)
    cost_bound = share - FILE_BYTES if share is not None else float("inf")
    batches, batch, batch_bytes, batch_cost = [], [], 0, 0
    for code, path, size, counted in files:
        if size is None or whole_files or size <= longest:  # one block: most files
            pieces = ((code, path, 0, size),)
        else:
            pieces = [(code, path, at, min(size, at + longest)) for at in range(0, size, longest)]
        for block in pieces:
            length = counted if block[3] is None else block[3] - block[2]
            if batch and (batch_bytes + length > block_bytes or batch_cost + length > cost_bound
                          or len(batch) >= BATCH_FILES):
                batches.append(tuple(batch))
                batch, batch_bytes, batch_cost = [], 0, 0
            batch.append(block)
            batch_bytes += length
            batch_cost += length + FILE_BYTES
    if batch:
        batches.append(tuple(batch))
    return names, batches


def split(batch, parts):
    """`batch` cut into up to `parts` batches of about as many bytes, in order:
    a block may be cut anywhere (each range is walked with its lead-in); a
    file read whole stays whole."""
    total = sum(e - s for _, _, s, e in batch if e is not None)
    if parts <= 1 or total < parts:
        return [batch]
    share = -(-total // parts)
    cut, part, room = [], [], share
    for block in batch:
        code, path, start, end = block
        if end is None:
            part.append(block)
            continue
        while end - start > room:
            if room > 0:
                part.append((code, path, start, start + room))
                start += room
            cut.append(tuple(part))
            part, room = [], share
        part.append((code, path, start, end))
        room -= end - start
    if part:
        cut.append(tuple(part))
    return cut
