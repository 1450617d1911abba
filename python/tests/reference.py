"""The naive matchers the tests hold acmatch to."""


def naive(patterns, text):
    """Every (start, id), ordered as acmatch orders them: by end, longer first, then by id."""
    found = []
    for pid, p in enumerate(patterns):
        for start in range(len(text) - len(p) + 1):
            if text[start:start + len(p)] == p:
                found.append((start + len(p), -len(p), pid, start))
    return [(start, pid) for _, _, pid, start in sorted(found)]


def fast_naive(patterns, text):
    """naive() with bytes.find: quick enough for megabytes."""
    found = []
    for pid, p in enumerate(patterns):
        at = text.find(p)
        while at >= 0:
            found.append((at + len(p), -len(p), pid, at))
            at = text.find(p, at + 1)
    return [(start, pid) for _, _, pid, start in sorted(found)]


def is_word_character(char):
    """Whether Unicode puts `char` among the letters, marks, digits and
    numbers (L, M, N) or the connectors (Pc)."""
    import unicodedata
    return unicodedata.category(char)[0] in "LMN" or unicodedata.category(char) == "Pc"


def word_bytes(text):
    """For each byte of `text`, whether it is part of a word character: the
    bytes cut from the start into characters (a valid UTF-8 sequence; any
    other byte alone), each looked up by is_word_character. For a str, the
    same for each character."""
    if isinstance(text, str):
        return [is_word_character(c) for c in text]
    word, at = [], 0
    while at < len(text):
        for n in (1, 2, 3, 4):  # the shortest valid sequence from here, if any
            try:
                char = text[at:at + n].decode("utf-8")
            except UnicodeDecodeError:
                continue
            break
        else:
            word.append(False)
            at += 1
            continue
        word += [is_word_character(char)] * n
        at += n
    return word


def naive_kind(patterns, text, whole_words=False, longest=False):
    """naive() for whole words (no word character - read as UTF-8, see
    word_bytes - just before or after) and/or leftmost-longest (by start;
    at each start the longest, ties to the lowest id; the next search at
    its end, one byte on past an empty one), over bytes (or str, by
    characters)."""
    is_word = word_bytes(text) if whole_words else []

    def word(at):
        return is_word[at]
    found = []
    for end in range(len(text) + 1):
        here = [i for i, p in enumerate(patterns) if len(p) <= end and text[end - len(p):end] == p]
        for i in sorted(here, key=lambda i: -len(patterns[i])):
            start = end - len(patterns[i])
            if whole_words and ((start > 0 and word(start - 1)) or (end < len(text) and word(end))):
                continue
            found.append((start, i))
    if not longest:
        return found
    best = {}
    for start, i in found:
        if start not in best or len(patterns[i]) > len(patterns[best[start]]):
            best[start] = i
    picked, at = [], 0
    for start in sorted(best):
        if start >= at:
            picked.append((start, best[start]))
            at = start + max(len(patterns[best[start]]), 1)
    return picked


_FOLDS = None


def simple_fold(text):
    """`text` (a str) folded character by character by Unicode's simple case
    folding, as Debian's unicode-data gives it (CaseFolding.txt, status C
    and S): one character to one, so offsets in characters are kept."""
    global _FOLDS
    if _FOLDS is None:
        _FOLDS = {}
        with open("/usr/share/unicode/CaseFolding.txt", encoding="utf-8") as f:
            for line in f:
                fields = [x.strip() for x in line.split("#")[0].split(";")]
                if len(fields) >= 3 and fields[1] in ("C", "S"):
                    _FOLDS[chr(int(fields[0], 16))] = chr(int(fields[2], 16))
    return "".join(_FOLDS.get(c, c) for c in text)


# The hooks of the project's own build of the module (acmatch._acmatch._testing),
# or None against a package installed by pip, which has none.
def module_hooks():
    import acmatch
    return getattr(acmatch._acmatch, "_testing", None)


class pieces:
    """Files are read `bytes` at a time inside the block (with the hooks;
    without them, by the rule)."""

    def __init__(self, bytes_):
        self.bytes = bytes_

    def __enter__(self):
        if module_hooks() is not None:
            module_hooks().force_piece_bytes(self.bytes)

    def __exit__(self, *_):
        if module_hooks() is not None:
            module_hooks().force_piece_bytes(0)


def _needs_hooks():
    import pytest
    return pytest.mark.skipif(module_hooks() is None, reason="needs the project's build of the module (its hooks)")


needs_hooks = _needs_hooks()  # a test that needs the hooks is skipped without them
