"""Matching a corpus of files on every core, or on a Dask cluster, with the
program's exact answers.

    import acmatch.dask
    df = acmatch.dask.find_all(["he", "she", "his", "hers"], ["a.txt", "b.txt"])
    df.compute()        # columns path, start, id

    python3 -m acmatch.dask --patterns words.txt [--scheduler ADDRESS] [-i] TEXT... > out

Each file is cut into byte ranges (blocks) of `block_bytes`. A block's
occurrences are those that end inside it, found by walking from the root
max_depth bytes before it (acmatch.Automaton.find_in_file), so an occurrence
that crosses a block's edge belongs to exactly the block it ends in and the
blocks, put end to end, give the whole file's answer. The automaton goes to
the workers once, as its saved bytes (replicated to every worker); each worker
process loads it in place once and keeps it for every block.
"""
import argparse
import hashlib
import os
import sys
import threading

import numpy

from . import Automaton, _acmatch

DEFAULT_BLOCK_BYTES = 64 << 20  # see docs/scale.md: large enough that a block's overhead is small

# Per worker process: the automata loaded so far, by the token they were sent with.
_loaded = {}
_loading = threading.Lock()


def _automaton(token, saved):
    """The automaton saved in `saved`, loaded once per process."""
    with _loading:
        automaton = _loaded.get(token)
        if automaton is None:
            automaton = _loaded[token] = Automaton.from_bytes(saved)
        return automaton


