"""Results as arrays, ranges of a text, files, and ASCII case folding."""
import random

import numpy
import pytest

import acmatch
from reference import naive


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
    assert as_pairs(a.find_in_file(str(path), piece_bytes=3)) == expected, name
    assert a.find_all(data) == expected
    middle = len(data) // 2
    halves = as_pairs(a.find_in_file(path, 0, middle)) + as_pairs(a.find_in_file(path, middle))
    assert halves == expected
    again = acmatch.Automaton.from_bytes(a.to_bytes())
    assert again.ascii_case_insensitive == fold and again.find_all(data) == expected


def test_without_folding_capitals_are_refused_and_match_nothing():
    with pytest.raises(ValueError, match="pattern 0 has byte 'S' at offset 0"):
        acmatch.Automaton(["She"])
    assert acmatch.Automaton(["she"]).find_all("SHE She she") == [(8, 0)]


def test_a_file_that_cannot_be_read_is_an_os_error(tmp_path):
    a = acmatch.Automaton(["a"])
    with pytest.raises(FileNotFoundError):
        a.find_in_file(tmp_path / "missing")
    with pytest.raises(ValueError, match="outside the file"):
        a.find_in_file(__file__, 0, 10**12)
