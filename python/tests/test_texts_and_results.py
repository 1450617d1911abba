"""Columns of texts (find_in_texts), ends in the results and the patterns an
automaton carries, against the naive matcher."""
import pickle
import random

import numpy
import pandas
import pytest

import acmatch
from reference import fast_naive, naive_kind


def as_bytes(text):
    return text.encode() if isinstance(text, str) else bytes(text)


def expected_rows(patterns, texts, whole_words=False, longest=False):
    """(row, start, end, id) of every occurrence, text by text: offsets in
    characters for a str (checked by slicing it), else in bytes."""
    found = []
    for row, text in enumerate(texts):
        if isinstance(text, str) and not whole_words and not longest:
            pairs = fast_naive(patterns, text)  # str.find over the str itself
            found += [(row, s, s + len(patterns[i]), i) for s, i in pairs]
            continue
        encoded = [as_bytes(p) for p in patterns]
        pairs = naive_kind(encoded, as_bytes(text), whole_words, longest)
        found += [(row, s, s + len(encoded[i]), i) for s, i in pairs]
    return found


def rows_of(arrays):
    return list(zip(*(a.tolist() for a in arrays)))


def random_column(rng, count, alphabet, longest=40):
    return ["".join(rng.choice(alphabet) for _ in range(rng.randint(0, longest))) for _ in range(count)]


def test_a_column_gives_each_text_on_its_own_in_every_container():
    rng = random.Random(41)
    alphabet = "abé€ "
    for round_ in range(40):
        patterns = random_column(rng, rng.randint(1, 6), alphabet, 3)
        patterns = [p or "a" for p in patterns]
        texts = random_column(rng, rng.randint(0, 60), alphabet)
        a = acmatch.Automaton(patterns)
        expected = expected_rows(patterns, texts)
        for column in (texts, tuple(texts), pandas.Series(texts, dtype=object), numpy.array(texts, dtype=object),
                       numpy.array(texts, dtype=str) if texts else []):
            rows, starts, ends, ids = a.find_in_texts(column, ends=True)
            assert rows.dtype == numpy.int64 and starts.dtype == numpy.int64 and ids.dtype == numpy.int32
            assert rows_of((rows, starts, ends, ids)) == expected, (patterns, texts, type(column))
        for row, start, end, i in expected:
            assert texts[row][start:end] == patterns[i]
    # Nothing runs from one text into the next.
    a = acmatch.Automaton(["hers", "é"])
    assert rows_of(a.find_in_texts(["xh", "ers", "é", "hé"])) == [(2, 0, 1), (3, 1, 1)]
    assert a.find_all("xhers") == [(1, 0)]


def test_bytes_texts_and_every_match_kind_against_the_naive_matcher():
    rng = random.Random(42)
    alphabet = [b"a", b"b", b" ", b"\xc3\xa9", b"\x00", b"A"]
    for round_ in range(60):
        patterns = [b"".join(rng.choice(alphabet) for _ in range(rng.randint(1, 3))) for _ in range(rng.randint(1, 6))]
        texts = [b"".join(rng.choice(alphabet) for _ in range(rng.randint(0, 30))) for _ in range(rng.randint(0, 30))]
        column = [t if i % 3 else bytearray(t) for i, t in enumerate(texts)]
        for whole_words in (False, True):
            for kind in ("overlapping", "leftmost_longest"):
                a = acmatch.Automaton(patterns, whole_words=whole_words, match_kind=kind)
                expected = expected_rows(patterns, texts, whole_words, kind == "leftmost_longest")
                assert rows_of(a.find_in_texts(column, ends=True)) == expected, (patterns, texts, whole_words, kind)


def test_many_texts_and_one_long_one_over_threads_keep_their_rows_in_order():
    rng = random.Random(43)
    patterns = [bytes(rng.choice(b"abc") for _ in range(rng.randint(3, 4))) for _ in range(30)]
    short = [bytes(rng.choice(b"abcd") for _ in range(rng.randint(0, 60))) for _ in range(9000)]
    # Cut over the cores on its own; sparser, so that the check stays quick.
    long = rng.randbytes(5 << 20).translate(bytes(b"abcdefghijklmnop"[i % 16] for i in range(256)))
    texts = short[:5000] + [long] + short[5000:]
    a = acmatch.Automaton(patterns)
    expected = []
    for row, text in enumerate(texts):
        expected += [(row, s, i) for s, i in fast_naive(patterns, text)]
    for threads in (1, 2):
        rows, starts, ids = a.find_in_texts(texts, threads)
        assert len(ids) == len(expected)
        assert rows_of((rows, starts, ids)) == expected, threads


