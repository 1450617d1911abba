"""The Python module against hand-checked cases and a naive matcher."""
import gc
import pickle
import random
import resource
import tempfile
import threading

import numpy
import pytest

import acmatch
from reference import fast_naive, naive, naive_kind, needs_hooks, pieces, module_hooks, simple_fold


CASES = [
    # name, patterns, text, expected (checked by hand)
    ("he she his hers over ushers", ["he", "she", "his", "hers"], "ushers", [(1, 1), (2, 0), (2, 3)]),
    ("overlapping runs", ["a", "aa", "aaa"], "aaaa",
     [(0, 0), (0, 1), (1, 0), (0, 2), (1, 1), (2, 0), (1, 2), (2, 1), (3, 0)]),
    ("duplicates keep both ids", ["ab", "b", "ab"], "xab", [(1, 0), (1, 2), (2, 1)]),
    ("empty text", ["a"], "", []),
    ("bytes outside a-z end matches", ["ab"], b"a\x00b aAb ab\xff", [(8, 0)]),
    ("no patterns", [], "abc", []),
]


@pytest.mark.parametrize("name,patterns,text,expected", CASES, ids=[c[0] for c in CASES])
def test_cases_by_hand(name, patterns, text, expected):
    a = acmatch.Automaton(patterns)
    assert len(a) == len(patterns)
    assert a.find_all(text) == expected, name
    assert a.count(text) == len(expected), name
    assert naive([p.encode() for p in patterns],
                 text.encode() if isinstance(text, str) else text) == expected, "the reference disagrees"


def test_text_kinds_give_the_same_answer():
    a = acmatch.Automaton([b"he", "she", b"hers"])
    expected = [(1, 1), (2, 0), (2, 2)]
    for text in ("ushers", b"ushers", bytearray(b"ushers"), memoryview(b"xushersx")[1:7]):
        assert a.find_all(text) == expected, type(text)


def test_agrees_with_the_naive_matcher_on_random_inputs():
    rng = random.Random(12)
    for round_ in range(300):
        letters = "abc"[: 1 + round_ % 3]
        patterns = ["".join(rng.choice(letters) for _ in range(rng.randint(1, 6))) for _ in range(rng.randint(1, 8))]
        text = "".join(rng.choice(letters + ".") for _ in range(rng.randint(0, 300)))
        a = acmatch.Automaton(patterns)
        expected = naive([p.encode() for p in patterns], text.encode())
        assert a.find_all(text) == expected, (patterns, text)
        assert a.count(text) == len(expected)


def test_a_long_text_walked_on_every_core_gives_the_single_walk():
    rng = random.Random(5)
    letters = bytes(97 + i % 26 for i in range(256))
    text = rng.randbytes(6 << 20).translate(letters)  # past the size that starts threads
    patterns = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 4))) for _ in range(60)]
    a = acmatch.Automaton(patterns)
    expected = fast_naive(patterns, text)
    assert a.find_all(text) == expected
    assert a.count(text) == len(expected)


