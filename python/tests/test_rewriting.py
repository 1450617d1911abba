"""Rewriting from Python (replace, mask, over columns and files) and the
objects fed in chunks (stream, rewriter), against a naive rewriter built on
the naive matcher, and against re.sub over real text."""
import io
import random
import re

import pandas
import pytest

import acmatch
from reference import naive_kind


def naive_replace(patterns, text, by, whole_words=False):
    """The naive leftmost-longest occurrences spliced: by(id) is the replacement, None to keep it."""
    out, at = [], 0
    for start, i in naive_kind(patterns, text, whole_words=whole_words, longest=True):
        r = by(i)
        if r is None:
            continue
        out += [text[at:start], r]
        at = start + len(patterns[i])
    return text[:0].join(out + [text[at:]])


def naive_mask(patterns, text, char):
    """Each character (of a str) any naive occurrence covers, as `char`."""
    covered = set()
    for start, i in naive_kind(patterns, text):
        covered.update(range(start, start + len(patterns[i])))
    return "".join(char if k in covered else c for k, c in enumerate(text))


def random_case(rng, alphabet):
    patterns = ["".join(rng.choice(alphabet) for _ in range(rng.randint(1, 4))) for _ in range(rng.randint(1, 6))]
    text = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 300)))
    return patterns, text


@pytest.mark.parametrize("alphabet", ["ab", "ab c", "aé b"])
def test_replace_and_mask_give_the_naive_rewriting(alphabet):
    rng = random.Random(48)
    for _ in range(300):
        patterns, text = random_case(rng, alphabet)
        whole_words = rng.random() < 0.3
        a = acmatch.Automaton(patterns, whole_words=whole_words, match_kind=rng.choice(["overlapping", "leftmost_longest"]))
        what = (patterns, text, whole_words)
        assert a.replace(text, "<>") == naive_replace(patterns, text, lambda i: "<>", whole_words), what
        by_id = [None if rng.random() < 0.3 else f"[{i}]" for i in range(len(patterns))]
        assert a.replace(text, by_id) == naive_replace(patterns, text, lambda i: by_id[i], whole_words), what
        assert a.replace(text.encode(), "X") == naive_replace(patterns, text, lambda i: "X", whole_words).encode(), what
        if not whole_words:
            assert a.mask(text, "#") == naive_mask(patterns, text, "#"), what


def test_a_mapping_names_patterns_and_leaves_the_others_as_they_are():
    a = acmatch.Automaton(["colour", "honour", "our"])
    assert a.replace("colour honour our", {"colour": "color", "our": "OUR"}) == "color honour OUR"
    b = acmatch.Automaton([b"\xff\xfe", b"ab"])
    assert b.replace(b"x\xff\xfeab", {b"ab": b"AB"}) == b"x\xff\xfeAB"


@pytest.mark.parametrize("call, error, words", [
    (lambda a: a.replace("abc", ["x"]), ValueError, "1 replacements for 2 patterns (one a pattern, by id)"),
    (lambda a: a.replace("abc", {"zz": "x"}), ValueError, "the replacements name 'zz', which is no pattern"),
    (lambda a: a.replace("abc", b"x"), TypeError, "the replacement must be str for a str text, not bytes"),
    (lambda a: a.replace("abc", None), TypeError, "replacements must be str, bytes"),
    (lambda a: a.mask("abc", "ab"), ValueError, "the mask must be one character, not 'ab'"),
    (lambda a: a.stream().feed("abc"), TypeError, "a stream is fed bytes, not str"),
    (lambda a: a.replace("ab", ["\udc80", "y"]), ValueError, "lone surrogate"),
])
def test_what_cannot_be_rewritten_is_refused_in_words(call, error, words):
    with pytest.raises(error, match=re.escape(words)):
        call(acmatch.Automaton(["a", "b"]))


def test_closed_streams_refuse_more():
    a = acmatch.Automaton(["a"])
    s, r = a.stream(), a.rewriter("b")
    s.close()
    r.close()
    with pytest.raises(ValueError, match="the stream is closed"):
        s.feed(b"a")
    with pytest.raises(ValueError, match="the rewriter is closed"):
        r.close()


def test_a_rewriting_that_cuts_a_character_of_a_str_says_so():
    a = acmatch.Automaton([b"\xa9"])
    with pytest.raises(ValueError, match="no longer UTF-8"):
        a.replace("café", "x")
    assert a.replace("café".encode(), b"e") == b"caf\xc3e"
    assert a.mask("café") == "caf*", "a mask covers the whole character"


