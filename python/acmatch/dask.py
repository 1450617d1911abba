"""Matching a corpus of files on every core, or on a Dask cluster, with the
program's exact answers.

    import acmatch.dask
    df = acmatch.dask.find_all(["he", "she", "his", "hers"], ["a.txt", "b.txt"])
    df.compute()        # columns path, start, end, id (and pattern=True: pattern)

    python3 -m acmatch.dask -f words.txt [-e PATTERN]... [--scheduler ADDRESS] [-i] [-w] [--leftmost-longest] [--ids] [-z] [-Z] TEXT... > out

The files are cut into byte ranges (blocks) of at most `block_bytes`: a big
file into many, while consecutive small files share one task (a batch),
each still walked on its own. A block's occurrences are those that end
inside it, found by walking from the root max_depth bytes before it
(acmatch.Automaton.find_in_file), so an occurrence that crosses a block's
edge belongs to exactly the block it ends in and the blocks, put end to end,
give the whole file's answer. A file whose size cannot be known ahead (a
FIFO, a /proc file that says it holds 0 bytes) is one block, read to its end.

A task carries only its batch (paths and offsets) and references: to the
automaton, which goes to the cluster once as its saved bytes, and, for the
DataFrame, to the path column's categories, made once. Each worker process
loads the automaton in place once and keeps the last few it used.
"""
import argparse
import collections
import concurrent.futures
import hashlib
import itertools
import os
import pickle
import stat
import sys
import threading
import uuid
import warnings

import numpy

from . import Automaton, _acmatch, _naming

__all__ = ["find_all", "find_in_column", "replace_in_column", "count_per_pattern", "main"]

DEFAULT_BLOCK_BYTES = 64 << 20  # see docs/scale.md: large enough that a task's overhead is small
LINES_BLOCK_BYTES = 4 << 20     # for lines, which cost more than rows: small enough to share out a dense file
BATCH_FILES = 1024              # files in one task at most, however small
LINE_BYTES = 4 << 20            # lines one task returns at most (and one offset's more); see write_lines
KEPT_AUTOMATA = 2               # automata a worker process keeps loaded

# Per worker process: the automata loaded, by the token they were sent with,
# the most recently used last.
_loaded = collections.OrderedDict()
_loading = threading.Lock()


def _automaton(token, saved):
    """The automaton whose pickled state is `saved` (or `saved` itself, in
    this process), loaded once per process while it is among the last few
    used."""
    if isinstance(saved, Automaton):
        return saved
    with _loading:
        automaton = _loaded.get(token)
        if automaton is None:
            automaton = Automaton.__new__(Automaton)
            automaton.__setstate__(saved)
            _loaded[token] = automaton
            while len(_loaded) > KEPT_AUTOMATA:
                _loaded.popitem(last=False)
        _loaded.move_to_end(token)
        return automaton


def _checked(path):
    """os.stat of `path` if it can be read as a file, or OSError naming it."""
    info = os.stat(path)
    if stat.S_ISDIR(info.st_mode):
        raise IsADirectoryError(21, "Is a directory", path)
    if not os.access(path, os.R_OK):
        raise PermissionError(13, "Permission denied", path)
    return info


def _compressed(path):
    """Whether the file at `path` starts as a gzip, xz, zstd or bzip2 file does."""
    with open(path, "rb") as f:
        return _acmatch._compression_of(f.read(_acmatch._magic_bytes)) != ""