def test_threads_of_the_caller_search_at_once():
    a = acmatch.Automaton(["ab", "b"])
    text = "ab" * 200_000
    results = []
    threads = [threading.Thread(target=lambda: results.append(a.count(text))) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [400_000] * 4


@needs_hooks
def test_the_trie_names_a_bad_byte_the_pattern_and_its_offset():
    # The program's trie takes the letters a-z only.
    with pytest.raises(ValueError) as e:
        module_hooks().saved_through_trie(["ab", "cd", "xyQ"])
    assert str(e.value) == "pattern 2 has byte 'Q' at offset 2; patterns may hold only the letters a-z"


# Patterns of any bytes: spaces, hyphens, apostrophes, capitals, digits,
# UTF-8 letters, NUL and 0xFF, against the naive matcher over bytes.
ANY_BYTES = [
    ("dictionary entries", ["new york", "york", "covid-19", "o'brien", "café".encode(), "c++", "York"],
     "In New York, new york city; covid-19 and O'Brien o'brien at the café: c++ York".encode()),
    ("nul and 0xff", [b"\x00", b"a\x00b", b"\xff\xff", b""], b"a\x00b\xff\xff\xff\x00"),
    ("words and spaces", ["the cat", "cat", "at "], b"the cat sat at the concatenate"),
]


@pytest.mark.parametrize("name,patterns,text", ANY_BYTES, ids=[c[0] for c in ANY_BYTES])
def test_patterns_may_hold_any_bytes(name, patterns, text):
    a = acmatch.Automaton(patterns)
    as_bytes = [p.encode() if isinstance(p, str) else p for p in patterns]
    assert a.find_all(text) == naive(as_bytes, text), name
    assert acmatch.Automaton.from_bytes(a.to_bytes()).find_all(text) == naive(as_bytes, text), name


def test_a_dictionary_of_every_byte_is_taken():
    # 256 distinct bytes: past the 31 classes a state's bitmap holds.
    every = bytes(range(256))
    patterns = [every, every[::-1][:70], b"\xff\x00", "naïve café".encode()]
    text = every * 2 + b"\x00\xff\x00" + "a naïve café".encode()
    a = acmatch.Automaton(patterns)
    assert a.find_all(text) == naive(patterns, text)
    assert acmatch.Automaton.from_bytes(a.to_bytes()).find_all(text) == naive(patterns, text)


def test_a_pattern_that_is_not_a_string_is_a_type_error():
    with pytest.raises(TypeError, match="pattern 1 must be str or bytes, not int"):
        acmatch.Automaton(["ab", 3])
    with pytest.raises(TypeError):
        acmatch.Automaton(5)


def test_a_str_of_any_characters_gives_offsets_in_characters():
    # Characters of 1, 2, 3 and 4 bytes in UTF-8.
    alphabet = "aé€😀 b"
    rng = random.Random(28)
    for round_ in range(300):
        patterns = ["".join(rng.choice(alphabet) for _ in range(rng.randint(1, 4))) for _ in range(rng.randint(1, 5))]
        text = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 80)))
        a = acmatch.Automaton(patterns)
        expected = fast_naive(patterns, text)  # str.find over the str itself
        assert a.find_all(text) == expected, (patterns, text)
        starts, ids = a.find_arrays(text, threads=2)
        assert list(zip(starts.tolist(), ids.tolist())) == expected
        assert a.count(text) == len(expected)
        assert list(a.finditer(text, chunk_bytes=1 + round_ % 7)) == expected
        for start, i in expected:
            assert text[start:start + len(patterns[i])] == patterns[i]
        # A range in characters: the occurrences ending inside it.
        lo = rng.randint(0, len(text))
        hi = rng.randint(lo, len(text))
        ranged = [(s, i) for s, i in expected if lo < s + len(patterns[i]) <= hi or (lo == 0 and s + len(patterns[i]) == 0)]
        assert a.find_all(text, lo, hi) == (ranged if lo < hi or not text else []), (patterns, text, lo, hi)


def test_a_bytes_pattern_that_cuts_a_character_is_not_found_in_a_str():
    a = acmatch.Automaton([b"\xa9", "é", b"caf"])
    assert a.find_all("café") == [(0, 2), (3, 1)]
    assert a.count("café") == 2
    assert a.find_all("café".encode()) == [(0, 2), (3, 1), (4, 0)]


def _in_characters(patterns, text, found):
    """Byte offsets of occurrences in text.encode() as character offsets,
    those that start or end inside a character left out."""
    starts = {len(text[:i].encode()): i for i in range(len(text) + 1)}
    return [(starts[s], i) for s, i in found if s in starts and s + len(patterns[i]) in starts]


def test_finditer_over_a_str_goes_on_where_a_dropped_occurrence_ended():
    # Regression: leftmost-longest over a str, a bytes pattern that cuts a
    # character is dropped, but the search still goes on after it; at a
    # finditer range's edge it went on from the edge instead, and found
    # what find_all (rightly) does not: [(32, 0)] against [].
    rng = random.Random(10)
    pieces = [b"a", b"b", b"\xc3", b"\xa9", b"\xe2\x82", b"\xac"]
    for _ in range(400):
        patterns = [b"".join(rng.choice(pieces) for _ in range(rng.randint(1, 3))) for _ in range(3)]
        text = "".join(rng.choice("abé€") for _ in range(rng.randint(0, 40)))
        a = acmatch.Automaton(patterns, match_kind="leftmost_longest")
        want = _in_characters(patterns, text, naive_kind(patterns, text.encode(), longest=True))
        assert a.find_all(text) == want, (patterns, text)
        for chunk in (1, 2, 3, 5, 8, 64):
            assert list(a.finditer(text, chunk_bytes=chunk)) == want, (patterns, text, chunk)
    a = acmatch.Automaton([b"ba", b"\xa9", b"\xa9b"], match_kind="leftmost_longest")
    text = "éaabéééééaébéabbbéééébébaaééaéééba"
    assert a.find_all(text) == list(a.finditer(text, chunk_bytes=1)) == []