BAD_COLUMNS = [
    # column, exception, words the message must hold
    (["ab", None], TypeError, "text 1 is None, not str or bytes; fill in missing texts first"),
    (pandas.Series(["ab", None, "c"]), TypeError, "text 1 is None"),
    (pandas.Series(["ab", float("nan")]), TypeError, "text 1 is a float (nan), not str or bytes"),
    (pandas.Series(["ab", None], dtype="string"), TypeError, "text 1 is pandas.NA, not str or bytes"),
    ([b"ab", 7], TypeError, "text 1 must be str, bytes or an object with the buffer protocol, not int"),
    # Regression: a NumPy integer lent its own bytes (0x6568 found "he"),
    # and NumPy's float32 NaN was no missing text where a float NaN was.
    (numpy.array(["x", numpy.int64(0x6568)], dtype=object), TypeError, "text 1 must be str or bytes, not int64"),
    (["x", numpy.float32("nan")], TypeError, "text 1 is a float (float32 nan), not str or bytes; fill in"),
    (["x", numpy.float64("nan")], TypeError, "text 1 is a float (nan), not str or bytes; fill in"),
    ("ab", TypeError, "not a single str; pass a list"),
    (b"ab", TypeError, "not a single bytes"),
    (numpy.array([["a", "b"]], dtype=object), ValueError, "it must have 1"),
    (5, TypeError, "texts must be a list, tuple, NumPy array or pandas Series"),
    (["ok", "\ud800"], ValueError, "text 1 is a str that UTF-8 cannot encode"),
]


@pytest.mark.parametrize("column,error,words", BAD_COLUMNS, ids=[c[2][:30] for c in BAD_COLUMNS])
def test_a_text_that_is_missing_or_of_another_kind_is_refused_by_position(column, error, words):
    a = acmatch.Automaton(["a"])
    with pytest.raises(error) as raised:
        a.find_in_texts(column)
    assert words in str(raised.value)
    assert rows_of(a.find_in_texts(["xa"])) == [(0, 1, 0)]  # still usable


# Regression: the buffers taken before a refused item were never given
# back: the bytearray could not grow again (BufferError), and each failed
# call kept its memory.
def test_a_refused_column_gives_back_every_buffer_it_took():
    a = acmatch.Automaton(["a"])
    lent = bytearray(b"a" * 1000)
    view = memoryview(bytearray(b"xa"))
    for bad in ([lent, view, None], [lent, view, 7], [lent, "\ud800"]):
        with pytest.raises((TypeError, ValueError)):
            a.find_in_texts(bad)
    lent.append(1)  # BufferError while a buffer is still taken
    view.release()


