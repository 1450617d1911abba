"""The program's lines for a corpus, in order, from tasks on a cluster or on
threads of this process: written to one stream by the caller (write_lines),
or by the tasks themselves, a file a task, into a directory
(write_line_files).

Both run the batches of a plan (see _plan) through one ordered window: at
most `window` tasks in flight or waiting, each task's result taken in the
plan's order, so the lines, the files' errors and the binary files' notes
come in the program's order however the tasks finish.
"""
import collections
import itertools
import os
import re
import uuid

from .. import _acmatch
from . import _cluster, _plan

_TEMPORARY = re.compile(r"\.part-[0-9]+\.[0-9a-f]{32}")  # what _batch_file writes before its rename


def line_prefix(path, null=False):
    """What comes before START in a line of `path`'s: its name and ':', or a
    NUL with `null`, as the program writes them: without `null`, a name that
    holds a control byte (a line feed would start a line of its own) is
    written with that byte escaped (\\n, \\t, \\r, \\xHH) and its
    backslashes doubled; other names as they are."""
    return _acmatch._line_prefix(os.fsencode(path), null)


def reason(error):
    """An OSError's reason, as the program words it."""
    if error.errno is None:  # it shrank: the message names the file, then says why
        return str(error).split(": ", 1)[-1]
    words = error.strerror or str(error)
    return words[:1].lower() + words[1:]


def _batch_lines(token, saved, batch, form, limit):
    """The lines of `batch`'s blocks, in order, stopping once they pass
    `limit` bytes: (lines, the blocks left, the files that failed as
    (path, reason)). The first block left may start inside a block of the
    batch, where the lines stopped. `form` is (names, null, with_patterns,
    decompress, check_binary); last, the paths of binary files with an
    occurrence."""
    names, null, with_patterns, decompress, check_binary = form
    automaton = _cluster.loaded(token, saved)
    blocks = [(line_prefix(path, null) if names else b"", os.fsencode(path), start, end)
              for _, path, start, end in batch]
    lines, done, stopped, failed, binary = automaton._lines_in_files(blocks, limit, with_patterns, decompress,
                                                                     check_binary)
    errors = [(batch[n][1], reason) for n, reason in failed]
    rest = batch[done:]
    if stopped is not None:
        code, path, _, end = batch[done]
        rest = ((code, path, stopped, end),) + batch[done + 1:]
    return lines, rest, errors, [batch[n][1] for n in binary]


def _batch_file(token, saved, batch, form, limit, target):
    """`batch`'s lines written to the file `target` (a temporary name beside
    it first, renamed once every line is written, so a task run again after
    its worker died leaves one whole file): (the target's name or None when
    there were no lines, the lines' bytes, the files that failed, the
    binary files with an occurrence)."""
    temporary = os.path.join(os.path.dirname(target), f".{os.path.basename(target)}.{uuid.uuid4().hex}")
    written, errors, binary = 0, [], []
    with open(temporary, "wb") as out:
        while batch:
            lines, batch, failed, found = _batch_lines(token, saved, batch, form, limit)
            out.write(lines)
            written += len(lines)
            errors += failed
            binary += found
    if written:
        os.replace(temporary, target)
    else:
        os.unlink(temporary)
    return (os.path.basename(target) if written else None), written, errors, binary


def _form(automaton, paths, client, block_bytes, on_error, names, null, with_patterns, decompress, on_binary):
    """What both ways of writing start from: the errors' reporter, the
    batches for the run's threads, and each task's `form`."""
    errors = []
    report = on_error or (lambda path, why: errors.append((path, why)))
    threads = _cluster.threads_of(client) if client is not None else _cluster.local_threads()
    _, batches = _plan.plan(paths, block_bytes, on_error=lambda path, e: report(path, reason(e)),
                            whole_files=not automaton._ranges_stand_alone, decompress=decompress, threads=threads)
    return errors, report, threads, batches, (names, null, with_patterns, decompress, on_binary is not None)


class _ordered:
    """The tasks of a run taken in order through a window, on a client or on
    threads of this process (with none)."""

    def __init__(self, automaton, client, window, threads):
        self.local = _cluster.in_process() if client is None else None
        self.runner = self.local or client
        self.token, self.saved = _cluster.shipped(automaton, client)
        self.window = window or 2 * threads
        # Keys of this run's own: two runs over one scheduler share no task.
        self.run = uuid.uuid4().hex
        self.keys = (f"{self.token}-lines-{self.run}-{n}" for n in itertools.count())
        self.pending = collections.deque()

    def submit(self, fn, *args):
        return self.runner.submit(fn, self.token, self.saved, *args, key=next(self.keys), retries=3)

    def results(self, tasks):
        """(tag, result) of each task of `tasks` ((tag, fn, *args)), in
        order, taking first any tasks that `first` put ahead of the rest;
        the tag is the caller's own, handed back with its result."""
        queued = iter(tasks)
        while True:
            while len(self.pending) < self.window:
                task = next(queued, None)
                if task is None:
                    break
                self.pending.append((task[0], self.submit(*task[1:])))
            if not self.pending:
                return
            tag, future = self.pending.popleft()
            # From the worker straight, not through the scheduler (which
            # serves what this process cannot reach).
            yield tag, future.result() if self.local else self.runner.gather(future, direct=True)

    def first(self, tasks):
        """Puts `tasks` ((tag, fn, *args)) ahead of every task waiting."""
        for tag, *task in reversed(tasks):
            self.pending.appendleft((tag, self.submit(*task)))

    def close(self):
        if self.local is not None:
            self.local.close()