def test_threads_and_offsets_are_checked_and_named_by_their_values():
    class Index:
        def __index__(self):
            return 99

        def __repr__(self):
            return "<an index>"
    a = acmatch.Automaton(["he", "she"])
    with pytest.raises(ValueError, match=r"^threads -1 must be 0 \(every core\) or more$"):
        a.find_all("ushers", threads=-1)
    with pytest.raises(ValueError, match=r"^threads -3 must be 0"):
        a.find_in_texts(["ushers"], threads=-3)
    with pytest.raises(ValueError, match=r"^threads 1180591620717411303424 must be at most 4294967295$"):
        a.count("ushers", threads=2 ** 70)
    with pytest.raises(TypeError, match=r"^threads must be an int, not str$"):
        a.find_arrays("ushers", threads="2")
    with pytest.raises(ValueError, match=r"^end 99 is outside the text"):
        a.find_all("ushers", end=Index())
    assert a.find_all("ushers", threads=numpy.int32(2)) == [(1, 1), (2, 0)]


MATCH_KINDS = [
    ("tagger", [b"new york", b"new york city", b"york", b"city"], b"new york city; new york; yorkshire, york city"),
    ("prefixes and ties", [b"a", b"ab", b"abc", b"ab", b"b", b""], b"abcab ab-abc_a a"),
    ("punctuation and utf-8", [b"c++", b"c", "café".encode(), b"o'brien", b"brien"], "c++ c café cafés o'brien".encode()),
    # Unicode's word characters bound whole words: quotes, a no-break space
    # and a dash do not; é, σ, a combining accent and ٣ do.
    ("unicode words", [w.encode() for w in ("café", "noir", "σ", "it", "do", "e")],
     "«café» “café” café\u00a0noir café—noir cafés σσ σ it’s “do”e\u0301 ٣do".encode()),
]


def test_whole_words_of_a_str_are_read_as_its_characters():
    # Regression: every character beyond ASCII was a word byte, so none of
    # these were found.
    a = acmatch.Automaton(["café", "noir"], whole_words=True)
    assert a.find_all("«café» “café” café\u00a0noir café—noir cafés") == [(1, 0), (8, 0), (14, 0), (19, 1),
                                                                          (24, 0), (29, 1)]


@pytest.mark.parametrize("name,patterns,text", MATCH_KINDS, ids=[c[0] for c in MATCH_KINDS])
def test_whole_words_and_leftmost_longest_at_every_cut(name, patterns, text):
    for whole_words in (False, True):
        for kind in ("overlapping", "leftmost_longest"):
            a = acmatch.Automaton(patterns, whole_words=whole_words, match_kind=kind)
            assert (a.whole_words, a.match_kind) == (whole_words, kind)
            expected = naive_kind(patterns, text, whole_words, kind == "leftmost_longest")
            assert a.find_all(text) == expected, (name, whole_words, kind)
            assert a.count(text) == len(expected)
            for chunk in (1, 2, 3, 5, 8):
                assert list(a.finditer(text, chunk_bytes=chunk)) == expected, (name, whole_words, kind, chunk)
            b = acmatch.Automaton.from_bytes(a.to_bytes())
            assert (b.whole_words, b.match_kind, b.find_all(text)) == (whole_words, kind, expected)
            with tempfile.NamedTemporaryFile() as f:
                f.write(text)
                f.flush()
                with pieces(3):
                    starts, ids = a.find_in_file(f.name)
                assert list(zip(starts.tolist(), ids.tolist())) == expected


