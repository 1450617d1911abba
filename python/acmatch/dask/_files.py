"""find_all and count_per_pattern: a corpus of files as one task a batch
(see _plan), on a cluster or on Dask's local scheduler.

find_all's partitions are its batches' rows, in order; its frame's
compute() joins them holding the rows once (_gather). count_per_pattern's
batches each count on a worker, without keeping an occurrence, and the
counts are summed on the workers, SUMMED_AT_ONCE at a time, in a tree: only
the total comes back.
"""
import os

import numpy

from .. import _naming
from . import _cluster, _frames, _plan

SUMMED_AT_ONCE = 8  # counts a task of the tree adds up


def _batch_frame(token, saved, dtype, patterns, decompress, batch):
    import pandas

    automaton = _cluster.loaded(token, saved)
    found, counts = [], []
    for _, path, start, end in batch.value:
        try:  # on this thread: the batches are what runs side by side
            found.append(automaton._find_in_block(os.fsencode(path), start, end, True, decompress))
        except OSError as e:
            raise _naming(e, path) from None
        counts.append(len(found[-1][0]))
    codes = numpy.repeat(numpy.array([b[0] for b in batch.value], numpy.int32), counts)
    joined = [numpy.concatenate(c) for c in zip(*found)]  # starts, ends, ids; a batch has a block at least
    return pandas.DataFrame({"path": pandas.Categorical.from_codes(codes, dtype=dtype),
                             **_frames.columns(*joined, patterns)})


def _planned(automaton, paths, client, block_bytes, decompress):
    """The distinct paths, the batches sized for the run's threads, and the
    token and shipped automaton the tasks take."""
    names, batches = _plan.plan(paths, block_bytes, whole_files=not automaton._ranges_stand_alone,
                                decompress=decompress, threads=_cluster.threads_of(client))
    return names, batches, *_cluster.shipped(automaton, client)


def find_all(patterns_or_automaton, paths, client=None, block_bytes=_plan.DEFAULT_BLOCK_BYTES,
             ascii_case_insensitive=False, whole_words=False, match_kind="overlapping", pattern=False,
             ignore_case=False, decompress=False):
    """Every occurrence in the files at `paths` as a Dask DataFrame with columns
    path (as given, categorical), start (int64, the offset in its file), end
    (int64, one past the occurrence) and id (int32), and with `pattern` the
    pattern as given (categorical: no copy per row): in the order of
    `paths`, then in the program's order within each file; one partition
    per batch, the batches sized for the threads of the cluster (with no
    client, of Dask's local scheduler) and no bigger than `block_bytes`
    (see plan). `patterns_or_automaton` is a pattern list or an
    acmatch.Automaton (built with the options asked for, or they are taken
    from it); ascii_case_insensitive, whole_words, match_kind and
    ignore_case are Automaton's. Leftmost-longest, each file is one block
    (where one occurrence ends decides where the next search starts, so a
    file is not cut): the files are walked side by side. With a distributed
    `client`, the automaton's bytes are sent once a client and replicated
    to its workers; with none, the DataFrame computes on Dask's local
    scheduler, in this process. Its compute() lets each partition go as
    soon as it is copied into the result. With `decompress`, a file that
    starts as a gzip, xz, zstd or bzip2 file does is one task's, read
    decompressed (offsets are the decompressed bytes'); others are read as
    they are. A file that cannot be read raises OSError here; compressed
    data that is corrupt or ends early raises OSError when computed."""
    import dask.dataframe
    import pandas

    from ._gather import gathered_frame

    automaton = _cluster.automaton_for(patterns_or_automaton, ascii_case_insensitive, whole_words, match_kind,
                                       ignore_case)
    names, batches, token, saved = _planned(automaton, paths, client, block_bytes, decompress)
    dtype = pandas.CategoricalDtype(names)
    patterns = _frames.pattern_categories(automaton) if pattern else None
    meta = _frames.meta({"path": pandas.Categorical([], dtype=dtype)}, patterns)
    if not batches:
        return dask.dataframe.from_pandas(meta, npartitions=1)
    name, layer = _frames.graph("acmatch-find-all", token, _batch_frame, [(b,) for b in batches],
                                (saved, dtype, patterns, decompress))
    return gathered_frame(layer, name, meta, [None] * (len(batches) + 1))


def _batch_counts(token, saved, decompress, batch):
    """Each pattern's count over a batch's blocks (an int64 array by id)."""
    automaton = _cluster.loaded(token, saved)
    total = numpy.zeros(len(automaton), numpy.int64)
    for _, path, start, end in batch.value:
        try:
            total += automaton._count_in_block(os.fsencode(path), start, end, decompress)
        except OSError as e:
            raise _naming(e, path) from None
    return total


def _summed(*counts):
    return numpy.sum(counts, axis=0)


def count_per_pattern(patterns_or_automaton, paths, client=None, block_bytes=_plan.DEFAULT_BLOCK_BYTES,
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
    import pandas

    automaton = _cluster.automaton_for(patterns_or_automaton, ascii_case_insensitive, whole_words, match_kind,
                                       ignore_case)
    _, batches, token, saved = _planned(automaton, paths, client, block_bytes, decompress)
    index = pandas.Index(list(automaton.patterns), dtype=object)
    if not batches:
        return pandas.Series(numpy.zeros(len(automaton), numpy.int64), index=index, name="count")
    name, layer = _frames.graph("acmatch-count", token, _batch_counts, [(b,) for b in batches], (saved, decompress))
    level = [(name, n) for n in range(len(batches))]
    while len(level) > 1:
        sums = []
        for n in range(0, len(level), SUMMED_AT_ONCE):
            sums.append((f"{name}-sum-{len(level)}", n))
            layer[sums[-1]] = (_summed, *level[n:n + SUMMED_AT_ONCE])
        level = sums
    if client is None:
        counts = _local_get(layer, level[0])
    else:
        counts = client.get(layer, level[0], direct=True)
    return pandas.Series(counts, index=index, name="count")


def _local_get(layer, key):
    """`key` of `layer` computed on Dask's local scheduler (its threads, or
    the scheduler the configuration names)."""
    import dask
    from dask.delayed import Delayed

    return dask.compute(Delayed(key, layer))[0]