def _notes(report, on_binary):
    """Reports a task's failed files and notes its binary files, once a file
    (a file's blocks follow one another)."""
    last = [None]

    def note(failed, binary):
        for path, why in failed:
            report(path, why)
        for path in binary:
            if path != last[0]:
                on_binary(path)
            last[0] = path

    return note


def _raise_first(errors, on_error):
    if errors and on_error is None:
        path, why = errors[0]
        raise OSError(f"{os.fsdecode(path)}: {why}")


def write_lines(automaton, paths, out, client=None, block_bytes=_plan.LINES_BLOCK_BYTES, window=None, progress=None,
                null=False, on_error=None, line_bytes=_plan.LINE_BYTES, names=True, with_patterns=False,
                decompress=False, on_binary=None):
    """Writes `PATH:START ID` lines for every occurrence to the binary stream
    `out` (with `with_patterns`, `PATH:START:PATTERN`, the pattern as given;
    without `names`, no `PATH:`), in the order of `paths`, then the
    program's order, each once (line_prefix says how names are written).
    Returns the number of lines' bytes written.

    With a distributed `client` the batches run on its cluster (a batch whose
    worker dies is computed again by Dask); without one, on a thread per
    core of this process. The batches are sized for those threads, no
    bigger than `block_bytes` (see plan). At most `window` tasks (twice the
    threads by default) are in flight or waiting to be written, and a task
    returns at most `line_bytes` of lines (one that has more hands the rest
    back, and the rest is cut into a task a thread once it is written), so
    memory stays within about three tasks' lines a thread, however big the
    corpus and however dense its occurrences.
    With `decompress`, compressed files are read decompressed, as find_all
    reads them. A file that cannot be read is passed to
    `on_error(path, reason)` (once its turn comes), after the lines found
    before its failure; with no on_error, OSError is raised. With
    `on_binary`, a binary file (a NUL among its first 96 KiB, as grep tells
    one) gives no lines: on_binary(path) is called in its place, once, if
    it holds an occurrence."""
    errors, report, threads, batches, form = _form(automaton, paths, client, block_bytes, on_error, names, null,
                                                   with_patterns, decompress, on_binary)
    note = _notes(report, on_binary)
    run = _ordered(automaton, client, window, threads)
    written = done = 0
    try:
        for whole, (lines, rest, failed, binary) in run.results(
                (True, _batch_lines, batch, form, line_bytes) for batch in batches):
            out.write(lines)
            written += len(lines)
            note(failed, binary)
            if rest:
                # The rest of a dense batch, cut into a part a thread, so
                # that every thread takes a share of it at once.
                # Leftmost-longest, a file's rest stays one block: where
                # it stopped is where its next search starts.
                parts = _plan.split(rest, threads if automaton._ranges_stand_alone else 1)
                run.first([(whole and n == len(parts) - 1, _batch_lines, part, form, line_bytes)
                           for n, part in enumerate(parts)])
            elif whole:
                done += 1
                if progress is not None:
                    progress(done, len(batches))
        out.flush()
    finally:
        run.close()
    _raise_first(errors, on_error)
    return written


def write_line_files(automaton, paths, directory, client=None, block_bytes=_plan.LINES_BLOCK_BYTES, window=None,
                     progress=None, null=False, on_error=None, line_bytes=_plan.LINE_BYTES, names=True,
                     with_patterns=False, decompress=False, on_binary=None):
    """write_lines' lines, each task writing its own into a file of
    `directory` (made if missing) where it runs, named part-NNNNNN, the
    numbers in the batches' order and all of one width, so that
    `cat DIRECTORY/part-*` gives write_lines' output byte for byte. A task
    with no lines leaves no file. The client gets only each file's name,
    its bytes and the errors and notes, in order (passed to on_error and
    on_binary as write_lines passes them). Returns (the names written, the
    lines' bytes in all). The other arguments are write_lines'; a task
    holds at most `line_bytes` of lines at once."""
    errors, report, threads, batches, form = _form(automaton, paths, client, block_bytes, on_error, names, null,
                                                   with_patterns, decompress, on_binary)
    note = _notes(report, on_binary)
    os.makedirs(directory, exist_ok=True)
    width = max(6, len(str(len(batches) - 1)))
    run = _ordered(automaton, client, window, threads)
    files, written = [], 0
    try:
        tasks = ((n, _batch_file, batch, form, line_bytes, os.path.join(os.fsdecode(directory), f"part-{n:0{width}d}"))
                 for n, batch in enumerate(batches))
        for n, (name, size, failed, binary) in run.results(tasks):
            if name is not None:
                files.append(name)
            written += size
            note(failed, binary)
            if progress is not None:
                progress(n + 1, len(batches))
    finally:
        run.close()
        _remove_left_over(directory)
    _raise_first(errors, on_error)
    return files, written


def _remove_left_over(directory):
    """Removes the temporary files that tasks whose worker died part way
    left in `directory` (each run again elsewhere, and renamed there)."""
    try:
        entries = list(os.scandir(directory))
    except OSError:
        return
    for entry in entries:
        if _TEMPORARY.fullmatch(entry.name):
            try:
                os.unlink(entry.path)
            except OSError:
                pass