def plan(paths, block_bytes=DEFAULT_BLOCK_BYTES, on_error=None, whole_files=False, decompress=False):
    """The work for `paths`: the distinct paths in order (the categories of
    the path column) and the batches, each a tuple of blocks (code, path,
    start, end), in order. A block is at most `block_bytes` long (with
    `whole_files`, a file is one block however long); a batch
    holds blocks of consecutive files up to `block_bytes` in all (and
    BATCH_FILES files). An empty file is one empty block; one whose size
    cannot be known ahead is one block with end None, read to its end, as
    is, with `decompress`, a compressed file (its own bytes counted for the
    batch). A path that cannot be read raises OSError, or, with `on_error`,
    is passed to it with the error and left out."""
    if isinstance(block_bytes, bool) or not isinstance(block_bytes, int):
        raise TypeError(f"block_bytes must be an int, not {type(block_bytes).__name__}")
    if block_bytes < 1:
        raise ValueError(f"block_bytes {block_bytes} must be at least 1")
    names, codes = [], {}
    batches, batch, batch_bytes = [], [], 0
    for path in paths:
        try:
            info = _checked(path)
            whole = decompress and stat.S_ISREG(info.st_mode) and _compressed(path)
        except OSError as e:
            if on_error is None:
                raise
            on_error(path, e)
            continue
        code = codes.setdefault(path, len(names))
        if code == len(names):
            names.append(path)
        size = info.st_size if stat.S_ISREG(info.st_mode) and info.st_size > 0 else None
        if size is None or whole:
            pieces = [(code, path, 0, None)]
        elif whole_files:
            pieces = [(code, path, 0, size)]
        else:
            pieces = [(code, path, at, min(size, at + block_bytes)) for at in range(0, size, block_bytes)]
        for block in pieces:
            length = (size or 0) if block[3] is None else block[3] - block[2]
            if batch and (batch_bytes + length > block_bytes or len(batch) >= BATCH_FILES):
                batches.append(tuple(batch))
                batch, batch_bytes = [], 0
            batch.append(block)
            batch_bytes += length
    if batch:
        batches.append(tuple(batch))
    return names, batches


def pattern_categories(automaton):
    """The pattern column's type and its code of each id: the distinct
    patterns, as given, are the categories (an Automaton keeps duplicates,
    a category may not)."""
    import pandas

    codes, by_id = {}, []
    for p in automaton.patterns:
        by_id.append(codes.setdefault(p, len(codes)))
    return pandas.CategoricalDtype(list(codes)), numpy.array(by_id, numpy.int32)


def _columns(starts, ends, ids, patterns):
    """start, end (if asked for), id and, with `patterns` (pattern_categories'
    pair), the categorical pattern column."""
    import pandas

    columns = {"start": starts}
    if ends is not None:
        columns["end"] = ends
    columns["id"] = ids
    if patterns is not None:
        dtype, by_id = patterns
        columns["pattern"] = pandas.Categorical.from_codes(by_id[ids], dtype=dtype)
    return columns


def _batch_frame(token, saved, batch, dtype, patterns, decompress=False):
    import pandas

    automaton = _automaton(token, saved)
    found, counts = [], []
    for _, path, start, end in batch:
        try:  # on this thread: the batches are what runs side by side
            found.append(automaton._find_in_block(os.fsencode(path), start, end, True, decompress))
        except OSError as e:
            raise _naming(e, path) from None
        counts.append(len(found[-1][0]))
    codes = numpy.repeat(numpy.array([b[0] for b in batch], numpy.int32), counts)
    joined = [numpy.concatenate(c) for c in zip(*found)]  # starts, ends, ids; a batch has a block at least
    return pandas.DataFrame({"path": pandas.Categorical.from_codes(codes, dtype=dtype),
                             **_columns(*joined, patterns)})


def _shipped(automaton, client):
    """The token and what the tasks take for the automaton: with a client, a
    future of its pickled state (the saved bytes and the patterns), sent to
    the cluster once as the argument of a task that every worker then holds
    the result of (unlike data scattered with no recipe, Dask can make it
    again if every worker that held it dies); without one, the automaton
    itself."""
    saved = automaton.__getstate__()  # its saved bytes and the patterns as given
    token = "acmatch-" + hashlib.blake2b(pickle.dumps(saved, protocol=5), digest_size=16).hexdigest()
    if client is None:
        return token, automaton
    with warnings.catch_warnings():
        # The bytes are meant to ride in this one task; Dask would warn of
        # their size and print the start of them.
        warnings.filterwarnings("ignore", message="Large object of size")
        shipped = client.submit(_identity, saved, key=token + "-saved", pure=False)
    client.replicate([shipped])
    return token, shipped