# Regression: find_in_texts read a list in place, without holding its
# items while the walk ran without the GIL: another thread that cleared the
# list freed the texts being read (SIGSEGV in 6 runs of 6).
def test_a_column_changed_by_another_thread_during_the_walk_is_walked_as_it_was():
    import subprocess
    import sys
    script = """
import threading, time, acmatch
a = acmatch.Automaton(["ab", "b"])
for round_ in range(40):
    column = [("ab" * 300000 + str(i)).encode() if i % 2 else "\\u00e9ab" * 200000 + str(i) for i in range(16)]
    def meddle():
        time.sleep(0.0005 * (round_ % 8))  # while the walk runs without the GIL
        column.clear()
    helper = threading.Thread(target=meddle)
    helper.start()
    rows = a.find_in_texts(column)[0]
    helper.join()
    assert len(rows) in (0, 8_000_000), len(rows)  # the column as it was when the call began
print("ok")
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0 and done.stdout.strip() == "ok", done.stderr[-2000:]


def test_ends_are_one_past_each_occurrence_in_the_offsets_of_the_text(tmp_path):
    patterns = ["é", "hers", b"\xc3", "he"]
    a = acmatch.Automaton(patterns)
    # Checked by hand: in the str, offsets count characters, and the bytes
    # pattern that cuts "é" in two is not there.
    starts, ends, ids = a.find_arrays("ushérs hé hers", ends=True)
    assert rows_of((starts, ends, ids)) == [(3, 4, 0), (8, 9, 0), (10, 12, 3), (10, 14, 1)]
    data = "ushérs hé".encode()
    starts, ends, ids = a.find_arrays(data, ends=True)
    assert rows_of((starts, ends, ids)) == [(3, 4, 2), (3, 5, 0), (9, 10, 2), (9, 11, 0)]
    path = tmp_path / "text"
    path.write_bytes(data)
    assert rows_of(a.find_in_file(path, ends=True)) == rows_of((starts, ends, ids))
    assert len(a.find_arrays(data)) == 2 and len(a.find_in_file(path)) == 2


def test_patterns_are_kept_as_given_and_through_pickling():
    given = ["He", b"she", "é", "He"]
    a = acmatch.Automaton(iter(given), ascii_case_insensitive=True)
    assert a.patterns == tuple(given)
    assert a.pattern_lengths.dtype == numpy.int32 and a.pattern_lengths.tolist() == [2, 3, 2, 2]
    b = pickle.loads(pickle.dumps(a))
    assert b.patterns == tuple(given)
    assert b.find_all("HE she") == a.find_all("HE she")
    # Loaded from its bytes alone, an automaton spells them itself, as bytes
    # (folded to lower case, which is all it keeps of them).
    assert acmatch.Automaton.from_bytes(a.to_bytes()).patterns == (b"he", b"she", "é".encode(), b"he")
    assert acmatch.Automaton([]).patterns == ()


def test_pickled_patterns_that_do_not_fit_the_automaton_are_refused():
    a = acmatch.Automaton(["he", "she"])
    saved = a.to_bytes()
    for state in ((saved, ("he",)), (saved, ("he", "sh")), (saved, ("he", 5)), (saved, ["he", "she"]), "x"):
        with pytest.raises((ValueError, TypeError)):
            acmatch.Automaton.__new__(acmatch.Automaton).__setstate__(state)
    # The bytes alone, as before patterns were kept, still load.
    assert pickle.loads(pickle.dumps(acmatch.Automaton.from_bytes(saved))).find_all("she") == [(0, 1), (1, 0)]


def test_count_per_pattern_equals_the_tally_of_the_occurrences():
    """Each pattern's count, over a text, a range, a column and a file, on
    one thread and on many, equals the tally of find_arrays' (and
    find_in_texts') ids, for every kind of automaton."""
    rng = random.Random(77)
    for round_ in range(60):
        patterns = [w for w in random_column(rng, 1 + rng.randrange(6), "abé ", 4)]
        patterns.append(patterns[0])  # a pattern given twice counts twice
        options = [{}, {"whole_words": True}, {"match_kind": "leftmost_longest"}, {"ignore_case": True}][round_ % 4]
        a = acmatch.Automaton(patterns, **options)
        texts = random_column(rng, 30, "abéAB ", 60)
        for text in texts[:5] + [t.encode() for t in texts[:5]]:
            ids = a.find_arrays(text)[1]
            want = numpy.bincount(ids, minlength=len(a))
            for threads in (1, 0):
                assert a.count_per_pattern(text, threads=threads).tolist() == want.tolist(), (patterns, text, options)
            if len(text) > 2:
                ids = a.find_arrays(text, 1, len(text) - 1)[1]
                assert a.count_per_pattern(text, 1, len(text) - 1).tolist() == \
                    numpy.bincount(ids, minlength=len(a)).tolist()
        column_ids = a.find_in_texts(texts)[-1]
        assert a.count_per_pattern_in_texts(texts).tolist() == numpy.bincount(column_ids, minlength=len(a)).tolist()
        assert a.count_per_pattern_in_texts(pandas.Series(texts)).dtype == numpy.int64


def test_count_per_pattern_in_a_file_counts_its_bytes(tmp_path):
    text = ("she sells sea shells by the sea shore\n" * 5000).encode()
    path = tmp_path / "shore.txt"
    path.write_bytes(text)
    a = acmatch.Automaton(["sea", "she", "s", "shore", "sea"])
    want = [text.count(b"sea"), text.count(b"she"), text.count(b"s"), text.count(b"shore"), text.count(b"sea")]
    assert a.count_per_pattern_in_file(path).tolist() == want
    assert a.count_per_pattern_in_file(str(path), 0, 38).tolist() == [2, 2, 8, 1, 2]
    with pytest.raises(OSError, match="missing"):
        a.count_per_pattern_in_file(tmp_path / "missing")
    with pytest.raises(TypeError):
        a.count_per_pattern_in_texts("one text")


def test_the_documented_frame_recipe_works_when_patterns_repeat():
    """docs/python.md's recipe for a (row, start, end, pattern) frame, run
    as it stands, over patterns that repeat (as from_bytes with case folding
    makes them), against the occurrences themselves."""
    import pathlib
    docs = (pathlib.Path(__file__).resolve().parents[2] / "docs" / "python.md").read_text()
    if "pandas.factorize" not in docs:  # run from an installed copy, without the docs
        docs = None
    automaton = acmatch.Automaton(["Café", "café", "the", "the"], ignore_case=True)
    automaton = acmatch.Automaton.from_bytes(automaton.to_bytes())  # patterns as bytes, folded: all repeat
    texts = ["the CAFÉ and the café", "nothing", "THE"]
    code = docs.split("without Dask, a row per occurrence")[1].split("```python")[1].split("```")[0] if docs else None
    if code is None:
        pytest.skip("docs/python.md is not beside the package")
    scope = {"automaton": automaton, "texts": texts}
    exec(code, scope)
    found = scope["found"]
    rows, starts, ends, ids = automaton.find_in_texts(texts, ends=True)
    assert found["row"].tolist() == rows.tolist() and found["start"].tolist() == starts.tolist()
    assert found["end"].tolist() == ends.tolist()
    assert found["pattern"].tolist() == [automaton.patterns[i] for i in ids]
    assert len(found) == 10  # the: 2 ids x 3 places; café: 2 ids x 2 places
