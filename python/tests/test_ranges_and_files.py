"""Results as arrays, ranges of a text, files, and ASCII case folding."""
import random

import numpy
import pytest

import acmatch
from reference import naive, pieces, module_hooks


def random_set(rng):
    """Patterns with duplicates, prefixes of each other, an empty one at times,
    and long and deep ones, over a small alphabet; and a text with bytes
    outside a-z."""
    letters = "abc"[: rng.randint(1, 3)]
    patterns = ["".join(rng.choice(letters) for _ in range(rng.randint(1, 6))) for _ in range(rng.randint(1, 8))]
    patterns.append(patterns[0])                                   # a duplicate
    patterns.append(patterns[1 % len(patterns)][:1])               # a prefix
    if rng.random() < 0.3:
        patterns.append("")                                        # matches at every offset
    if rng.random() < 0.3:
        patterns.append(letters[0] * rng.randint(20, 60))         # long and deep
    text = "".join(rng.choice(letters + ". \n\x00\xff") for _ in range(rng.randint(0, 400)))
    return patterns, text.encode("latin-1")


def as_pairs(arrays):
    starts, ids = arrays
    assert starts.dtype == numpy.int64 and ids.dtype == numpy.int32
    return list(zip(starts.tolist(), ids.tolist()))


def test_every_cut_into_ranges_put_end_to_end_is_the_whole():
    rng = random.Random(21)
    for round_ in range(300):
        patterns, text = random_set(rng)
        a = acmatch.Automaton(patterns)
        expected = naive([p.encode() for p in patterns], text)
        assert a.find_all(text) == expected
        assert as_pairs(a.find_arrays(text)) == expected
        cuts = sorted(rng.randint(0, len(text)) for _ in range(rng.randint(0, 8)))  # 1 to 9 ranges
        edges = [0] + cuts + [len(text)]
        joined, listed, counted = [], [], 0
        for start, end in zip(edges, edges[1:]):
            joined += as_pairs(a.find_arrays(text, start, end))
            listed += a.find_all(text, start, end)
            counted += a.count(text, start=start, end=end)
        assert joined == expected, (patterns, text, edges)
        assert listed == expected and counted == len(expected)
        assert list(a.finditer(text, chunk_bytes=rng.randint(1, 50))) == expected


def test_an_occurrence_that_starts_before_the_range_belongs_to_the_range_it_ends_in():
    a = acmatch.Automaton(["abcdef", "cd"])
    assert a.max_depth == 6
    text = "xxabcdefxx"
    # cd spans 4-6 and abcdef 2-8: each belongs to the range its end falls in.
    assert a.find_all(text, 0, 5) == []
    assert a.find_all(text, 5, 10) == [(4, 1), (2, 0)]
    assert a.find_all(text, 0, 6) == [(4, 1)]
    assert a.find_all(text, 6, 10) == [(2, 0)]
    assert a.find_all(text, 7, 8) == [(2, 0)]   # begun 5 bytes before the range


@pytest.mark.parametrize("start,end", [(-1, None), (0, 7), (4, 3), (7, None)])
def test_ranges_outside_the_text_are_value_errors(start, end):
    a = acmatch.Automaton(["a"])
    for method in (a.find_arrays, a.find_all, a.count):
        with pytest.raises(ValueError, match="outside the text"):
            method("banana", start, end)
    with pytest.raises(TypeError, match="end must be an int or None"):
        a.find_arrays("banana", 0, "3")


def ascii_lower(data):
    return bytes(b | 0x20 if 65 <= b <= 90 else b for b in data)


FILES = [
    # name, bytes of the file
    ("spaces and line breaks", b"she sells\nsea shells\r\nby the shore\n"),
    ("capitals", b"She SELLS Sea sHeLLs; HE HERS his"),
    ("NUL and high bytes", b"he\x00she\xffhers\x80his\xc8e\xe8rs"),
    ("bytes beside the letters", b"@he[she`his{hers@HE[SHE`HIS{HERS"),
    ("empty", b""),
    ("one pattern, whole", b"hers"),
    ("one byte", b"s"),
]