def _identity(value):
    return value


def _automaton_for(patterns_or_automaton, ascii_case_insensitive, whole_words=False, match_kind="overlapping",
                   ignore_case=False):
    if isinstance(patterns_or_automaton, Automaton):
        a = patterns_or_automaton
        asked = {"ascii_case_insensitive": ascii_case_insensitive, "whole_words": whole_words,
                 "ignore_case": ignore_case}
        for name, value in asked.items():
            if value and not getattr(a, name):
                raise ValueError(f"{name}=True needs an Automaton built with it, or the patterns")
        if match_kind != "overlapping" and a.match_kind != match_kind:
            raise ValueError(f"match_kind={match_kind!r} needs an Automaton built with it, or the patterns")
        return a
    return Automaton(patterns_or_automaton, ascii_case_insensitive=ascii_case_insensitive, whole_words=whole_words,
                     match_kind=match_kind, ignore_case=ignore_case)


def _meta(first, patterns, ends=True):
    """An empty frame of the columns _columns makes, after `first` ({name: column})."""
    import pandas

    empty = numpy.empty(0, numpy.int64)
    shape = None if patterns is None else (patterns[0], numpy.empty(0, numpy.int32))
    return pandas.DataFrame({**first, **_columns(empty, empty if ends else None, numpy.empty(0, numpy.int32), shape)})


def _once(value, name):
    """`value` as one node of the graph, made once whatever uses it."""
    import dask

    return dask.delayed(value, name=name + "-" + hashlib.blake2b(pickle.dumps(value, protocol=5),
                                                                digest_size=16).hexdigest())


def find_all(patterns_or_automaton, paths, client=None, block_bytes=DEFAULT_BLOCK_BYTES, ascii_case_insensitive=False,
             whole_words=False, match_kind="overlapping", pattern=False, ignore_case=False, decompress=False):
    """Every occurrence in the files at `paths` as a Dask DataFrame with columns
    path (as given, categorical), start (int64, the offset in its file), end
    (int64, one past the occurrence) and id (int32), and with `pattern` the
    pattern as given (categorical: no copy per row): in the order of
    `paths`, then in the program's order within each
    file; one partition per batch (see plan). `patterns_or_automaton` is a
    pattern list or an acmatch.Automaton (built with the options asked
    for, or they are taken from it); ascii_case_insensitive, whole_words,
    match_kind and ignore_case are Automaton's. Leftmost-longest, each file is one
    block (where one occurrence ends decides where the next search starts,
    so a file is not cut): the files are walked side by side. With a distributed `client`, the
    automaton's bytes are sent once and replicated to its workers; with
    none, the DataFrame computes on Dask's local scheduler, in this
    process. With `decompress`, a file that starts as a gzip, xz, zstd or
    bzip2 file does is one task's, read decompressed (offsets are the
    decompressed bytes'); others are read as they are. A file that cannot
    be read raises OSError here; compressed data that is corrupt or ends
    early raises OSError when computed."""
    import dask
    import dask.dataframe
    import pandas

    automaton = _automaton_for(patterns_or_automaton, ascii_case_insensitive, whole_words, match_kind, ignore_case)
    names, batches = plan(paths, block_bytes, whole_files=not automaton._ranges_stand_alone, decompress=decompress)
    dtype = pandas.CategoricalDtype(names)
    token, saved = _shipped(automaton, client)
    if client is None:
        saved = dask.delayed(saved, name=token + "-automaton")
    categories = _once(dtype, token + "-paths")
    patterns = pattern_categories(automaton) if pattern else None
    shared = _once(patterns, token + "-patterns") if pattern else None
    parts = [dask.delayed(_batch_frame, pure=True)(token, saved, batch, categories, shared, decompress)
             for batch in batches]
    meta = _meta({"path": pandas.Categorical([], dtype=dtype)}, patterns)
    if not parts:
        return dask.dataframe.from_pandas(meta, npartitions=1)
    return dask.dataframe.from_delayed(parts, meta=meta, verify_meta=False)