# Characters whose cases fold to one another, those whose folding is
# written in more or fewer bytes among them (the Kelvin sign, ſ, the Ohm and
# Ångström signs, ẞ, Ⱥ), beside marks, spaces and a character of 4 bytes.
FOLDING_UNITS = ["a", "k", "K", "s", "S", " ", "é", "É", "\u212a", "ſ", "σ", "Σ", "ς", "ж", "Ж", "ω", "Ω", "\u2126",
                 "å", "Å", "\u212b", "ß", "ẞ", "Ⱥ", "ⱥ", "\u0301", "\u00a0", "字", "\U00010400", "\U00010428", "-"]


def test_ignore_case_finds_what_simple_case_folding_finds():
    rng = random.Random(38)
    for round_ in range(150):
        def word(least, most):
            return "".join(rng.choice(FOLDING_UNITS) for _ in range(rng.randint(least, most)))
        # Not the empty pattern: over bytes it occurs inside characters too.
        patterns = [word(1, 3) for _ in range(rng.randint(1, 4))]
        text = word(0, 60)
        whole_words, kind = round_ % 3 == 0, ("overlapping", "leftmost_longest")[round_ % 2]
        a = acmatch.Automaton(patterns, whole_words=whole_words, match_kind=kind, ignore_case=True)
        assert (a.ignore_case, a.ascii_case_insensitive) == (True, False)
        # Folding takes a character to one character, so the reference
        # folds both and matches characters; each occurrence spans its
        # pattern's characters.
        expected = naive_kind([simple_fold(p) for p in patterns], simple_fold(text), whole_words,
                              kind == "leftmost_longest")
        what = (patterns, text, whole_words, kind)
        assert a.find_all(text) == expected, what
        starts, ends, ids = a.find_arrays(text, ends=True)
        assert list(zip(starts.tolist(), ends.tolist(), ids.tolist())) == \
            [(s, s + len(patterns[i]), i) for s, i in expected], what
        for chunk in (1, 2, 5):
            assert list(a.finditer(text, chunk_bytes=chunk)) == expected, (what, chunk)
        rows, starts, ids = a.find_in_texts([text, text.upper()])
        assert list(zip(rows.tolist(), starts.tolist(), ids.tolist()))[:len(expected)] == \
            [(0, s, i) for s, i in expected], what
        # Over bytes: offsets in bytes, the same occurrences.
        in_bytes = [(len(text[:s].encode()), i) for s, i in expected]
        b = pickle.loads(pickle.dumps(acmatch.Automaton.from_bytes(a.to_bytes())))
        assert b.ignore_case and b.find_all(text.encode()) == in_bytes, what
        with tempfile.NamedTemporaryFile() as f:
            f.write(text.encode())
            f.flush()
            with pieces(3):
                starts, ids = a.find_in_file(f.name)
            assert list(zip(starts.tolist(), ids.tolist())) == in_bytes, what


def test_ignore_case_reads_every_case_as_unicode_folds_it():
    a = acmatch.Automaton(["café", "σίσυφοσ", "kelvin", "straße", "ǆ"], ignore_case=True)
    text = "CAFÉ Café σίσυφος ΣΊΣΥΦΟΣ \u212aelvin STRAẞE Ǆ ǅ"
    starts, ends, ids = a.find_arrays(text, ends=True)
    assert [text[s:e] for s, e in zip(starts.tolist(), ends.tolist())] == \
        ["CAFÉ", "Café", "σίσυφος", "ΣΊΣΥΦΟΣ", "\u212aelvin", "STRAẞE", "Ǆ", "ǅ"]
    # ASCII folding alone keeps its meaning: "Café", but not "CAFÉ" (É is not é).
    assert acmatch.Automaton(["café"], ascii_case_insensitive=True).find_all(text) == [(5, 0)]


def test_a_match_kind_is_named_by_a_known_str():
    with pytest.raises(ValueError, match="match_kind 'longest' is none of 'overlapping' and 'leftmost_longest'"):
        acmatch.Automaton(["a"], match_kind="longest")
    with pytest.raises(TypeError, match="match_kind must be a str, not int"):
        acmatch.Automaton(["a"], match_kind=1)


def test_bad_texts_raise_and_leave_the_automaton_usable():
    a = acmatch.Automaton(["ab"])
    with pytest.raises(ValueError, match="text is a str that UTF-8 cannot encode"):
        a.find_all("ab\ud800")
    with pytest.raises(TypeError, match="text must be str, bytes or an object with the buffer protocol, not int"):
        a.count(7)
    assert a.find_all("xab") == [(1, 0)]


