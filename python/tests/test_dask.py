"""The Dask path against the naive matcher: blocks that cut occurrences at
every edge, two worker processes, the command line, and a worker killed
mid-run."""
import io
import random
import subprocess
import sys

import pytest

import acmatch
from reference import naive

distributed = pytest.importorskip("distributed")
acmatch_dask = pytest.importorskip("acmatch.dask")

PATTERNS = ["a", "ab", "ba", "abba", "bab", "aaaaaaa", "abababababab", "b" * 9]


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=":0") as cluster:
        with distributed.Client(cluster) as c:
            yield c


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    """Three files of a and b with a few separators, and an empty one."""
    rng = random.Random(2112)
    root = tmp_path_factory.mktemp("corpus")
    paths = []
    for n, size in enumerate([700, 0, 1300, 333]):
        path = root / f"text{n}.txt"
        path.write_bytes(bytes(rng.choice(b"aaabbb. \nA") for _ in range(size)))
        paths.append(str(path))
    return paths


def expected_rows(paths, fold=False):
    rows = []
    for path in paths:
        data = open(path, "rb").read()
        if fold:
            data = data.lower()
        rows += [(path, start, pid) for start, pid in naive([p.encode() for p in PATTERNS], data)]
    return rows


def frame_rows(df):
    return list(zip(df["path"].astype(str), df["start"].tolist(), df["id"].tolist()))


@pytest.mark.parametrize("block_bytes", [1, 5, 13, 64 << 20])
def test_blocks_on_two_worker_processes_give_the_naive_rows(client, corpus, block_bytes):
    df = acmatch_dask.find_all(PATTERNS, corpus, client=client, block_bytes=block_bytes)
    assert list(df.columns) == ["path", "start", "id"]
    computed = df.compute()
    assert str(computed["start"].dtype) == "int64" and str(computed["id"].dtype) == "int32"
    assert frame_rows(computed) == expected_rows(corpus)


def test_without_a_client_the_local_scheduler_gives_the_same_and_case_folds(corpus):
    a = acmatch.Automaton(PATTERNS, ascii_case_insensitive=True)
    rows = frame_rows(acmatch_dask.find_all(a, corpus, block_bytes=7).compute())
    assert rows == expected_rows(corpus, fold=True)
    assert rows != expected_rows(corpus)  # the capitals count


def lines_of(rows):
    return "".join(f"{path}:{start} {pid}\n" for path, start, pid in rows).encode()


def test_the_command_line_writes_the_same_rows(client, corpus, tmp_path):
    patterns = tmp_path / "patterns.txt"
    patterns.write_text("\n".join(PATTERNS) + "\n")
    done = subprocess.run([sys.executable, "-m", "acmatch.dask", "--patterns", str(patterns), "--scheduler",
                           client.scheduler.address, "--block-bytes", "11", *corpus], capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout == lines_of(expected_rows(corpus))
    assert done.stderr == b""  # no progress line when stderr is not a terminal


def test_a_file_that_cannot_be_read_is_named_and_ends_with_status_two(corpus, tmp_path):
    patterns = tmp_path / "patterns.txt"
    patterns.write_text("ab\n")
    missing = str(tmp_path / "missing.txt")
    done = subprocess.run([sys.executable, "-m", "acmatch.dask", "--patterns", str(patterns), corpus[0], missing],
                          capture_output=True, timeout=60)
    assert done.returncode == 2
    assert done.stderr == f"acmatch: cannot read '{missing}': no such file or directory\n".encode()
    assert done.stdout == b""


def test_a_worker_killed_mid_run_leaves_the_output_exact(client, corpus, tmp_path):
    marker = tmp_path / "killed"
    out = io.BytesIO()
    a = acmatch.Automaton(PATTERNS)
    acmatch_dask.write_lines(a, corpus, out, client, block_bytes=50, _die_marker=str(marker))
    assert marker.exists(), "no worker was killed"
    assert out.getvalue() == lines_of(expected_rows(corpus))
    client.wait_for_workers(2, timeout=60)  # the nanny brings it back for the tests after this one