def _batch_counts(token, saved, batch, decompress=False):
    """Each pattern's count over a batch's blocks (an int64 array by id)."""
    automaton = _automaton(token, saved)
    total = numpy.zeros(len(automaton), numpy.int64)
    for _, path, start, end in batch:
        try:
            total += automaton._count_in_block(os.fsencode(path), start, end, decompress)
        except OSError as e:
            raise _naming(e, path) from None
    return total


def _summed(*counts):
    return numpy.sum(counts, axis=0)


def count_per_pattern(patterns_or_automaton, paths, client=None, block_bytes=DEFAULT_BLOCK_BYTES,
                      ascii_case_insensitive=False, whole_words=False, match_kind="overlapping", ignore_case=False,
                      decompress=False):
    """How often each pattern occurs in the files at `paths`, as a pandas
    Series of int64 indexed by the patterns as given (in id order: a
    pattern given twice is there twice, each with its own count). The files
    are planned as find_all plans them; each batch is counted on a worker
    without keeping any occurrence, and the counts are summed on the
    workers, eight at a time, so only the total comes back. The options,
    `client` and `decompress` are find_all's; this computes at once. A file
    that cannot be read raises OSError."""
    import dask
    import pandas

    automaton = _automaton_for(patterns_or_automaton, ascii_case_insensitive, whole_words, match_kind, ignore_case)
    _, batches = plan(paths, block_bytes, whole_files=not automaton._ranges_stand_alone, decompress=decompress)
    token, saved = _shipped(automaton, client)
    if client is None:
        saved = dask.delayed(saved, name=token + "-automaton")
    parts = [dask.delayed(_batch_counts, pure=True)(token, saved, batch, decompress) for batch in batches]
    while len(parts) > 1:
        parts = [dask.delayed(_summed, pure=True)(*parts[i:i + 8]) for i in range(0, len(parts), 8)]
    if not parts:
        counts = numpy.zeros(len(automaton), numpy.int64)
    elif client is None:
        counts = parts[0].compute()
    else:
        counts = client.compute(parts[0]).result()
    return pandas.Series(counts, index=pandas.Index(list(automaton.patterns), dtype=object), name="count")


def _column_frame(token, saved, part, column, ends, patterns):
    import pandas

    automaton = _automaton(token, saved)
    # One thread: the partitions are what runs side by side.
    try:
        rows, starts, *rest = automaton.find_in_texts(part[column], 1, ends=ends)
    except (TypeError, ValueError) as e:
        raise _at_label(e, part.index) from None
    return pandas.DataFrame(_columns(starts, rest[0] if ends else None, rest[-1], patterns), index=part.index.take(rows))


def _at_label(error, index):
    """`error`, raised for "text N" of a partition, naming that row by its
    label in the frame's index instead of its place in the partition."""
    words = str(error)
    head, _, tail = words.partition(" ")
    number, space, rest = tail.partition(" ")
    if head != "text" or not number.isdigit() or not space:
        return error
    return type(error)(f"text at index {index[int(number)]!r} {rest}")