@pytest.mark.parametrize("name,data", FILES, ids=[f[0] for f in FILES])
@pytest.mark.parametrize("fold", [False, True], ids=["exact", "ascii_case_insensitive"])
def test_files_against_the_naive_matcher(tmp_path, name, data, fold):
    patterns = ["he", "she", "his", "hers", "sea", "s"]
    if fold:
        patterns += ["SHORE", "eLLs"]  # capitals in patterns fold too
    path = tmp_path / "text"
    path.write_bytes(data)
    a = acmatch.Automaton(patterns, ascii_case_insensitive=fold)
    assert a.ascii_case_insensitive == fold
    lowered = [p.lower().encode() for p in patterns]
    expected = naive(lowered, ascii_lower(data) if fold else data)
    assert as_pairs(a.find_in_file(path)) == expected, name
    with pieces(3):
        assert as_pairs(a.find_in_file(str(path))) == expected, name
    assert a.find_all(data) == expected
    middle = len(data) // 2
    halves = as_pairs(a.find_in_file(path, 0, middle)) + as_pairs(a.find_in_file(path, middle))
    assert halves == expected
    again = acmatch.Automaton.from_bytes(a.to_bytes())
    assert again.ascii_case_insensitive == fold and again.find_all(data) == expected


def test_without_folding_capitals_match_only_capitals():
    assert acmatch.Automaton(["She"]).find_all("SHE She she") == [(4, 0)]
    assert acmatch.Automaton(["she"]).find_all("SHE She she") == [(8, 0)]


def test_a_file_that_cannot_be_read_is_an_os_error(tmp_path):
    a = acmatch.Automaton(["a"])
    with pytest.raises(FileNotFoundError):
        a.find_in_file(tmp_path / "missing")
    with pytest.raises(ValueError, match="outside the file"):
        a.find_in_file(__file__, 0, 10**12)


def test_the_empty_pattern_is_reported_once_at_every_offset_whatever_the_cut(tmp_path):
    # Regression: pieces of find_in_file (and so Dask's blocks) began their
    # lead-in at the piece's own start when the automaton was 0 deep, and
    # reported the offset at each edge twice.
    text = b"abcab ab"
    path = tmp_path / "text"
    path.write_bytes(text)
    for patterns in ([""], ["", "ab", "b"]):
        a = acmatch.Automaton(patterns)
        expected = naive([p.encode() for p in patterns], text)
        for piece in range(1, len(text) + 1):
            with pieces(piece):
                assert as_pairs(a.find_in_file(path)) == expected, (patterns, piece)
            assert list(a.finditer(text, chunk_bytes=piece)) == expected, (patterns, piece)
        for edge in range(len(text) + 1):
            for piece in (1, 3):
                with pieces(piece):
                    halves = as_pairs(a.find_in_file(path, 0, edge)) + as_pairs(a.find_in_file(path, edge))
                assert halves == expected, (patterns, edge, piece)


def test_an_empty_text_holds_the_empty_pattern_once_in_each_of_its_forms(tmp_path):
    # An empty text has one range, [0, 0): each way of walking it gives the
    # empty pattern's occurrence at 0 once.
    a = acmatch.Automaton(["", "a"])
    path = tmp_path / "empty"
    path.write_bytes(b"")
    assert a.find_all(b"") == a.find_all(b"", 0, 0) == [(0, 0)]
    assert as_pairs(a.find_in_file(path)) == as_pairs(a.find_in_file(path, 0, 0)) == [(0, 0)]
    assert list(a.finditer(b"")) == [(0, 0)]
    # A range that is empty in a text that is not holds nothing.
    assert a.find_all(b"aa", 0, 0) == [] and a.find_all(b"aa", 2, 2) == []


