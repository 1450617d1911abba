"""acmatch.dask's plan and join, without a cluster: tasks sized from the
threads of a run, blocks that put end to end give every file whole, and a
computed frame equal to Dask's own join while each partition is let go."""
import gc
import os
import weakref

import numpy
import pytest

import acmatch

pytest.importorskip("distributed")
pandas = pytest.importorskip("pandas")
acmatch_dask = pytest.importorskip("acmatch.dask")
_plan = pytest.importorskip("acmatch.dask._plan")
_frames = pytest.importorskip("acmatch.dask._frames")
MiB = 1 << 20


def sparse(path, size):
    with open(path, "wb") as f:
        f.truncate(size)
    return str(path)


def check_cover(paths, batches):
    """Every file's blocks, in order, put end to end, give the file whole."""
    blocks = [block for batch in batches for block in batch]
    for path in dict.fromkeys(paths):
        mine = [(s, e) for _, p, s, e in blocks if p == path]
        size = os.path.getsize(path)
        assert mine[0][0] == 0 and mine[-1][1] in (size, None if size == 0 else size), path
        assert all(a[1] == b[0] for a, b in zip(mine, mine[1:])), path
    assert [p for _, p, _, _ in blocks] == sorted((p for _, p, _, _ in blocks), key=paths.index)


@pytest.mark.parametrize("sizes, threads, block_bytes, tasks", [
    ([1 << 30], None, 64 * MiB, 16),   # no threads: tasks of block_bytes, as a plain plan cuts them
    ([1 << 30], 1, 64 * MiB, 16),      # one thread: its four tasks would be 256 MiB; block_bytes bounds them
    ([1 << 30], 8, 64 * MiB, 32),      # four tasks a thread
    ([1 << 30], 100, 64 * MiB, 256),   # a big cluster: none below MIN_TASK_BYTES
    ([1 << 30], 2, 16 * MiB, 64),      # a caller's block_bytes stays an upper bound
    ([300 * MiB, 1, 0, 700 * MiB], 10, 64 * MiB, 41),  # 12 + 28 shares of 1 GiB / 40, the small files in one
    ([1000] * 3000, 4, 64 * MiB, 7),   # small files share tasks, each file's cost counted
], ids=lambda v: str(v)[:40])
def test_tasks_are_sized_from_the_threads_of_the_run(tmp_path, sizes, threads, block_bytes, tasks):
    paths = [sparse(tmp_path / f"f{n:05d}", size) for n, size in enumerate(sizes)]
    names, batches = acmatch_dask.plan(paths, block_bytes, threads=threads)
    assert names == paths
    assert len(batches) == tasks
    check_cover(paths, batches)
    for batch in batches:
        assert sum((e or s) - s for _, _, s, e in batch) <= block_bytes  # end None: an empty file
        assert len(batch) <= _plan.BATCH_FILES


def test_tasks_have_about_the_same_cost(tmp_path):
    paths = [sparse(tmp_path / f"f{n:04d}", size) for n, size in
             enumerate([5 * MiB, 100, 80 * MiB] + [20_000] * 2000 + [33 * MiB])]
    _, batches = acmatch_dask.plan(paths, threads=6)
    costs = [sum(e - s + _plan.FILE_BYTES for _, _, s, e in batch) for batch in batches]
    share = _plan.task_bytes(sum(os.path.getsize(p) for p in paths) + _plan.FILE_BYTES * len(paths), 6)
    assert max(costs) <= share + _plan.FILE_BYTES
    assert len(batches) <= 6 * _plan.TASKS_A_THREAD + 3  # the shares, and the ends of runs of small files
    check_cover(paths, batches)


def test_bad_threads_are_refused_in_the_words_of_block_bytes():
    with pytest.raises(ValueError, match="threads 0 must be at least 1"):
        acmatch_dask.plan([], threads=0)
    with pytest.raises(TypeError, match="threads must be an int, not float"):
        acmatch_dask.plan([], threads=2.0)


