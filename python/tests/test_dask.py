"""The Dask path against the naive matcher: blocks that cut occurrences at
every edge, two worker processes, the command line, and a worker killed
mid-run."""
import io
import os
import random
import subprocess
import sys
import zlib

import numpy
import pytest

import acmatch
from reference import naive, naive_kind, simple_fold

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
    assert list(df.columns) == ["path", "start", "end", "id"]
    computed = df.compute()
    assert [str(computed[c].dtype) for c in ("start", "end", "id")] == ["int64", "int64", "int32"]
    assert frame_rows(computed) == expected_rows(corpus)
    assert (computed["end"] - computed["start"]).tolist() == [len(PATTERNS[i]) for i in computed["id"]]


def test_the_pattern_column_is_each_pattern_as_given_without_a_copy_per_row(client, corpus):
    given = PATTERNS + [b"ab", "ab"]  # duplicates keep their ids; bytes stay bytes
    df = acmatch_dask.find_all(given, corpus, client=client, block_bytes=300, pattern=True)
    assert list(df.columns) == ["path", "start", "end", "id", "pattern"]
    computed = df.compute()
    assert str(computed["pattern"].dtype) == "category"
    assert list(computed["pattern"].cat.categories) == PATTERNS + [b"ab"]
    assert computed["pattern"].tolist() == [given[i] for i in computed["id"]]
    encoded = [p if isinstance(p, bytes) else p.encode() for p in given]
    want = [(path, s, i) for path in corpus for s, i in naive(encoded, open(path, "rb").read())]
    assert frame_rows(computed) == want


def test_without_a_client_the_local_scheduler_gives_the_same_and_case_folds(corpus):
    a = acmatch.Automaton(PATTERNS, ascii_case_insensitive=True)
    rows = frame_rows(acmatch_dask.find_all(a, corpus, block_bytes=7).compute())
    assert rows == expected_rows(corpus, fold=True)
    assert rows != expected_rows(corpus)  # the capitals count


def lines_of(rows, patterns=None, names=True):
    """The command line's lines: FILE:START:PATTERN, or with no patterns
    given, FILE:START ID (--ids); without names, no FILE:."""
    def line(path, start, pid):
        head = os.fsencode(path) + b":" if names else b""
        if patterns is None:
            return head + b"%d %d\n" % (start, pid)
        p = patterns[pid]
        return head + b"%d:" % start + (p if isinstance(p, bytes) else p.encode()) + b"\n"
    return b"".join(line(*row) for row in rows)