def test_building_and_dropping_does_not_grow_the_process():
    rng = random.Random(3)
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(8)) for _ in range(5_000)]

    def peak_after(rounds):
        for _ in range(rounds):
            a = acmatch.Automaton(words)
            a.find_all("abcdefgh" * 1000)
            del a
        gc.collect()
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss

    first = peak_after(3)
    assert peak_after(20) - first < 16 * 1024  # KiB: a leak of each automaton would add far more


def random_words(rng, count, letters="abcdefghijklmnopqrstuvwxyz", longest=8):
    return ["".join(rng.choice(letters) for _ in range(rng.randint(0, longest))) for _ in range(count)]


@needs_hooks
def test_both_builders_make_the_same_automaton():
    rng = random.Random(8)
    for round_ in range(40):
        patterns = random_words(rng, rng.randint(1, 60), "abcd"[: 1 + round_ % 4] if round_ % 2 else "abcxyz")
        patterns += [bytearray(b"ab"), b"abc"]
        text = "".join(rng.choice("abcdxyz-") for _ in range(2000))
        direct = acmatch.Automaton(patterns)
        assert direct.to_bytes() == module_hooks().saved_through_trie(patterns), patterns
        expected = naive([p.encode() if isinstance(p, str) else bytes(p) for p in patterns], text.encode())
        assert direct.find_all(text) == expected, (patterns, text)


def test_saved_bytes_load_from_every_kind_of_buffer():
    patterns = ["he", "she", "his", "hers", "", "she"]
    saved = acmatch.Automaton(patterns).to_bytes()
    assert isinstance(saved, bytes)
    expected = naive([p.encode() for p in patterns], b"ushers his")
    for data in (saved, bytearray(saved), memoryview(saved)):
        loaded = acmatch.Automaton.from_bytes(data)
        assert len(loaded) == len(patterns)
        assert loaded.find_all("ushers his") == expected, type(data)
        assert loaded.to_bytes() == saved


def test_bytes_read_in_place_stay_alive_with_the_automaton():
    patterns = random_words(random.Random(4), 2_000)
    loaded = acmatch.Automaton.from_bytes(b"" + acmatch.Automaton(patterns).to_bytes())
    gc.collect()
    text = "".join(patterns[::7])
    assert loaded.find_all(text) == acmatch.Automaton(patterns).find_all(text)


def test_damaged_bytes_are_refused():
    saved = acmatch.Automaton(["ab", "b", "abc"]).to_bytes()
    with pytest.raises(ValueError, match="saved automaton is 10 bytes long; its header alone takes 48"):
        acmatch.Automaton.from_bytes(saved[:10])
    with pytest.raises(ValueError, match="bytes long, but its counts need"):
        acmatch.Automaton.from_bytes(saved[:-1])
    flipped = bytearray(saved)
    flipped[60] ^= 4
    with pytest.raises(ValueError, match="does not match its checksum"):
        acmatch.Automaton.from_bytes(flipped)
    with pytest.raises(ValueError, match="not one"):
        acmatch.Automaton.from_bytes(b"x" * 64)
    with pytest.raises(TypeError):
        acmatch.Automaton.from_bytes(12)


def search(automaton, text):
    return automaton.find_all(text)


def test_pickled_automata_search_in_other_processes():
    import concurrent.futures
    import multiprocessing
    import pickle

    patterns = ["he", "she", "his", "hers"]
    a = acmatch.Automaton(patterns)
    assert pickle.loads(pickle.dumps(a)).find_all("ushers") == a.find_all("ushers")
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("spawn")) as pool:
        results = list(pool.map(search, [a, a], ["ushers", "this hers"]))
    assert results == [a.find_all("ushers"), a.find_all("this hers")]


# Regressions: an Automaton that was never built (made by __new__ alone, or
# by a pickle without its state) crashed the process in every method.
NEVER_BUILT = [
    ("count", lambda a: a.count("a")),
    ("find_all", lambda a: a.find_all("a")),
    ("to_bytes", lambda a: a.to_bytes()),
    ("len", len),
    ("pickle.dumps", lambda a: __import__("pickle").dumps(a)),
]