def partitions(sizes, pattern=True):
    dtype = pandas.CategoricalDtype(["a.txt", "b.txt", "c.txt"])
    patterns = pandas.CategoricalDtype(["he", "she"])
    rng = numpy.random.default_rng(sum(sizes) + len(sizes))
    parts = []
    for n in sizes:
        columns = {"path": pandas.Categorical.from_codes(rng.integers(0, 3, n), dtype=dtype),
                   "start": rng.integers(0, 1 << 40, n), "end": rng.integers(0, 1 << 40, n),
                   "id": rng.integers(0, 2, n).astype(numpy.int32)}
        if pattern:
            columns["pattern"] = pandas.Categorical.from_codes(columns["id"], dtype=patterns)
        parts.append(pandas.DataFrame(columns))
    return parts


@pytest.mark.parametrize("sizes", [[0], [0, 0], [5], [0, 7, 0], [3, 4], [0, 3, 0, 0, 9, 1], [1000] * 20])
@pytest.mark.parametrize("pattern", [False, True])
@pytest.mark.parametrize("rows_a_thread", [1 << 20, 500])  # one thread; several
def test_the_join_gives_what_dasks_own_join_gives(sizes, pattern, rows_a_thread, monkeypatch):
    from dask.dataframe.core import finalize

    monkeypatch.setattr(_frames, "JOIN_THREADS", 4)
    monkeypatch.setattr(_frames, "JOIN_ROWS_A_THREAD", rows_a_thread)
    want = finalize(partitions(sizes, pattern))
    got = _frames.joined(partitions(sizes, pattern))
    pandas.testing.assert_frame_equal(got, want, check_index_type=True, check_categorical=True)


@pytest.mark.parametrize("rows_a_thread", [1 << 20, 500])
def test_the_join_lets_each_partition_go(rows_a_thread, monkeypatch):
    monkeypatch.setattr(_frames, "JOIN_THREADS", 4)
    monkeypatch.setattr(_frames, "JOIN_ROWS_A_THREAD", rows_a_thread)
    parts = partitions([2000] * 8)
    held = [weakref.ref(part) for part in parts]
    joined = _frames.joined(parts)
    gc.collect()
    assert len(joined) == 16000 and all(ref() is None for ref in held)


def test_a_frame_computes_through_the_join_on_the_local_scheduler(tmp_path):
    """The computed frame equals the partitions Dask computes, put end to end."""
    paths = []
    for n in range(30):
        path = tmp_path / f"t{n}"
        path.write_bytes(b"she sells seashells " * (n * 7))
        paths.append(str(path))
    df = acmatch_dask.find_all(["he", "she", "sea"], paths, block_bytes=64, pattern=True)
    assert df.npartitions > 20
    parts = [part.compute() for part in df.to_delayed()]
    pandas.testing.assert_frame_equal(df.compute(), pandas.concat([p for p in parts if len(p)]))
    a = acmatch.Automaton(["he", "she", "sea"])
    assert len(df.compute()) == sum(a.count(open(p, "rb").read()) for p in paths)


def test_the_plan_names_each_file_it_cannot_read_as_os_stat_would(tmp_path):
    regular, empty, fifo = tmp_path / "regular", tmp_path / "empty", tmp_path / "fifo"
    regular.write_bytes(b"abc")
    empty.write_bytes(b"")
    os.mkfifo(fifo)
    missing, folder = str(tmp_path / "missing"), str(tmp_path)
    failed = []
    names, batches = acmatch_dask.plan([str(regular), missing, folder, str(empty), str(fifo), "/proc/version"],
                                       on_error=lambda path, e: failed.append((path, type(e), e.strerror)),
                                       threads=2)
    assert failed == [(missing, FileNotFoundError, "No such file or directory"),
                      (folder, IsADirectoryError, "Is a directory")]
    assert names == [str(regular), str(empty), str(fifo), "/proc/version"]
    assert [block[2:] for batch in batches for block in batch] == [(0, 3), (0, None), (0, None), (0, None)]
    with pytest.raises(FileNotFoundError, match="missing"):
        acmatch_dask.plan([missing])
    with pytest.raises(ValueError, match="null"):
        acmatch_dask.plan(["a\0b"])