@pytest.mark.parametrize("kind", [{}, {"whole_words": True}, {"match_kind": "leftmost_longest"}, {"ignore_case": True}])
def test_streams_fed_in_chunks_give_the_whole_texts_answer(kind):
    rng = random.Random(49)
    words = ["colour", "Colour", "our", "ou", "Kelvin", "\u212aelvin", "é", "ré", "rés"]
    a = acmatch.Automaton(words, **kind)
    for _ in range(60):
        text = " ".join(rng.choice(words + ["x", "y z", "éé"]) for _ in range(rng.randint(0, 200))).encode()
        cuts = sorted(rng.sample(range(len(text) + 1), min(len(text) + 1, rng.randint(0, 30))))
        chunks = [text[i:j] for i, j in zip([0] + cuts, cuts + [len(text)])]
        s = a.stream()
        found = [m for c in chunks for m in s.feed(c)] + s.close()
        assert found == a.find_all(text), (kind, chunks)
        r = a.rewriter("<>")
        assert b"".join([r.feed(c) for c in chunks] + [r.close()]) == a.replace(text, "<>"), (kind, chunks)
        m = a.rewriter(mask="#")
        assert b"".join(m.over(iter(chunks))) == a.mask(text, "#"), (kind, chunks)
        assert list(a.stream().over(io.BytesIO(text), chunk_bytes=7)) == a.find_all(text)


def test_columns_and_files_are_rewritten_row_by_row(tmp_path):
    a = acmatch.Automaton(["colour", "our"])
    rows = ["the colour", b"our bytes", "", "none"] * 300
    want = [a.replace(t, "X") for t in rows]
    assert a.replace_in_texts(rows, "X") == want
    series = pandas.Series(rows, index=range(10, 10 + len(rows)), name="notes")
    got = a.replace_in_texts(series, "X")
    assert isinstance(got, pandas.Series) and list(got.index) == list(series.index) and got.name == "notes"
    assert list(got) == want
    assert a.mask_in_texts(["colour!"]) == ["******!"]
    text = ("colour and flavour; " * 50000).encode()
    source, destination = tmp_path / "in.txt", tmp_path / "out.txt"
    source.write_bytes(text)
    a.replace_in_file(source, destination, b"X")
    assert destination.read_bytes() == a.replace(text, b"X")
    a.replace_in_file(source, destination, None, mask="*")
    assert destination.read_bytes() == a.mask(text)
    with pytest.raises(ValueError, match="is the source"):
        a.replace_in_file(source, source, "X")


def test_real_text_is_rewritten_as_re_sub_rewrites_it():
    """Real words over real text (the machine's licenses), as re.sub with the
    alternation of the escaped words, longest first, rewrites them; with
    whole words, as \\b...\\b does over this ASCII text."""
    import glob
    text = "".join(open(p, encoding="latin-1").read() for p in sorted(glob.glob("/usr/share/common-licenses/*"))[:6])
    words = sorted({w for w in re.findall(r"[a-z]{4,}", text)})[::7][:300]
    a = acmatch.Automaton(words)
    w = acmatch.Automaton(words, whole_words=True)
    alternation = "|".join(map(re.escape, sorted(words, key=len, reverse=True)))
    assert a.replace(text, "<>") == re.sub(alternation, "<>", text)
    ascii_text = text.encode("ascii", "replace").decode()
    assert w.replace(ascii_text, "<>") == re.sub(rf"\b(?:{alternation})\b", "<>", ascii_text)
    assert a.replace(text, {x: x.upper() for x in words}) == re.sub(alternation, lambda m: m.group().upper(), text)


@pytest.mark.parametrize("text, replacement", [
    (b"a" * 70000, b"bb"), ("a" * 70000, "bb"), ("a" * 100, "é"), ("é" + "a" * 70000, "bb"), (b"xa" * 40000, b""),
])
def test_results_longer_or_shorter_than_the_text_are_whole(text, replacement):
    """A result is written into its object as the text's length and a little
    more, and made again when it is longer: each kind of text, each way."""
    got = acmatch.Automaton(["a"]).replace(text, replacement)
    assert type(got) is type(text)
    assert got == text.replace(text[:0] + ("a" if isinstance(text, str) else b"a"), replacement)


def test_a_str_result_is_as_python_would_make_it_at_any_length():
    """A str beyond ASCII is rewritten as UTF-8 and decoded on every core in
    parts cut at characters: its characters, and its width as Python makes
    it (an "é" replaced leaves an ASCII str, equal to one), over a text long
    enough for many parts with characters of 1 to 4 bytes at the cuts."""
    a = acmatch.Automaton(["é", "ab"])
    assert a.replace("aéb", "e") == "aeb" and a.replace("aéb", "e").isascii()
    assert a.replace("xab", "😀") == "x😀"
    rng = random.Random(50)
    text = "".join(rng.choice(["ab", "é", "ж", "字", "😀", " ", "z"]) for _ in range(6_000_000))
    assert a.replace(text, "<>") == a.replace(text.encode(), b"<>").decode()
    assert a.mask(text, "#") == a.mask(text.encode(), "#").decode()