def test_the_command_line_writes_the_same_rows(client, corpus, tmp_path):
    patterns = tmp_path / "patterns.txt"
    patterns.write_text("\n".join(PATTERNS) + "\n")
    done = subprocess.run([sys.executable, "-m", "acmatch.dask", "--patterns", str(patterns), "--scheduler",
                           client.scheduler.address, "--block-bytes", "11", *corpus], capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout == lines_of(expected_rows(corpus), PATTERNS)
    assert done.stderr == b""  # no progress line when stderr is not a terminal


def run_cli(*args, timeout=120):
    return subprocess.run([sys.executable, "-m", "acmatch.dask", *map(str, args)], capture_output=True, timeout=timeout)


@pytest.fixture
def pattern_file(tmp_path):
    path = tmp_path / "patterns.txt"
    path.write_text("\n".join(PATTERNS) + "\n")
    return path


def test_in_process_the_command_line_gives_the_naive_lines_over_many_small_files(tmp_path, pattern_file):
    rng = random.Random(5)
    paths = []
    for n in range(300):
        path = tmp_path / f"small{n}.txt"
        path.write_bytes(bytes(rng.choice(b"aab. b") for _ in range(rng.randint(0, 40))))
        paths.append(str(path))
    listing = tmp_path / "files.txt"
    listing.write_text("".join(p + "\n" for p in paths[100:]))
    done = run_cli("--patterns", pattern_file, "--block-bytes", 100, "--files-from", listing, *paths[:100])
    assert done.returncode == 0 and done.stderr == b""
    assert done.stdout == lines_of(expected_rows(paths), PATTERNS)


def test_a_file_that_cannot_be_read_is_named_the_rest_written_and_the_status_is_two(corpus, tmp_path, pattern_file):
    missing = str(tmp_path / "missing.txt")
    done = run_cli("--patterns", pattern_file, corpus[0], missing, tmp_path, corpus[2])
    assert done.returncode == 2
    assert done.stderr == (f"acmatch: {missing}: no such file or directory\n"
                           f"acmatch: {tmp_path}: is a directory\n").encode()
    assert done.stdout == lines_of(expected_rows([corpus[0], corpus[2]]), PATTERNS)


@pytest.mark.parametrize("args,status,stderr", [
    (["--block-bytes", "0"], 2, b"acmatch: --block-bytes 0 must be at least 1\n"),
    (["--scheduler", "tcp://127.0.0.1:1"], 2, b"acmatch: cannot reach the scheduler at tcp://127.0.0.1:1: "),
])
def test_the_command_line_ends_bad_arguments_with_one_line_and_status_two(corpus, pattern_file, args, status, stderr):
    # Regression: these ended in tracebacks and status 1, after a cluster had started.
    done = run_cli("--patterns", pattern_file, *args, corpus[0], timeout=60)
    assert done.returncode == status
    assert done.stderr.startswith(stderr) and done.stderr.count(b"\n") == 1, done.stderr
    assert done.stdout == b""


WORDS = [b"new york", b"new york city", b"york", b"city", b"c++", b"a", b"ab"]


@pytest.fixture(scope="module")
def prose(tmp_path_factory):
    """Files of those words among spaces, punctuation and word bytes."""
    rng = random.Random(27)
    pieces = [b"new ", b"york", b" city", b"c++", b" ", b"-", b"a", b"b", b"_", b"\xc3\xa9", b"yorkshire", b"."]
    root = tmp_path_factory.mktemp("prose")
    paths = []
    for n, count in enumerate([300, 0, 50, 120]):
        path = root / f"prose{n}.txt"
        path.write_bytes(b"".join(rng.choice(pieces) for _ in range(count)))
        paths.append(str(path))
    return paths


@pytest.mark.parametrize("whole_words,kind", [(True, "overlapping"), (False, "leftmost_longest"),
                                              (True, "leftmost_longest")])
def test_whole_words_and_leftmost_longest_on_worker_processes_and_the_command_line(client, prose, tmp_path,
                                                                                   whole_words, kind):
    expected = []
    for path in prose:
        data = open(path, "rb").read()
        expected += [(path, s, i) for s, i in naive_kind(WORDS, data, whole_words, kind == "leftmost_longest")]
    df = acmatch_dask.find_all(WORDS, prose, client=client, block_bytes=7, whole_words=whole_words, match_kind=kind)
    assert frame_rows(df.compute()) == expected
    patterns = tmp_path / "words.txt"
    patterns.write_bytes(b"\n".join(WORDS))
    flags = (["-w"] if whole_words else []) + (["--leftmost-longest"] if kind == "leftmost_longest" else [])
    done = run_cli("--patterns", patterns, "--block-bytes", 5, *flags, *prose)
    assert done.stdout == lines_of(expected, WORDS), done.stderr


def test_ignore_case_on_worker_processes_and_the_command_line_cuts_no_character(client, tmp_path):
    # Blocks of 1 and 4 bytes cut characters of 2 to 4 bytes, whose folding
    # may be longer or shorter (the Kelvin sign, ſ, ẞ, Ⱥ).
    rng = random.Random(38)
    units = ["K", "k", "s", "S", " ", "É", "é", "\u212a", "ſ", "Σ", "ς", "σ", "ẞ", "ß", "Ⱥ", "ⱥ", "\U00010400", "-"]
    words = ["ks", "σς", "éß", "ⱥ", "\U00010428k"]
    paths, expected = [], []
    for n, count in enumerate([200, 0, 60]):
        text = "".join(rng.choice(units) for _ in range(count))
        path = tmp_path / f"folding{n}.txt"
        path.write_text(text, encoding="utf-8")
        paths.append(str(path))
        found = naive_kind([simple_fold(w) for w in words], simple_fold(text))
        expected += [(str(path), len(text[:s].encode()), i) for s, i in found]
    assert expected
    for block_bytes in (1, 4):
        df = acmatch_dask.find_all(words, paths, client=client, block_bytes=block_bytes, ignore_case=True)
        assert frame_rows(df.compute()) == expected
    patterns = tmp_path / "words.txt"
    patterns.write_text("\n".join(words), encoding="utf-8")
    done = run_cli("-i", "--patterns", patterns, "--block-bytes", 3, *paths)
    assert done.stdout == lines_of(expected, [w.encode() for w in words]), done.stderr


def test_a_patterns_file_is_one_pattern_of_bytes_a_line(tmp_path):
    # Spaces and punctuation inside a pattern, CR LF, and a last line
    # without a line end.
    patterns = tmp_path / "patterns.txt"
    patterns.write_bytes(b"new york\r\nyork\r\no'brien")
    text = tmp_path / "text"
    text.write_bytes(b"in new york, o'brien")
    done = run_cli("--patterns", patterns, text)
    # One file: its name is left out, as grep leaves it out.
    assert done.stdout == b"3:new york\n7:york\n13:o'brien\n", done.stderr
    assert done.returncode == 0
    done = run_cli("--patterns", patterns, "--ids", text, text)
    name = str(text).encode()
    assert done.stdout == b"".join(name + b":%d %d\n" % row for row in [(3, 0), (7, 1), (13, 2)] * 2), done.stderr
    # A blank line is the empty pattern, as grep takes it: at every offset.
    patterns.write_bytes(b"ab\r\n\r\n")
    text.write_bytes(b"ab")
    done = run_cli("--patterns", patterns, "--ids", text)
    assert done.stdout == b"0 1\n1 1\n0 0\n2 1\n", done.stderr


def test_nothing_found_is_status_one(tmp_path, pattern_file):
    text = tmp_path / "text"
    text.write_bytes(b"no such letters here")
    done = run_cli("--patterns", pattern_file, text)
    assert (done.returncode, done.stdout, done.stderr) == (1, b"", b"")


def test_names_that_hold_a_line_feed_cannot_pass_for_other_lines(tmp_path, pattern_file):
    # Regression: a name holding "\n" wrote a line that read as another file's match.
    odd = tmp_path / "a.txt:5 0\nb.txt"
    odd.write_bytes(b"ab")
    empty = tmp_path / "empty"
    empty.write_bytes(b"")
    done = run_cli("--patterns", pattern_file, "--ids", odd, empty)
    escaped = str(tmp_path).encode() + b"/a.txt:5 0\\nb.txt"
    assert done.stdout == b"".join(escaped + b":%d %d\n" % row for row in [(0, 0), (0, 1)])
    done = run_cli("--patterns", pattern_file, "-Z", odd, empty)
    assert done.stdout == b"".join(bytes(odd) + b"\0%d:%s\n" % row for row in [(0, b"a"), (0, b"ab")])


def test_a_fifo_and_a_proc_file_are_read_to_their_end(tmp_path):
    import os
    import threading

    patterns = tmp_path / "patterns.txt"
    patterns.write_text("linux\nversion\n")
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    text = b"version linux " * 100
    writer = threading.Thread(target=lambda: fifo.write_bytes(text))
    writer.start()
    done = run_cli("--patterns", patterns, "/proc/version", fifo, timeout=60)
    writer.join()
    proc = open("/proc/version", "rb").read().lower()  # "Linux version ...": only the lower-case ones count
    want = [(b"/proc/version", s, i) for s, i in naive([b"linux", b"version"], open("/proc/version", "rb").read())]
    want += [(bytes(fifo), s, i) for s, i in naive([b"linux", b"version"], text)]
    assert done.returncode == 0, done.stderr
    assert done.stdout == lines_of(want, [b"linux", b"version"]) and b"version" in proc


# Regression: sysfs says each file holds 4,096 bytes; a block of that
# range "shrank while it was read", from find_all and the command line.
def test_a_sysfs_file_gives_what_cat_gives():
    import os
    path = next((p for p in ("/sys/kernel/mm/transparent_hugepage/enabled", "/sys/devices/system/cpu/online")
                 if os.access(p, os.R_OK)), None)
    if path is None:
        pytest.skip("no sysfs file to read here")
    data = open(path, "rb").read()
    patterns = [data[:2].decode(), "e", "0"]
    want = naive([p.encode() for p in patterns], data)
    frame = acmatch_dask.find_all(patterns, [path]).compute()
    assert list(zip(frame["start"].tolist(), frame["id"].tolist())) == want
    done = run_cli("-e", "\n".join(patterns), "--ids", path, timeout=60)
    assert done.returncode == (0 if want else 1), done.stderr
    assert done.stdout == b"".join(b"%d %d\n" % pair for pair in want)


# Standard output that is one of the files is refused for that file, as
# the program refuses it (it used to read its own lines back, growing).
def test_the_command_line_does_not_read_the_file_it_writes_to(tmp_path):
    text, out = tmp_path / "text", tmp_path / "out"
    text.write_bytes(b"abba")
    out.write_bytes(b"ab ab\n")
    with open(out, "ab") as sink:
        done = subprocess.run([sys.executable, "-m", "acmatch.dask", "-e", "ab", "-f", "/dev/null", "--ids", text, out],
                              stdout=sink, stderr=subprocess.PIPE, timeout=120)
    assert done.returncode == 2
    assert done.stderr.decode() == f"acmatch: {out}: input file is also the output\n"
    assert out.read_bytes() == b"ab ab\n" + f"{text}:0 0\n".encode()


def test_patterns_come_from_f_and_e_as_the_program_takes_them(tmp_path):
    text, words = tmp_path / "text", tmp_path / "words"
    text.write_bytes(b"she sells\r\n")
    words.write_bytes(b"she\r\nsells")
    done = run_cli("-e", "s\nll", "-f", words, "--ids", text)
    assert done.returncode == 0 and done.stdout == b"0 0\n0 2\n4 0\n6 1\n4 3\n8 0\n"
    missing = run_cli("-f", tmp_path / "missing", text)
    assert missing.returncode == 2
    assert missing.stderr.decode() == f"acmatch: patterns file {tmp_path / 'missing'}: no such file or directory\n"


def test_a_file_that_shrinks_after_the_plan_is_reported(tmp_path, monkeypatch):
    path = tmp_path / "text"
    path.write_bytes(b"ab" * 100)
    errors = []
    out = io.BytesIO()
    a = acmatch.Automaton(["ab"])
    names, batches = acmatch_dask.plan([str(path)], 64)
    assert [len(b) for b in batches] == [1, 1, 1, 1] and names == [str(path)]
    original = acmatch_dask.plan

    def plan_then_shrink(*args, **kwargs):
        planned = original(*args, **kwargs)
        path.write_bytes(b"ab" * 10)
        return planned

    monkeypatch.setattr(sys.modules["acmatch.dask._plan"], "plan", plan_then_shrink)
    acmatch_dask.write_lines(a, [str(path)], out, block_bytes=64, on_error=lambda p, r: errors.append((p, r)))
    assert errors and all(e == (str(path), "the file shrank while it was read") for e in errors)


def test_dense_output_stays_within_a_bounded_memory(tmp_path):
    # Regression: one block's lines were made whole (and zero-filled first):
    # 8 MiB of occurrences at every byte behind a long path took 11.6 GB.
    directory = tmp_path / ("d" * 150)
    directory.mkdir()
    path = directory / ("f" * 50)
    alphabet = b"abcdefghijklmnopqrstuvwxyz"
    size = 2 << 20
    path.write_bytes((alphabet * (size // 26 + 1))[:size])
    empty = tmp_path / "empty"  # two files: the names are written
    empty.write_bytes(b"")
    patterns = tmp_path / "patterns.txt"
    patterns.write_bytes(b"\n".join(bytes([c]) for c in alphabet))
    script = (
        "import resource, subprocess, sys\n"
        f"done = subprocess.run([sys.executable, '-m', 'acmatch.dask', '--patterns', {str(patterns)!r}, '--ids', "
        f"{str(path)!r}, {str(empty)!r}],"
        " stdout=subprocess.PIPE)\n"
        "peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss\n"
        "sys.stderr.write(f'{done.returncode} {peak}\\n')\n"
        "sys.stdout.buffer.write(done.stdout)\n")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, timeout=300)
    status, peak_kib = map(int, done.stderr.split())
    prefix = bytes(path) + b":"
    assert status == 0
    assert done.stdout == b"".join(prefix + b"%d %d\n" % (i, i % 26) for i in range(size))  # 410 MB of lines
    assert peak_kib < 400 * 1024, f"peak {peak_kib} KiB"


def test_the_graph_grows_with_the_files_not_their_square(tmp_path):
    import time

    import cloudpickle

    # Regression: every task carried the whole list of paths.
    paths = []
    for n in range(2000):
        path = tmp_path / f"tiny{n:04d}.txt"
        path.write_bytes(b"abba" * (n % 5))
        paths.append(str(path))
    a = acmatch.Automaton(PATTERNS)
    sizes = {}
    for files in (1000, 2000):
        began = time.monotonic()
        df = acmatch_dask.find_all(a, paths[:files], block_bytes=400)
        graph = dict(df.__dask_graph__())
        assert time.monotonic() - began < 30
        sizes[files] = len(cloudpickle.dumps(graph))
        assert len(graph) <= files // 10 + 10  # small files share tasks
    assert sizes[2000] < 2.5 * sizes[1000]
    rows = frame_rows(acmatch_dask.find_all(a, paths, block_bytes=400).compute())
    assert rows == expected_rows(paths)


def test_many_small_files_and_blocks_on_worker_processes_equal_the_answer_in_process(client, corpus, tmp_path):
    rng = random.Random(8)
    paths = list(corpus)
    for n in range(150):
        path = tmp_path / f"s{n}.txt"
        path.write_bytes(bytes(rng.choice(b"ab.") for _ in range(rng.randint(0, 30))))
        paths.append(str(path))
    paths += corpus  # given twice
    for block_bytes in (200, 64 << 20):
        rows = frame_rows(acmatch_dask.find_all(PATTERNS, paths, client=client, block_bytes=block_bytes).compute())
        assert rows == expected_rows(paths), block_bytes
        out = io.BytesIO()
        acmatch_dask.write_lines(acmatch.Automaton(PATTERNS), paths, out, client, block_bytes=block_bytes,
                                 line_bytes=2000)
        assert out.getvalue() == lines_of(expected_rows(paths)), block_bytes


def test_the_empty_pattern_is_once_at_every_offset_of_every_block(client, tmp_path):
    paths = []
    for n, data in enumerate([b"abab ba", b"", b"b"]):
        paths.append(str(tmp_path / f"t{n}"))
        (tmp_path / f"t{n}").write_bytes(data)
    a = acmatch.Automaton(["", "ab"])
    want = [(p, s, i) for p in paths for s, i in naive([b"", b"ab"], open(p, "rb").read())]
    for block_bytes in (1, 2, 3, 64):
        assert frame_rows(acmatch_dask.find_all(a, paths, client=client, block_bytes=block_bytes).compute()) == want


class KillAfterFirstBlock:
    """A worker plugin: the first worker process to finish a block of lines
    ends itself, as a worker killed mid-run would (the marker file makes it
    happen once)."""

    def __init__(self, marker):
        self.marker = marker

    def setup(self, worker):
        self.worker = worker

    def transition(self, key, start, finish, **kwargs):
        import os
        if finish != "memory" or "-lines-" not in str(key):
            return
        try:
            os.close(os.open(self.marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY))
        except FileExistsError:
            return
        os._exit(1)


def joined_files(directory):
    """The files of an output directory, in the order `cat DIR/part-*` takes them."""
    names = sorted(os.listdir(directory))
    assert all(name.startswith("part-") for name in names), names  # no temporary file left
    assert len({len(name) for name in names}) <= 1, names
    return b"".join((directory / name).read_bytes() for name in names)


@pytest.mark.parametrize("into", ["stream", "directory"])
def test_a_worker_killed_mid_run_leaves_the_output_exact(client, corpus, tmp_path, into):
    marker = tmp_path / "killed"
    client.register_worker_plugin(KillAfterFirstBlock(str(marker)), name="kill-after-first-block")
    try:
        a = acmatch.Automaton(PATTERNS)
        if into == "stream":
            out = io.BytesIO()
            acmatch_dask.write_lines(a, corpus, out, client, block_bytes=50)
            got = out.getvalue()
        else:
            acmatch_dask.write_line_files(a, corpus, tmp_path / "out", client, block_bytes=50)
            got = joined_files(tmp_path / "out")
        assert marker.exists(), "no worker was killed"
        assert got == lines_of(expected_rows(corpus))
    finally:
        client.unregister_worker_plugin("kill-after-first-block")
    client.wait_for_workers(2, timeout=60)  # the nanny brings it back for the tests after this one


def test_the_command_line_writes_files_on_the_workers_that_join_to_its_lines(client, corpus, tmp_path, pattern_file):
    dense = tmp_path / "dense.txt"
    dense.write_bytes(b"abba." * 20000)
    paths = corpus + [str(dense)] + corpus[:1]
    want = lines_of(expected_rows(paths), PATTERNS)
    for where in (["--scheduler", client.scheduler.address], []):
        out = tmp_path / f"out{len(where)}"
        done = run_cli("--patterns", pattern_file, *where, "--output-dir", out, "--block-bytes", 997, *paths)
        assert (done.returncode, done.stdout, done.stderr) == (0, b"", b""), where
        assert len(os.listdir(out)) > 50 and joined_files(out) == want, where


def test_the_output_directory_keeps_the_order_of_errors_and_refuses_old_files(tmp_path, pattern_file, corpus):
    missing = str(tmp_path / "missing.txt")
    out = tmp_path / "out"
    done = run_cli("--patterns", pattern_file, "--output-dir", out, "--block-bytes", 64, corpus[0], missing, corpus[2])
    assert done.returncode == 2 and done.stdout == b""
    assert done.stderr == f"acmatch: {missing}: No such file or directory\n".replace("No", "no").encode()
    assert joined_files(out) == lines_of(expected_rows([corpus[0], corpus[2]]), PATTERNS)
    again = run_cli("--patterns", pattern_file, "--output-dir", out, corpus[0])
    assert (again.returncode, again.stdout) == (2, b"")
    assert again.stderr == f"acmatch: --output-dir {out}: the directory is not empty\n".encode()
    nothing = run_cli("-e", "zzz", "--output-dir", tmp_path / "none", corpus[0])
    assert (nothing.returncode, os.listdir(tmp_path / "none")) == (1, [])


def test_a_column_on_worker_processes_equals_the_answer_in_process(client):
    import dask.dataframe
    import numpy
    import pandas

    rng = random.Random(31)
    texts = ["".join(rng.choice("abé. ") for _ in range(rng.randint(0, 50))) for _ in range(700)]
    texts[3], texts[10] = "", b"abba ab"  # an empty text, and bytes among str
    frame = pandas.DataFrame({"text": texts, "n": range(700)}, index=numpy.arange(700) * 10)
    a = acmatch.Automaton(PATTERNS + ["é", "bé"])
    rows, starts, ends, ids = a.find_in_texts(texts, ends=True)
    for data, kwargs in ((dask.dataframe.from_pandas(frame, npartitions=5), {"client": client}), (frame, {})):
        found = acmatch_dask.find_in_column(a, data, "text", ends=True, pattern=True, **kwargs)
        assert found.divisions == (data.divisions if kwargs else (None, None))
        computed = found.compute()
        assert list(computed.columns) == ["start", "end", "id", "pattern"]
        assert computed.index.tolist() == (rows * 10).tolist()
        assert computed["start"].tolist() == starts.tolist() and computed["end"].tolist() == ends.tolist()
        assert computed["id"].tolist() == ids.tolist()
        assert computed["pattern"].tolist() == [a.patterns[i] for i in ids]
    # The in-process answer against the naive matcher, text by text.
    for row, text in enumerate(texts):
        mine = [(int(s), int(i)) for r, s, i in zip(rows, starts, ids) if r == row]
        if isinstance(text, str):
            assert mine == naive(a.patterns, text), text
        else:
            assert mine == naive([p.encode() for p in a.patterns], text)
    assert list(acmatch_dask.find_in_column(PATTERNS, frame, "text").compute().columns) == ["start", "id"]
    with pytest.raises(KeyError, match="no column 'txt'"):
        acmatch_dask.find_in_column(a, frame, "txt")
    missing = pandas.DataFrame({"text": ["ab", None]})
    with pytest.raises(TypeError, match="text at index 1 is None"):
        acmatch_dask.find_in_column(a, missing, "text").compute()
    # Regression: the error named the row's place in its partition ("text 1")
    # where its label in the frame's index is 1010.
    labelled = dask.dataframe.from_pandas(pandas.DataFrame({"text": ["ab", "ba", "xx", None]},
                                                           index=[10, 1000, 1001, 1010]), npartitions=2)
    with pytest.raises(TypeError, match=r"text at index 1010 is None, not str or bytes; fill in missing texts"):
        acmatch_dask.find_in_column(a, labelled, "text").compute()


def test_count_per_pattern_sums_every_block_on_the_workers(client, tmp_path):
    import pandas

    rng = random.Random(5)
    paths = []
    for i in range(12):
        path = tmp_path / f"f{i}.txt"
        path.write_bytes("".join(rng.choice("ab s.h") for _ in range(rng.randint(0, 3000))).encode())
        paths.append(str(path))
    patterns = ["ab", "s", "h.", "ab", "ba b"]
    a = acmatch.Automaton(patterns)
    want = numpy.zeros(len(patterns), numpy.int64)
    for p in paths:
        want += numpy.bincount(a.find_in_file(p)[1], minlength=len(patterns))
    for kwargs in ({"client": client, "block_bytes": 100}, {"block_bytes": 1000}, {}):
        got = acmatch_dask.count_per_pattern(patterns, paths, **kwargs)
        assert isinstance(got, pandas.Series) and got.dtype == numpy.int64
        assert got.tolist() == want.tolist() and list(got.index) == patterns
    with pytest.raises(OSError, match="missing"):
        acmatch_dask.count_per_pattern(patterns, [str(tmp_path / "missing")])


def test_decompress_makes_a_compressed_file_one_task_read_as_its_bytes(client, corpus, tmp_path):
    import gzip
    import lzma

    # The corpus's files compressed, one by gzip and one by xz, and one plain.
    given = []
    for n, path in enumerate(corpus):
        data = open(path, "rb").read()
        if n % 3 == 2:
            given.append(path)
            continue
        packed = tmp_path / f"packed{n}"
        packed.write_bytes(gzip.compress(data) if n % 3 == 0 else lzma.compress(data))
        given.append(str(packed))
    want = [(given[corpus.index(p)], s, i) for p, s, i in expected_rows(corpus)]
    names, batches = acmatch_dask.plan(given, 5, decompress=True)
    assert [b for batch in batches for b in batch if b[1] != corpus[2]] == \
        [(n, given[n], 0, None) for n in range(len(given)) if n % 3 != 2]
    for kwargs in ({"client": client, "block_bytes": 5}, {"block_bytes": 64 << 20}):
        df = acmatch_dask.find_all(PATTERNS, given, decompress=True, **kwargs)
        assert frame_rows(df.compute()) == want
        counts = acmatch_dask.count_per_pattern(PATTERNS, given, decompress=True, **kwargs)
        assert counts.sum() == len(want)
    out = io.BytesIO()
    acmatch_dask.write_lines(acmatch.Automaton(PATTERNS), given, out, block_bytes=5, decompress=True)
    assert out.getvalue() == b"".join(f"{p}:{s} {i}\n".encode() for p, s, i in want)
    # The command line's -z; a compressed file cut short is named, its lines before the cut kept.
    cut = tmp_path / "cut"
    cut.write_bytes(gzip.compress(open(corpus[2], "rb").read())[:300])
    run = subprocess.run([sys.executable, "-m", "acmatch.dask", "-z", "--ids", "-e", "ab", str(cut), given[0]],
                         capture_output=True)
    assert run.returncode == 2
    assert run.stderr.decode().endswith(f"{cut}: the gzip data ends early\n")
    # Regression: the cut file's lines before the cut were dropped (the program prints them).
    arrived = zlib.decompressobj(31).decompress(cut.read_bytes())
    assert run.stdout.decode() == "".join(f"{cut}:{s} 0\n" for s, i in naive([b"ab"], arrived)) + \
        "".join(f"{given[0]}:{s} 0\n" for s, i in naive([b"ab"], open(corpus[0], "rb").read()))


def test_the_command_line_tells_binary_files_as_the_program_does(tmp_path):
    # Regression: the command line printed a binary file's occurrences,
    # where the program (as grep) says only "binary file matches" unless -a.
    text, binary, quiet = tmp_path / "text", tmp_path / "binary", tmp_path / "quiet"
    text.write_bytes(b"ab ab\n")
    binary.write_bytes(b"x\0ab" + b"." * 200_000 + b"ab")  # its NUL within the first 96 KiB
    quiet.write_bytes(b"\0nothing here")
    done = run_cli("-e", "ab", "--ids", "--block-bytes", 50_000, text, binary, quiet)
    assert (done.returncode, done.stdout) == (0, f"{text}:0 0\n{text}:3 0\n".encode())
    assert done.stderr.decode() == f"acmatch: {binary}: binary file matches\n"
    alone = run_cli("-e", "ab", binary)
    assert (alone.returncode, alone.stdout, alone.stderr.decode()) == (0, b"", f"acmatch: {binary}: binary file matches\n")
    assert run_cli("-e", "ab", quiet).returncode == 1
    shown = run_cli("-a", "-e", "ab", "--ids", binary)
    assert (shown.returncode, shown.stdout, shown.stderr) == (0, b"2 0\n200004 0\n", b"")


def test_the_command_line_takes_the_programs_options_from_its_table():
    """The options the program has too are its own: letter, name and help from its table."""
    from acmatch import _acmatch
    import acmatch.dask._command as dask_cli

    table = {name: (letter, help_line) for letter, name, _, help_line in _acmatch._option_table()}
    actions = {flag: action for action in dask_cli._parser()._actions for flag in action.option_strings}
    for name in ("file", "regexp", "ignore-case", "word-regexp", "whole-words", "leftmost-longest", "ids",
                 "decompress", "text", "null"):
        letter, help_line = table[name]
        action = actions[f"--{name}"]
        assert action.help in (help_line, table["word-regexp"][1]), name
        if letter:
            assert actions[f"-{letter}"] is action, name


def test_a_column_rewritten_on_worker_processes_is_aligned_with_the_frame(client):
    import dask.dataframe
    import numpy
    import pandas

    rng = random.Random(48)
    texts = ["".join(rng.choice("abé. ") for _ in range(rng.randint(0, 50))) for _ in range(700)]
    frame = pandas.DataFrame({"text": texts, "n": range(700)}, index=numpy.arange(700) * 10)
    a = acmatch.Automaton(PATTERNS + ["é", "bé"])
    mapping = {p: p.upper() for p in PATTERNS}
    for data, kwargs in ((dask.dataframe.from_pandas(frame, npartitions=5), {"client": client}), (frame, {})):
        replaced = acmatch_dask.replace_in_column(a, data, "text", mapping, **kwargs)
        assert replaced.divisions == (data.divisions if kwargs else (None, None))
        computed = replaced.compute()
        assert computed.index.tolist() == frame.index.tolist() and computed.name == "text"
        assert computed.tolist() == [a.replace(t, mapping) for t in texts]
        masked = acmatch_dask.replace_in_column(a, data, "text", mask="#", **kwargs).compute()
        assert masked.tolist() == [a.mask(t, "#") for t in texts]
    with pytest.raises(ValueError, match="the replacements name 'zz', which is no pattern"):
        acmatch_dask.replace_in_column(a, frame, "text", {"zz": "x"})


def test_a_part_left_half_written_by_a_dead_worker_is_removed_and_nothing_else(tmp_path, corpus):
    out = tmp_path / "out"
    out.mkdir()
    (out / (".part-000000." + "0" * 32)).write_bytes(b"half a line")  # as a worker that died mid-write leaves it
    (out / ".keep").write_bytes(b"")
    acmatch_dask.write_line_files(acmatch.Automaton(PATTERNS), corpus, out, block_bytes=100)
    assert sorted(n for n in os.listdir(out) if n.startswith(".")) == [".keep"]
    (out / ".keep").unlink()
    assert joined_files(out) == lines_of(expected_rows(corpus))


def test_an_automaton_goes_to_the_cluster_once_a_client(client, corpus):
    def sent(dask_scheduler):
        return sorted(key for key in dask_scheduler.tasks if "-saved-" in str(key))

    a = acmatch.Automaton(["abba", "bab", "aaaa"])
    before = client.run_on_scheduler(sent)
    first = acmatch_dask.count_per_pattern(a, corpus, client=client)
    after_one = [key for key in client.run_on_scheduler(sent) if key not in before]
    rows = acmatch_dask.find_all(a, corpus, client=client).compute()
    again = acmatch_dask.count_per_pattern(a, corpus, client=client)
    after_three = [key for key in client.run_on_scheduler(sent) if key not in before]
    assert len(after_one) == 1 and after_one[0].startswith(acmatch.dask._cluster.token_of(a))
    assert after_three == after_one  # the same task's result, not sent again
    assert first.tolist() == again.tolist() and len(rows) == sum(first)