def test_files_whose_size_says_nothing_are_read_to_their_end(tmp_path):
    import os
    import threading

    patterns = ["he", "she", "s", "e"]
    a = acmatch.Automaton(patterns)
    # A /proc file says it holds 0 bytes.
    proc = "/proc/version"
    data = open(proc, "rb").read()
    assert len(data) > 0 and os.stat(proc).st_size == 0
    with pieces(7):
        assert as_pairs(a.find_in_file(proc)) == naive([p.encode() for p in patterns], data)
    # A FIFO, written by another thread in pieces of odd sizes.
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    text = b"she sells sea shells " * 5000

    def write():
        with open(fifo, "wb") as f:
            for at in range(0, len(text), 777):
                f.write(text[at:at + 777])

    writer = threading.Thread(target=write)
    writer.start()
    with pieces(1000):
        got = as_pairs(a.find_in_file(fifo))
    writer.join()
    assert got == naive([p.encode() for p in patterns], text)
    with pytest.raises(ValueError, match="start 3 needs a file whose size is known"):
        a.find_in_file(proc, 3)


# Regression: sysfs says each file holds 4,096 bytes, and find_in_file
# raised "the file shrank while it was being read" for every one.
def test_a_sysfs_file_gives_what_reading_it_gives():
    import os
    paths = [p for p in ("/sys/kernel/mm/transparent_hugepage/enabled", "/sys/devices/system/cpu/online")
             if os.access(p, os.R_OK)]
    if not paths:
        pytest.skip("no sysfs file to read here")
    for path in paths:
        data = open(path, "rb").read()
        patterns = [data[:2], b"e", b"0", b"\n"]
        a = acmatch.Automaton(patterns)
        assert as_pairs(a.find_in_file(path)) == naive(patterns, data), path


@pytest.mark.parametrize("call,error,words", [
    (lambda a, p: a.find_in_file(5), TypeError, "not int"),
    (lambda a, p: a.find_in_file(p, 0, 2 ** 63), ValueError, "end 9223372036854775808 is outside the file"),
    (lambda a, p: a.find_all("banana", 0, 2 ** 63), ValueError, "end 9223372036854775808 is outside the text"),
    (lambda a, p: a.find_all("banana", -2 ** 70), ValueError, "start -1180591620717411303424 is outside the text"),
    (lambda a, p: a.find_all("banana", 1.0), TypeError, "start must be an int, not float"),
    (lambda a, p: a.find_all("banana", 0, True), TypeError, "end must be an int or None, not bool"),
    (lambda a, p: a.finditer("banana", 0), ValueError, "chunk_bytes 0 must be at least 1"),
    (lambda a, p: a.finditer(7), TypeError, "text must be str, bytes or an object with the buffer protocol"),
    (lambda a, p: a.finditer("ban\ud800"), ValueError, "text is a str that UTF-8 cannot encode"),
])
def test_arguments_are_checked_when_the_call_is_made(tmp_path, call, error, words):
    # Regression: an int path read that file descriptor; 2**63 escaped as
    # RuntimeError; finditer checked nothing until its first item.
    path = tmp_path / "text"
    path.write_bytes(b"banana")
    with pytest.raises(error, match=words):
        call(acmatch.Automaton(["an"]), path)


def test_offsets_take_numpy_integers_and_threads_past_the_cores_are_capped(tmp_path):
    a = acmatch.Automaton(["an"])
    path = tmp_path / "text"
    path.write_bytes(b"banana")
    assert a.find_all("banana", numpy.int64(3), numpy.int32(6)) == [(3, 0)]
    assert list(a.finditer("banana")) == [(1, 0), (3, 0)]
    assert as_pairs(a.find_in_file(path, numpy.uint8(1), numpy.int64(4))) == [(1, 0)]
    text = b"banana" * 200_000
    assert a.count(text, threads=20_000) == a.count(text, threads=1) == 400_000



def resident_bytes():
    import resource
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize()


