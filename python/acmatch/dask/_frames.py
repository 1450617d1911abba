"""The pieces every Dask result is made of: the columns of a frame of
occurrences, the graph of a call's tasks, and the join of a frame's
partitions in the client.

A call's graph is one layer made by hand: a key per task, each holding its
batch as one opaque value (Dask neither walks nor hashes the paths in it),
and a key per value the tasks share (the automaton, the path categories),
so each goes to the cluster once. Its name is the hash of the automaton's
token and the pickled tasks: the same call gives the same keys.
"""
import concurrent.futures
import hashlib
import itertools
import os
import pickle
import sys
import threading

import numpy


JOIN_THREADS = min(8, len(os.sched_getaffinity(0)) or 1)  # threads that join a computed frame's partitions
JOIN_ROWS_A_THREAD = 1 << 20                                # rows worth a thread of their own
TRIM_BYTES = 64 << 20                                       # partitions' bytes let go between two trims


class opaque:
    """A value a task takes as it is: Dask looks for keys and tasks inside
    tuples and lists of a task's arguments, and a batch of a thousand
    blocks is neither."""

    __slots__ = ("value",)

    def __init__(self, value):
        self.value = value

    def __getstate__(self):
        return self.value

    def __setstate__(self, value):
        self.value = value


def graph(prefix, token, function, tasks, shared=()):
    """(name, layer): `function` called once a task, with (token, *shared,
    *the task's arguments); a task's arguments are a tuple, each carried
    opaque. Of `shared`, a distributed Future and a plain int, str or None
    go into each task as they are; any other value goes into the layer
    once, under a key of its own, and the tasks name it."""
    name = f"{prefix}-" + hashlib.blake2b(pickle.dumps((token, tasks), protocol=5), digest_size=16).hexdigest()
    layer, named = {}, []
    for n, value in enumerate(shared):
        if _literal(value):
            named.append(value)
        else:
            named.append(f"{name}-shared-{n}")
            layer[named[-1]] = value
    for n, arguments in enumerate(tasks):
        layer[(name, n)] = (function, token, *named, *(opaque(a) for a in arguments))
    return name, layer


def _literal(value):
    """Whether `value` goes into each task as it is, with no key of its own."""
    distributed = sys.modules.get("distributed")
    return (value is None or isinstance(value, (bool, int, str))
            or (distributed is not None and isinstance(value, distributed.Future)))


def pattern_categories(automaton):
    """The pattern column's type and its code of each id: the distinct
    patterns, as given, are the categories (an Automaton keeps duplicates,
    a category may not)."""
    import pandas

    codes, by_id = {}, []
    for p in automaton.patterns:
        by_id.append(codes.setdefault(p, len(codes)))
    return pandas.CategoricalDtype(list(codes)), numpy.array(by_id, numpy.int32)


def columns(starts, ends, ids, patterns):
    """start, end (if asked for), id and, with `patterns` (pattern_categories'
    pair), the categorical pattern column."""
    import pandas

    made = {"start": starts}
    if ends is not None:
        made["end"] = ends
    made["id"] = ids
    if patterns is not None:
        dtype, by_id = patterns
        made["pattern"] = pandas.Categorical.from_codes(by_id[ids], dtype=dtype)
    return made


def meta(first, patterns, ends=True):
    """An empty frame of the columns `columns` makes, after `first` ({name: column})."""
    import pandas

    empty = numpy.empty(0, numpy.int64)
    shape = None if patterns is None else (patterns[0], numpy.empty(0, numpy.int32))
    return pandas.DataFrame({**first, **columns(empty, empty if ends else None, numpy.empty(0, numpy.int32), shape)})


def once(value, name):
    """`value` as one node of a delayed graph, made once whatever uses it."""
    import dask

    return dask.delayed(value, name=name + "-" + hashlib.blake2b(pickle.dumps(value, protocol=5),
                                                                digest_size=16).hexdigest())


def joined(parts):
    """The frame of `parts` (a list of partitions, in order) put end to end,
    as Dask's own join makes it (the empty ones left out; the first if all
    are empty; the indexes put end to end), but each partition let go
    from the list as soon as its rows are copied: the client holds the
    rows about once, not the partitions and their join at once. Frames
    of other columns than ours are joined by Dask's join."""
    import pandas
    from dask.dataframe.core import finalize

    if isinstance(parts, tuple):  # the local scheduler's, which it holds until compute() returns
        parts = list(parts)
    filled = [n for n, part in enumerate(parts) if len(part)]
    if len(filled) < 2 or not all(_ours(parts[n]) for n in filled):
        return finalize(parts)
    total = sum(len(parts[n]) for n in filled)
    kinds = parts[filled[0]].dtypes
    categorical = _categorical(kinds)
    made = {name: numpy.empty(total, _stored(kind)) for name, kind in kinds.items()}
    index = numpy.empty(total, numpy.int64)
    starts = dict(zip(filled, itertools.accumulate((len(parts[n]) for n in filled), initial=0)))
    row_bytes = sum(array.itemsize for array in made.values()) + index.itemsize

    released = _released()

    def copy(n):
        part, parts[n] = parts[n], None
        at, rows = starts[n], len(part)
        for name, column in part.items():
            made[name][at:at + rows] = column.cat.codes if name in categorical else column
        index[at:at + rows] = part.index
        part = column = None
        released(rows * row_bytes)

    # The copies release the GIL, and the result's fresh pages, which cost
    # far more than the copying on some machines, are touched side by side.
    threads = min(JOIN_THREADS, -(-total // JOIN_ROWS_A_THREAD), len(filled))
    if threads > 1:
        with concurrent.futures.ThreadPoolExecutor(threads) as pool:
            list(pool.map(copy, filled))
    else:
        for n in filled:
            copy(n)
    for name in _categorical(kinds):
        made[name] = pandas.Categorical.from_codes(made[name], dtype=kinds[name])
    return pandas.DataFrame(made, index=pandas.Index(index), copy=False)


def _released():
    """A function told the bytes of each partition let go, which hands the
    freed memory back to the system every TRIM_BYTES: the partitions come
    off the network in pieces below glibc's threshold for a mapping of
    their own, so what they held stays in the heap, and the client would
    hold the rows twice after all. Where there is no malloc_trim, nothing."""
    trim = _malloc_trim()
    if trim is None:
        return lambda size: None
    lock, pending = threading.Lock(), [0]

    def released(size):
        with lock:
            pending[0] += size
            if pending[0] < TRIM_BYTES:
                return
            pending[0] = 0
        trim(0)

    return released


def _malloc_trim():
    import ctypes
    import ctypes.util

    try:
        return ctypes.CDLL(ctypes.util.find_library("c") or "libc.so.6").malloc_trim
    except (OSError, AttributeError):
        return None


def _categorical(kinds):
    import pandas

    return [name for name, kind in kinds.items() if isinstance(kind, pandas.CategoricalDtype)]


def _stored(kind):
    """The dtype a column of `kind` is stored in: a categorical's codes'."""
    import pandas

    if isinstance(kind, pandas.CategoricalDtype):
        return pandas.Categorical.from_codes([], dtype=kind).codes.dtype
    return kind


def _ours(part):
    """Whether `part` is a frame of integer and categorical columns on an
    integer index, as a call's partitions are."""
    import pandas

    return (isinstance(part, pandas.DataFrame) and part.index.dtype.kind == "i"
            and all(kind.kind in "iu" or isinstance(kind, pandas.CategoricalDtype) for kind in part.dtypes))