def _die_once(marker):
    """Test hook: the first process to get here after a block ends itself,
    as a worker killed mid-run would (the marker file makes it happen once)."""
    if marker is None:
        return
    try:
        os.close(os.open(marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
    except FileExistsError:
        return
    os._exit(1)


def _block_arrays(token, saved, path, start, end, die_marker=None):
    # One thread a block: the blocks are what runs side by side, one per worker thread.
    starts, ids = _automaton(token, saved).find_in_file(path, start, end, threads=1)
    _die_once(die_marker)
    return starts, ids


def _block_frame(token, saved, path, start, end, paths, die_marker=None):
    import pandas

    starts, ids = _block_arrays(token, saved, path, start, end, die_marker)
    codes = numpy.full(len(starts), paths.index(path), dtype=numpy.int32)
    return pandas.DataFrame({
        "path": pandas.Categorical.from_codes(codes, categories=paths),
        "start": starts,
        "id": ids,
    })


def _block_lines(token, saved, path, start, end, die_marker=None):
    starts, ids = _block_arrays(token, saved, path, start, end, die_marker)
    return _acmatch.format_lines(os.fsencode(path) + b":", starts, ids)


def blocks(paths, block_bytes=DEFAULT_BLOCK_BYTES):
    """(path, start, end) for every block of every file, in order; an empty
    file is one empty block. A file that cannot be read raises OSError."""
    if block_bytes < 1:
        raise ValueError(f"block_bytes {block_bytes} must be at least 1")
    cut = []
    for path in paths:
        with open(path, "rb") as f:  # readable now, or OSError naming it
            size = os.fstat(f.fileno()).st_size
        cut += [(path, at, min(size, at + block_bytes)) for at in range(0, size, block_bytes)] or [(path, 0, 0)]
    return cut


def _automaton_for(patterns_or_automaton, ascii_case_insensitive):
    if isinstance(patterns_or_automaton, Automaton):
        if ascii_case_insensitive and not patterns_or_automaton.ascii_case_insensitive:
            raise ValueError("ascii_case_insensitive=True needs an Automaton built with it, or the patterns")
        return patterns_or_automaton
    return Automaton(patterns_or_automaton, ascii_case_insensitive=ascii_case_insensitive)


def _saved_bytes(saved):
    return saved


def _shipped(automaton, client):
    """The token and the saved bytes the tasks take. With a client, the bytes
    go to the cluster once, as the result of a task that every worker then
    holds a copy of; unlike data scattered with no recipe, Dask can make it
    again if every worker that held it dies. Without one, the bytes."""
    saved = automaton.to_bytes()
    token = "acmatch-" + hashlib.blake2b(saved, digest_size=16).hexdigest()  # the same bytes, the same automaton
    if client is not None:
        shipped = client.submit(_saved_bytes, saved, key=token + "-saved", pure=False)
        client.replicate([shipped])
        return token, shipped
    return token, saved


def find_all(patterns_or_automaton, paths, client=None, block_bytes=DEFAULT_BLOCK_BYTES, ascii_case_insensitive=False,
             _die_marker=None):
    """Every occurrence in the files at `paths` as a Dask DataFrame with columns
    path (as given, categorical), start (int64, the offset in its file) and id
    (int32): in the order of `paths`, then in the program's order within each
    file; one partition per block. `patterns_or_automaton` is a pattern list
    or an acmatch.Automaton. With a distributed `client`, the automaton's
    bytes are sent once and replicated to its workers; with none, the
    DataFrame computes on Dask's local scheduler."""
    import dask
    import dask.dataframe
    import pandas

    automaton = _automaton_for(patterns_or_automaton, ascii_case_insensitive)
    paths = list(paths)
    names = list(dict.fromkeys(paths))
    token, saved = _shipped(automaton, client)
    saved = dask.delayed(saved, name=token) if client is None else saved
    parts = [dask.delayed(_block_frame, pure=True)(token, saved, path, start, end, names, _die_marker)
             for path, start, end in blocks(paths, block_bytes)]
    meta = pandas.DataFrame({
        "path": pandas.Categorical([], categories=names),
        "start": numpy.empty(0, numpy.int64),
        "id": numpy.empty(0, numpy.int32),
    })
    return dask.dataframe.from_delayed(parts, meta=meta, verify_meta=False)


def write_lines(automaton, paths, out, client, block_bytes=DEFAULT_BLOCK_BYTES, window=None, progress=None,
                _die_marker=None):
    """Writes `PATH:START ID` lines for every occurrence to the binary stream
    `out`, in the order of `paths`, then the program's order, each block once.
    At most `window` blocks (twice the workers' threads by default) are in
    flight or waiting to be written, so memory stays bounded however big the
    corpus. A block whose worker dies is computed again by Dask."""
    cut = blocks(paths, block_bytes)
    token, saved = _shipped(automaton, client)
    if window is None:
        window = 2 * max(1, sum(client.nthreads().values()))
    pending = {}
    submitted = 0

    def submit(i):
        path, start, end = cut[i]
        pending[i] = client.submit(_block_lines, token, saved, path, start, end, _die_marker,
                                   key=f"{token}-block-{i}", retries=3)

    for i in range(len(cut)):
        while submitted < len(cut) and submitted < i + window:
            submit(submitted)
            submitted += 1
        out.write(pending.pop(i).result())
        if progress is not None:
            progress(i + 1, len(cut))
    out.flush()


def _progress_line(done, total):
    sys.stderr.write(f"\racmatch: {done} of {total} blocks ({100 * done // total}%)")
    if done == total:
        sys.stderr.write("\n")
    sys.stderr.flush()


def _fail(message):
    sys.stderr.write(f"acmatch: {message}\n")
    sys.exit(2)


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="python3 -m acmatch.dask",
        description="Writes PATH:START ID for every occurrence of every pattern in the files, in order.")
    parser.add_argument("--patterns", required=True, metavar="FILE",
                        help="the patterns, separated by whitespace (one per line, say)")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a Dask scheduler (default: a local cluster)")
    parser.add_argument("-i", "--ascii-case-insensitive", action="store_true", help="A-Z match as a-z")
    parser.add_argument("--block-bytes", type=int, default=DEFAULT_BLOCK_BYTES, help=argparse.SUPPRESS)
    parser.add_argument("texts", nargs="+", metavar="TEXT")
    args = parser.parse_args(argv)
    try:
        with open(args.patterns, "rb") as f:
            patterns = f.read().split()
    except OSError as e:
        _fail(f"cannot read the patterns file '{args.patterns}': {e.strerror.lower()}")
    try:
        automaton = Automaton(patterns, ascii_case_insensitive=args.ascii_case_insensitive)
    except ValueError as e:
        _fail(str(e))
    for path in args.texts:
        try:
            with open(path, "rb"):
                pass
        except OSError as e:
            _fail(f"cannot read '{path}': {e.strerror.lower()}")

    import distributed

    progress = _progress_line if sys.stderr.isatty() else None
    if args.scheduler:
        client = distributed.Client(args.scheduler)
        cluster = None
    else:
        cluster = distributed.LocalCluster(n_workers=os.cpu_count() or 1, threads_per_worker=1, processes=True,
                                           dashboard_address=":0")
        client = distributed.Client(cluster)
    try:
        write_lines(automaton, args.texts, sys.stdout.buffer, client, args.block_bytes, progress=progress)
    except BrokenPipeError:
        # The reader stopped early (| head): end quietly, as filters do.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 141
    except OSError as e:
        _fail(f"cannot read or write: {e}")
    finally:
        client.close()
        if cluster is not None:
            cluster.close()
    return 0


if __name__ == "__main__":
    # Run as a script, this file is __main__; the tasks must come from the
    # module acmatch.dask, which workers import, not be pickled by value.
    from acmatch.dask import main as module_main

    sys.exit(module_main())