def test_results_kept_hold_about_what_they_carry(tmp_path):
    # Regression: a result took over a whole mapped region, one kept from an
    # earlier large result when there was one: small results kept after
    # large ones let go took hundreds of MiB (852 MiB for 200 over a corpus).
    a = acmatch.Automaton(["ab", "b"])
    small = b"ab xx " * 50
    large = b"ab" * (1 << 20)
    path = tmp_path / "text"
    path.write_bytes(small)
    before = resident_bytes()
    kept = []
    for round_ in range(40):
        starts, ids = a.find_arrays(large)  # 24 MiB of results, let go at once
        assert len(starts) == 2 << 20
        del starts, ids
        kept.append(a.find_arrays(small) if round_ % 2 else a.find_in_file(path))
    carried = sum(s.nbytes + i.nbytes for s, i in kept)
    assert resident_bytes() - before < 1.2 * carried + (64 << 20)
    assert all(as_pairs(k) == as_pairs(kept[0]) for k in kept)
    # A large result is handed over as it was filled, trimmed to its last page.
    before = resident_bytes()
    big = a.find_arrays(b"ab" * (3 << 20))
    carried = big[0].nbytes + big[1].nbytes
    assert len(big[0]) == 6 << 20 and resident_bytes() - before < 1.2 * carried + (64 << 20)
    # What is kept for the next walk, once every result is let go, is bounded.
    del kept, big
    if module_hooks() is not None:
        assert module_hooks().kept_result_bytes() <= 32 << 20


def test_errors_say_what_the_matter_is():
    import mmap
    folded = acmatch.Automaton(["ab"], ascii_case_insensitive=True)
    assert acmatch.Automaton(["Ab", "a-b"], ascii_case_insensitive=True).find_all("AB A-B") == [(0, 0), (3, 1)]
    view = memoryview(b"abab")
    view.release()
    with pytest.raises(ValueError, match="released memoryview"):
        folded.find_all(view)
    m = mmap.mmap(-1, 4)
    m.close()
    with pytest.raises(ValueError, match="closed"):
        folded.count(m)


def _compressors():
    """Each format Python itself writes (and zstd, through its tool, where
    the machine has it): name, function of bytes."""
    import bz2
    import gzip
    import lzma
    import shutil
    import subprocess

    formats = [("gzip", gzip.compress), ("xz", lzma.compress), ("bzip2", bz2.compress)]
    if shutil.which("zstd"):
        formats.append(("zstd", lambda data: subprocess.run(["zstd", "-q", "-c"], input=data, capture_output=True,
                                                            check=True).stdout))
    return formats


@pytest.mark.parametrize("name,compress", _compressors())
def test_decompress_reads_a_compressed_file_as_the_bytes_it_holds(tmp_path, name, compress):
    rng = random.Random(len(name))
    patterns = ["he", "she", "his", "hers", "s h", "e\nh"]
    a = acmatch.Automaton(patterns)
    text = bytes(rng.choice(b"hers i\n") for _ in range(300_000))
    expected = naive([p.encode() for p in patterns], text)
    packed = tmp_path / "data.any-name"
    # Two members, frames or streams, one after the other.
    packed.write_bytes(compress(text[:1000]) + compress(text[1000:]))
    starts, ends, ids = a.find_in_file(packed, ends=True, decompress=True, threads=2)
    assert list(zip(starts.tolist(), ids.tolist())) == expected
    assert (ends - starts).tolist() == [len(patterns[i]) for i in ids.tolist()]
    counts = a.count_per_pattern_in_file(str(packed), decompress=True)
    assert counts.tolist() == numpy.bincount(ids, minlength=len(patterns)).tolist()
    # A file that is not compressed is read as it is, decompress or not.
    plain = tmp_path / "plain.txt"
    plain.write_bytes(text)
    assert as_pairs(a.find_in_file(plain, decompress=True)) == expected
    # Cut short: the occurrences before the cut are found, then OSError names the file.
    whole = packed.read_bytes()
    packed.write_bytes(whole[: len(whole) * 3 // 4])
    with pytest.raises(OSError, match=rf"data.any-name: the {name} data ends early$"):
        a.find_in_file(packed, decompress=True)
    with pytest.raises(ValueError, match="need decompress=False"):
        a.find_in_file(plain, 10, decompress=True)
    with pytest.raises(ValueError, match="need decompress=False"):
        a.count_per_pattern_in_file(plain, 0, 100, decompress=True)