def find_in_column(patterns_or_automaton, frame, column, client=None, ends=False, pattern=False,
                   ascii_case_insensitive=False, whole_words=False, match_kind="overlapping", ignore_case=False):
    """Every occurrence in each text of `frame[column]` (a Dask or pandas
    DataFrame; str or bytes texts, each walked on its own, as
    Automaton.find_in_texts walks them) as a Dask DataFrame indexed by the
    frame's index (the text's row: frame.join(found) puts them side by
    side), with columns start (int64, offsets in the text: characters for a
    str beyond ASCII), with `ends` end (int64), id (int32) and with
    `pattern` the pattern as given (categorical); partition by partition,
    with the frame's divisions. The automaton goes to the cluster once, as
    find_all sends it; patterns_or_automaton and the options are
    find_all's. A text that is None or NaN raises TypeError when computed."""
    import dask
    import dask.dataframe
    import pandas

    if isinstance(frame, pandas.DataFrame):
        frame = dask.dataframe.from_pandas(frame, npartitions=1, sort=False)
    if column not in frame.columns:
        raise KeyError(f"the frame has no column {column!r}; it has {list(frame.columns)}")
    automaton = _automaton_for(patterns_or_automaton, ascii_case_insensitive, whole_words, match_kind, ignore_case)
    token, saved = _shipped(automaton, client)
    if client is None:
        saved = dask.delayed(saved, name=token + "-automaton")
    patterns = pattern_categories(automaton) if pattern else None
    shared = _once(patterns, token + "-patterns") if pattern else None
    parts = [dask.delayed(_column_frame, pure=True)(token, saved, part, column, ends, shared)
             for part in frame[[column]].to_delayed()]
    meta = _meta({}, patterns, ends)
    meta.index = frame._meta.index[:0]
    return dask.dataframe.from_delayed(parts, meta=meta, divisions=frame.divisions, verify_meta=False)


def _replaced_series(token, saved, part, column, replacements, mask):
    import pandas

    automaton = _automaton(token, saved)
    try:
        if mask is not None:
            rows = automaton.mask_in_texts(part[column], mask, 1)
        else:
            rows = automaton.replace_in_texts(part[column], replacements, 1)
    except (TypeError, ValueError) as e:
        raise _at_label(e, part.index) from None
    return pandas.Series(list(rows), index=part.index, name=column, dtype=object)


def replace_in_column(patterns_or_automaton, frame, column, replacements=None, client=None, mask=None,
                      ascii_case_insensitive=False, whole_words=False, match_kind="overlapping", ignore_case=False):
    """Each text of `frame[column]` (a Dask or pandas DataFrame) rewritten as
    Automaton.replace rewrites it (`replacements`: one str or bytes, a
    sequence by id, or a mapping from pattern; with `mask`, a character,
    as Automaton.mask instead), as a Dask Series aligned with the frame's
    index and divisions, named after the column; the walks on the
    workers, partition by partition, the automaton sent once as find_all
    sends it. A mapping's keys are checked here, before anything runs."""
    import dask
    import dask.dataframe
    import pandas

    if isinstance(frame, pandas.DataFrame):
        frame = dask.dataframe.from_pandas(frame, npartitions=1, sort=False)
    if column not in frame.columns:
        raise KeyError(f"the frame has no column {column!r}; it has {list(frame.columns)}")
    automaton = _automaton_for(patterns_or_automaton, ascii_case_insensitive, whole_words, match_kind, ignore_case)
    by_id = None if mask is not None else automaton._by_id(replacements)
    token, saved = _shipped(automaton, client)
    if client is None:
        saved = dask.delayed(saved, name=token + "-automaton")
    parts = [dask.delayed(_replaced_series, pure=True)(token, saved, part, column, by_id, mask)
             for part in frame[[column]].to_delayed()]
    meta = pandas.Series([], index=frame._meta.index[:0], name=column, dtype=object)
    return dask.dataframe.from_delayed(parts, meta=meta, divisions=frame.divisions, verify_meta=False)


def _line_prefix(path, null=False):
    """What comes before START in a line of `path`'s: its name and ':', or a
    NUL with `null`, as the program writes them: without `null`, a name that
    holds a control byte (a line feed would start a line of its own) is
    written with that byte escaped (\\n, \\t, \\r, \\xHH) and its
    backslashes doubled; other names as they are."""
    return _acmatch._line_prefix(os.fsencode(path), null)