@pytest.mark.parametrize("name,use", NEVER_BUILT, ids=[n for n, _ in NEVER_BUILT])
def test_an_automaton_never_built_raises_type_error(name, use):
    import pickle

    for unbuilt in (acmatch.Automaton.__new__(acmatch.Automaton),
                    pickle.loads(b"\x80\x02cacmatch\nAutomaton\n)\x81.")):
        with pytest.raises(TypeError, match="never built"):
            use(unbuilt)


def test_a_built_automaton_cannot_be_built_again():
    a = acmatch.Automaton(["he"])
    other = acmatch.Automaton(["x"]).to_bytes()
    with pytest.raises(TypeError, match="already built"):
        a.__init__(["x"])
    with pytest.raises(TypeError, match="already built"):
        a.__setstate__(other)
    assert a.find_all("hex") == [(0, 0)] and len(a) == 1


def test_wrong_argument_kinds_are_type_errors_that_say_what_to_pass():
    for single in ("she", b"she", bytearray(b"she")):
        with pytest.raises(TypeError, match="not a single .*; pass a list"):
            acmatch.Automaton(single)
    with pytest.raises(TypeError, match="not None"):
        acmatch.Automaton(None)
    with pytest.raises(TypeError, match="not str"):
        acmatch.Automaton.from_bytes("acmatch")


def test_a_buffer_that_is_not_contiguous_is_named_as_such():
    a = acmatch.Automaton(["aa"])
    with pytest.raises(ValueError, match="text is a memoryview that is not one contiguous run of bytes"):
        a.find_all(memoryview(b"a_a_")[::2])
    assert a.find_all(bytes(memoryview(b"a_a_")[::2])) == [(0, 0)]


def run_limited(code, limit_mib):
    """Runs `code` in a child Python whose address space is limited to `limit_mib` MiB
    more than it uses at the start; returns (exit status, output)."""
    import os
    import subprocess
    import sys

    script = (
        "import resource, acmatch\n"
        "used = int(open('/proc/self/statm').read().split()[0]) * resource.getpagesize()\n"
        f"resource.setrlimit(resource.RLIMIT_AS, (used + ({limit_mib} << 20), resource.RLIM_INFINITY))\n" + code)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300,
                          env=dict(os.environ))
    return done.returncode, done.stdout + done.stderr


# Regression: the first exception a walking thread threw once memory was
# gone needed per-thread data made by malloc, and the process aborted
# ("cannot allocate memory for thread-local data") instead of raising.
# Where memory ran out later, making the list raised RuntimeError.
@pytest.mark.parametrize("limit_mib", [600, 900, 1200])
def test_memory_running_out_in_a_walk_raises_memory_error(limit_mib):
    status, output = run_limited(
        "a = acmatch.Automaton(['a', 'aa', 'aaa'])\n"
        "try:\n"
        "    a.find_all(b'a' * (8 << 20))\n"
        "    print('no error')\n"
        "except MemoryError:\n"
        "    print('MemoryError', a.find_all('aa'))\n", limit_mib)
    assert status == 0 and output.strip() == "MemoryError [(0, 0), (0, 1), (1, 0)]", output


# Regression: through the trie, an allocation failure became
# "ValueError: pattern 49499d_alloc".
@needs_hooks
def test_memory_running_out_through_the_trie_raises_memory_error():
    status, output = run_limited(
        "import random\n"
        "rng = random.Random(1)\n"
        "words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(12)) for _ in range(200_000)]\n"
        "try:\n"
        "    acmatch._acmatch._testing.saved_through_trie(words)\n"
        "    print('no error')\n"
        "except MemoryError:\n"
        "    print('MemoryError', acmatch.Automaton(['ab']).count('abab'))\n", 256)
    assert status == 0 and output.strip() == "MemoryError 2", output


def test_the_version_is_the_project_version_and_the_package_is_typed():
    import pathlib
    import re
    cmake = (pathlib.Path(__file__).resolve().parents[2] / "CMakeLists.txt").read_text()
    assert acmatch.__version__ == re.search(r"project\(acmatch VERSION ([0-9.]+)", cmake).group(1)
    package = pathlib.Path(acmatch.__file__).parent
    assert (package / "py.typed").exists()
    stub = (package / "__init__.pyi").read_text()
    assert "-> list[tuple[int, int]]: ..." in stub and "def find_arrays(" in stub