def _batch_lines(token, saved, batch, form, limit):
    """The lines of `batch`'s blocks, in order, stopping once they pass
    `limit` bytes: (lines, the blocks left, the files that failed as
    (path, reason)). The first block left may start inside a block of the
    batch, where the lines stopped. `form` is (names, null, with_patterns,
    decompress, check_binary); last, the paths of binary files with an
    occurrence."""
    names, null, with_patterns, decompress, check_binary = form
    automaton = _automaton(token, saved)
    blocks = [(_line_prefix(path, null) if names else b"", os.fsencode(path), start, end)
              for _, path, start, end in batch]
    lines, done, stopped, failed, binary = automaton._lines_in_files(blocks, limit, with_patterns, decompress,
                                                                     check_binary)
    errors = [(batch[n][1], reason) for n, reason in failed]
    rest = batch[done:]
    if stopped is not None:
        code, path, _, end = batch[done]
        rest = ((code, path, stopped, end),) + batch[done + 1:]
    return lines, rest, errors, [batch[n][1] for n in binary]


def _split(batch, parts):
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


def _reason(error):
    """An OSError's reason, as the program words it."""
    if error.errno is None:  # it shrank: the message names the file, then says why
        return str(error).split(": ", 1)[-1]
    reason = error.strerror or str(error)
    return reason[:1].lower() + reason[1:]


class _in_process:
    """Runs tasks on threads of this process, as a client runs them on a
    cluster: the walks release the GIL, so the threads use every core."""

    def __init__(self):
        self.threads = len(os.sched_getaffinity(0)) or 1
        self.pool = concurrent.futures.ThreadPoolExecutor(max_workers=self.threads)

    def submit(self, fn, *args, **_):
        return self.pool.submit(fn, *args)

    def close(self):
        self.pool.shutdown(cancel_futures=True)


def write_lines(automaton, paths, out, client=None, block_bytes=LINES_BLOCK_BYTES, window=None, progress=None,
                null=False, on_error=None, line_bytes=LINE_BYTES, names=True, with_patterns=False, decompress=False,
                on_binary=None):
    """Writes `PATH:START ID` lines for every occurrence to the binary stream
    `out` (with `with_patterns`, `PATH:START:PATTERN`, the pattern as given;
    without `names`, no `PATH:`), in the order of `paths`, then the
    program's order, each once (_line_prefix says how names are written).
    Returns the number of lines' bytes written.

    With a distributed `client` the batches run on its cluster (a batch whose
    worker dies is computed again by Dask); without one, on a thread per
    core of this process. At most `window` tasks (twice the threads by
    default) are in flight or waiting to be written, and a task returns at
    most `line_bytes` of lines (one that has more hands the rest back, and
    the rest is cut into a task a thread once it is written), so memory
    stays within about three tasks' lines a thread, however big the corpus
    and however dense its occurrences.
    With `decompress`, compressed files are read decompressed, as find_all
    reads them. A file that cannot be read is passed to
    `on_error(path, reason)` (once its turn comes), after the lines found
    before its failure; with no on_error, OSError is raised. With
    `on_binary`, a binary file (a NUL among its first 96 KiB, as grep tells
    one) gives no lines: on_binary(path) is called in its place, once, if
    it holds an occurrence."""
    errors = []
    report = on_error or (lambda path, reason: errors.append((path, reason)))
    _, batches = plan(paths, block_bytes, on_error=lambda path, e: report(path, _reason(e)),
                      whole_files=not automaton._ranges_stand_alone, decompress=decompress)
    local = _in_process() if client is None else None
    runner = local or client
    try:
        token, saved = _shipped(automaton, client)
        threads = max(1, local.threads if local else sum(client.nthreads().values()))
        if window is None:
            window = 2 * threads
        # Keys of this run's own: two runs over one scheduler share no task.
        keys = (f"{token}-lines-{uuid.uuid4().hex}-{n}" for n in itertools.count())

        def submit(batch):
            return runner.submit(_batch_lines, token, saved, batch,
                                 (names, null, with_patterns, decompress, on_binary is not None), line_bytes,
                                 key=next(keys), retries=3)

        pending = collections.deque()
        queued = iter(batches)
        done = 0
        written = 0
        last_binary = None
        while True:
            while len(pending) < window:
                batch = next(queued, None)
                if batch is None:
                    break
                pending.append((submit(batch), True))
            if not pending:
                break
            future, whole = pending.popleft()
            lines, rest, failed, binary = future.result()
            out.write(lines)
            written += len(lines)
            for path, reason in failed:
                report(path, reason)
            for path in binary:  # a file's blocks follow one another: a note for each file
                if path != last_binary:
                    on_binary(path)
                last_binary = path
            if rest:
                # The rest of a dense batch, cut into a part a thread, so
                # that every thread takes a share of it at once.
                # Leftmost-longest, a file's rest stays one block: where
                # it stopped is where its next search starts.
                parts = _split(rest, threads if automaton._ranges_stand_alone else 1)
                for n, part in reversed(list(enumerate(parts))):
                    pending.appendleft((submit(part), whole and n == len(parts) - 1))
            elif whole:
                done += 1
                if progress is not None:
                    progress(done, len(batches))
        out.flush()
    finally:
        if local is not None:
            local.close()
    if errors and on_error is None:
        path, reason = errors[0]
        raise OSError(f"{os.fsdecode(path)}: {reason}")
    return written


def _progress_line(done, total):
    sys.stderr.write(f"\racmatch: {done} of {total} batches ({100 * done // total}%)")
    if done == total:
        sys.stderr.write("\n")
    sys.stderr.flush()


def _say(message):
    sys.stderr.write(f"acmatch: {message}\n")
    sys.stderr.flush()


def _source(kind):
    """An argument of -f or -e, kept as (kind, bytes) in the order given."""
    return lambda value: (kind, os.fsencode(value))


def _read_patterns(sources):
    """The patterns of -f and -e in the order given, by the program's rules;
    OSError names a patterns file that cannot be read."""
    patterns = []
    for kind, value in sources:
        if kind == "pattern":
            patterns += _acmatch._pattern_argument(value)
            continue
        try:
            with open(value, "rb") as f:
                patterns += _acmatch._pattern_lines(f.read())
        except OSError as e:
            raise OSError(f"patterns file {os.fsdecode(value)}: {_reason(e)}") from None
    return patterns


def _is_the_output(path, output):
    """Whether the file at `path` is `output` (os.stat of standard output,
    a regular file): reading it would read the lines written."""
    try:
        info = os.stat(path)
    except OSError:
        return False  # reported when its turn comes
    return stat.S_ISREG(info.st_mode) and (info.st_dev, info.st_ino) == (output.st_dev, output.st_ino)


def _parser():
    parser = argparse.ArgumentParser(
        prog="python3 -m acmatch.dask",
        description="Writes FILE:START:PATTERN for every occurrence of every pattern in the files, in order, "
                    "as acmatch -f does (FILE left out for a single file); the options both take mean what the "
                    "program's mean (with --leftmost-longest each file is one block, with -z one task). "
                    "Exit status: 0 when something was found, 1 when nothing was, 2 on an error.")
    # The options the program has too come from its table, with its letters, names and help.
    table = {name: (letter, value, help_line) for letter, name, value, help_line in _acmatch._option_table()}

    def shared(name, *more_names, **kwargs):
        letter, value, help_line = table[name]
        flags = ([f"-{letter}"] if letter else []) + [f"--{name}"] + [f"--{n}" for n in more_names]
        if value:
            kwargs.setdefault("metavar", value)
        parser.add_argument(*flags, help=help_line, **kwargs)

    shared("file", "patterns", dest="patterns", action="append", type=_source("file"))
    shared("regexp", dest="patterns", action="append", type=_source("pattern"))
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a Dask scheduler to run on (default: threads of this process, one per core)")
    shared("ignore-case", action="store_true")
    parser.add_argument("--ascii-case-insensitive", action="store_true", help="A-Z match as a-z, and no other letter")
    shared("word-regexp", "whole-words", dest="whole_words", action="store_true")
    shared("leftmost-longest", action="store_true")
    shared("ids", action="store_true")
    shared("decompress", action="store_true")
    shared("text", action="store_true")
    shared("null", action="store_true")
    parser.add_argument("--block-bytes", type=int, default=LINES_BLOCK_BYTES, metavar="N",
                        help="bytes of text a task walks at most (default: %(default)s); "
                             "a big file is cut into blocks this long, small files share one")
    parser.add_argument("--files-from", metavar="LIST",
                        help="read the names of the files from LIST too, one a line ('-': standard input), "
                             "after those given as arguments")
    parser.add_argument("texts", nargs="*", metavar="TEXT")
    return parser


def main(argv=None):
    parser = _parser()
    args = parser.parse_args(argv)
    if args.block_bytes < 1:
        _say(f"--block-bytes {args.block_bytes} must be at least 1")
        return 2
    texts = [os.fsencode(t) for t in args.texts]
    if args.files_from is not None:
        try:
            if args.files_from == "-":
                listed = sys.stdin.buffer.read()
            else:
                with open(args.files_from, "rb") as f:
                    listed = f.read()
        except OSError as e:
            _say(f"{args.files_from}: {_reason(e)}")
            return 2
        texts += [line.removesuffix(b"\r") for line in listed.split(b"\n") if line.removesuffix(b"\r")]
    if not texts:
        parser.error("no files: name them, or list them with --files-from")
    if not args.patterns:
        parser.error("no patterns: give -f FILE or -e PATTERN")
    try:
        patterns = _read_patterns(args.patterns)
    except OSError as e:
        _say(str(e))
        return 2
    try:
        automaton = Automaton(patterns, ascii_case_insensitive=args.ascii_case_insensitive,
                              whole_words=args.whole_words, ignore_case=args.ignore_case,
                              match_kind="leftmost_longest" if args.leftmost_longest else "overlapping")
    except ValueError as e:
        _say(str(e))
        return 2
    failed, binary = [], []

    def on_error(path, reason):
        failed.append(path)
        _say(f"{os.fsdecode(path)}: {reason}")

    def on_binary(path):
        binary.append(path)
        _say(f"{os.fsdecode(_line_prefix(path)[:-1])}: binary file matches")  # the name as the program shows it

    names = len(texts) > 1  # as the program: by the files named, read or not
    # A file that standard output writes to is not read, as the program
    # refuses it: its own lines would be read back without end.
    output = os.fstat(sys.stdout.fileno())
    if stat.S_ISREG(output.st_mode):
        for path in [t for t in texts if _is_the_output(t, output)]:
            on_error(path, "input file is also the output")
        texts = [t for t in texts if not _is_the_output(t, output)]

    client = None
    if args.scheduler:
        import distributed

        try:
            client = distributed.Client(args.scheduler, timeout=10)
        except (OSError, ValueError, TypeError) as e:  # unreachable, or no address
            _say(f"cannot reach the scheduler at {args.scheduler}: {_reason(e) if isinstance(e, OSError) else e}")
            return 2
    progress = _progress_line if sys.stderr.isatty() else None
    try:
        written = write_lines(automaton, texts, sys.stdout.buffer, client, args.block_bytes,
                              progress=progress, null=args.null, on_error=on_error, names=names,
                              with_patterns=not args.ids, decompress=args.decompress,
                              on_binary=None if args.text else on_binary)
    except BrokenPipeError:
        # The reader stopped early (| head): end quietly, as filters do.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 141
    except OSError as e:
        _say(f"cannot write to standard output: {_reason(e)}")
        return 2
    except KeyboardInterrupt:
        return 130
    finally:
        if client is not None:
            client.close()
    if failed:
        return 2
    return 0 if written > 0 or binary else 1


if __name__ == "__main__":
    # Run as a script, this file is __main__; the tasks must come from the
    # module acmatch.dask, which workers import, not be pickled by value.
    from acmatch.dask import main as module_main

    sys.exit(module_main())
