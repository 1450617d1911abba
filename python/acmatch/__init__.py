"""Aho-Corasick matching of many patterns of bytes at once.

    >>> import acmatch
    >>> acmatch.Automaton(['he', 'she', 'his', 'hers']).find_all('ushers')
    [(1, 1), (2, 0), (2, 3)]
"""
import collections.abc
import os

import numpy  # noqa: F401  (now, not at the first array: under a memory limit that would fail)

from . import _acmatch

__all__ = ["Automaton", "MatchStream", "Rewriter", "__version__"]

__version__ = _acmatch.__version__


class Automaton(_acmatch.Automaton):
    """The automaton of a list of patterns; ids are their positions in it, duplicates kept.

    Automaton(patterns, ascii_case_insensitive=False, whole_words=False,
    match_kind="overlapping", *, ignore_case=False) builds the automaton of
    `patterns`, an iterable of str (taken as its UTF-8 bytes) or bytes of
    any content: spaces, punctuation, capitals, NUL, bytes 0x80-0xFF, UTF-8
    letters. With ascii_case_insensitive, patterns' A-Z are taken as a-z and
    the text's bytes A-Z match as a-z, offsets unchanged. With ignore_case,
    patterns and text are read as UTF-8 and compared by Unicode's simple
    case folding, one character to one ("CAFÉ" as "café", "Σ" and "ς" as
    "σ", the Kelvin sign as "k", "ſ" as "s"): offsets are still the text's,
    but an occurrence may be longer or shorter there than its pattern
    (find_arrays(..., ends=True) gives its end). With whole_words, an
    occurrence counts only where the character before it and the one after
    it (read as UTF-8) are no word characters (Unicode's letters, marks,
    digits and numbers, and connectors such as '_'; a byte of no valid UTF-8
    sequence is none) or lie outside the text: a no-break space, a curly
    quote or a dash bounds a word, "é" does not. match_kind
    "overlapping" reports every occurrence; "leftmost_longest" scans left
    to right and takes, at each place, the longest pattern that starts
    there (ties: the lowest id), the next search starting at its end. It raises
    TypeError for an item that is neither str nor bytes (or for a lone str
    or bytes in place of the list), and MemoryError when memory runs out. It is built straight from the sorted patterns, in about 24
    bytes per state, with the GIL released.

    find_all(text, start=0, end=None) gives every occurrence as a list of
    (start, id) tuples, ordered by end, then longer patterns first, then
    ascending id (leftmost-longest: by start); count(text, start=0,
    end=None) their number; and
    find_arrays(text, start=0, end=None) the same as two NumPy arrays, starts
    (int64) and ids (int32), made without a Python object per occurrence
    (with ends=True three: starts, ends and ids, text[start:end] being the
    occurrence). find_in_texts(texts) walks a column of texts, each on its
    own, into arrays rows, starts and ids. `patterns` is the patterns as
    given, a tuple.
    With start and end (ints, or anything with __index__), they give the
    occurrences that end inside text[start:end] (those at 0 too when start
    is 0; an empty range of a text that is not empty holds none), found by
    walking from max_depth bytes before start: an occurrence begun before
    start counts, and cutting a text into ranges puts each occurrence in
    exactly one. Leftmost-longest, they give those that start inside
    text[start:end], the search starting at start (finditer goes on from
    the last one's end). `text` is bytes, bytearray or any contiguous
    buffer, read without a copy, with offsets in bytes; or a str of any
    characters, walked as its UTF-8 bytes (an ASCII str's own, in place),
    with start, end and the offsets given in characters, as slicing takes
    them: text[start:start + len(pattern)] is the pattern (ignore_case aside; an occurrence of
    a bytes pattern that cuts a character in two is not reported). A byte
    no pattern holds ends every match in progress. The walks release the GIL and use every core for long texts
    (threads=N: at most N threads, and no more than the cores the process
    may use; 0, the default, all of those). finditer(text) yields the same
    (start, id) pairs a range at a time, in bounded memory, and
    find_in_file(path, start=0, end=None) gives find_arrays' two arrays for
    a file's bytes, read a piece at a time.

    An array holds what it carries: a result of up to 1 MiB is copied into
    an array of its own size, a larger one is trimmed to its last page. The
    walks keep at most 32 MiB a process of such memory for later results,
    which the kernel takes back when it needs it.

    to_bytes() saves it (a format version, the byte order, the arrays and a
    checksum) and Automaton.from_bytes(data) loads it back, checking
    everything first: damaged or foreign data raises ValueError. Pickling
    goes through the same bytes and keeps the patterns as given; loaded
    from bytes alone, an automaton's patterns are its own spelling of them
    (bytes, lower case when folding case).
    """

    __slots__ = ()

    def __init__(self, patterns, ascii_case_insensitive=False, whole_words=False, match_kind="overlapping", *,
                 ignore_case=False):
        _refuse_rebuild(self)
        if patterns is None:
            raise TypeError("patterns must be an iterable of str or bytes, not None")
        if isinstance(patterns, (str, bytes, bytearray)):
            raise TypeError("patterns must be an iterable of str or bytes, not a single " + type(patterns).__name__ +
                            "; pass a list, such as [pattern]")
        super().__init__(patterns, ascii_case_insensitive, whole_words, match_kind, ignore_case)

    def finditer(self, text, chunk_bytes=1 << 20):
        """Yields every occurrence as a (start, id) pair, in find_all's order,
        walking about `chunk_bytes` of the text (characters, for a str
        beyond ASCII) at a time: memory stays
        bounded by one range's occurrences, however long the text. A range is
        at least 16 times max_depth long, so the walk before each stays small
        beside it. The text is checked here, with find_all's errors."""
        if isinstance(chunk_bytes, bool) or not isinstance(chunk_bytes, int):
            raise TypeError(f"chunk_bytes must be an int, not {type(chunk_bytes).__name__}")
        if chunk_bytes < 1:
            raise ValueError(f"chunk_bytes {chunk_bytes} must be at least 1")
        size = self._text_length(text)
        return self._ranges(text, size, max(chunk_bytes, 16 * self.max_depth))

    def _ranges(self, text, size, step):
        at, anchor = 0, (0, 0, -1)  # characters are counted on from the last range's end: linear in the text
        while True:
            end = min(size, at + step)
            starts, ids, at, anchor = self._find_range(text, at, end, 0, anchor)
            yield from zip(starts.tolist(), ids.tolist())
            if end == size:
                return

    def find_in_texts(self, texts, threads=0, *, ends=False):
        """Every occurrence in each text of `texts` (a list, tuple, NumPy array
        or pandas Series of str or bytes), each walked on its own: no
        occurrence runs from one text into the next. Returns NumPy arrays
        rows (int64, the text's position in `texts`), starts (int64, offsets
        in that text as find_arrays gives them: characters for a str beyond
        ASCII), with `ends` the ends (int64, one past the occurrence), and ids
        (int32); by row, then in find_arrays' order. A text that is None or
        NaN (a missing value) raises TypeError: fill them in first, as with
        series.fillna(''). The GIL is released and long columns use every
        core (threads as find_arrays takes it)."""
        return self._find_in_texts(self._column(texts), threads, ends=ends)


    # Rewriting.

    def replace(self, text, replacements, threads=0):
        """`text` with its leftmost-longest occurrences replaced (whatever
        match_kind the automaton was built with; whole_words and case
        folding as built), each replaced whole: a str for a str (offsets are
        characters, replacements str), bytes for bytes or any buffer
        (replacements bytes, or str taken as UTF-8). `replacements` is one
        str or bytes for every pattern, a sequence by id (None: that
        pattern's occurrences stay), or a mapping from pattern (as given) to
        replacement (a pattern not in it stays; a key that is no pattern
        raises ValueError). The empty pattern puts its replacement between
        characters, as re.sub does. The GIL is released, and a long text is
        walked on every core (threads as find_arrays takes it)."""
        return self._rewrite(text, self._by_id(replacements), None, threads)

    def mask(self, text, char="*", threads=0):
        """`text` with every character an occurrence covers (overlapping
        occurrences included) written as `char`, one character: the text
        keeps its length in characters (read as UTF-8, each byte of no valid
        sequence one character). A str for a str, bytes for the rest."""
        return self._rewrite(text, None, char, threads)

    def replace_in_texts(self, texts, replacements, threads=0):
        """replace() over each text of `texts` (a column, as find_in_texts
        takes it), each rewritten on its own: a list, or for a pandas Series
        a Series with its index and name. The rows are shared out over the
        threads with the GIL released."""
        column = self._column(texts)
        rows = self._rewrite_texts(column, self._by_id(replacements), None, threads)
        return _like(texts, rows)

    def mask_in_texts(self, texts, char="*", threads=0):
        """mask() over each text of `texts`, as replace_in_texts gives them."""
        return _like(texts, self._rewrite_texts(self._column(texts), None, char, threads))

    def replace_in_file(self, source, destination, replacements, threads=0, *, mask=None):
        """The file at `source` rewritten into a new file at `destination`
        (both str, bytes or os.PathLike; the destination made or emptied
        first), as replace() rewrites bytes (with `mask`, a character, as
        mask() does instead), read a window at a time: memory stays small
        whatever the file's size. The destination may not be the source.
        A failed read or write raises OSError naming the file."""
        source, destination = os.fspath(source), os.fspath(destination)
        with open(source, "rb") as f:
            if os.path.exists(destination) and os.path.samefile(source, destination):
                raise ValueError(f"the destination {os.fsdecode(destination)!r} is the source; write elsewhere, then rename")
            with open(destination, "wb") as out:
                try:
                    self._rewrite_file(f.fileno(), out.fileno(), None if mask is not None else self._by_id(replacements),
                                       mask, threads)
                except OSError as e:
                    raise _naming(e, source) from None

    def stream(self):
        """A MatchStream: bytes fed a chunk at a time, the occurrences found
        as they are settled."""
        return MatchStream(self)

    def rewriter(self, replacements=None, threads=0, *, mask=None):
        """A Rewriter: bytes fed a chunk at a time, rewritten as replace()
        (or with `mask`, a character, as mask()) rewrites them."""
        return Rewriter(self, replacements, threads, mask=mask)

    def _by_id(self, replacements):
        if isinstance(replacements, (str, bytes, bytearray, memoryview)):
            return replacements
        if isinstance(replacements, collections.abc.Mapping):
            patterns = self.patterns
            known = set(patterns)
            for key in replacements:
                if key not in known:
                    raise ValueError(f"the replacements name {key!r}, which is no pattern of this automaton")
            return [replacements.get(p) for p in patterns]
        if replacements is None or not isinstance(replacements, collections.abc.Iterable):
            raise TypeError("replacements must be str, bytes, a sequence by id or a mapping from pattern, not " +
                            type(replacements).__name__)
        return list(replacements)

    @staticmethod
    def _column(texts):
        """`texts` as the walks over a column take it; refuses a lone text."""
        if isinstance(texts, (str, bytes, bytearray)):
            raise TypeError("texts must be a list, tuple, NumPy array or pandas Series of str or bytes, not a single " +
                            type(texts).__name__ + "; pass a list, such as [text], or use find_arrays")
        to_numpy = getattr(texts, "to_numpy", None)
        if to_numpy is not None and not isinstance(texts, numpy.ndarray):  # a pandas Series or Index
            texts = to_numpy(dtype=object)
        if isinstance(texts, numpy.ndarray) and texts.ndim != 1:
            raise ValueError(f"texts is a NumPy array of {texts.ndim} dimensions; it must have 1")
        return texts

    def find_in_file(self, path, start=0, end=None, threads=0, *, ends=False, decompress=False):
        """find_arrays over the bytes of the file at `path` (a str, bytes or
        os.PathLike), from byte `start` to `end` (None: its end): two NumPy
        arrays, starts (int64, offsets in the file) and ids (int32), with
        `ends` three, as find_arrays gives them (threads too). The file is
        read as raw bytes, 256 KiB at a time (or 16 times max_depth if that is
        more) into buffers used again, so memory is a piece a thread and the
        occurrences; a byte no pattern holds ends every match in progress. A
        file whose size says nothing of what it holds (a pipe, a FIFO, any
        file of /proc or /sys) is read to its end, from start 0 only.

        With `decompress`, a file that starts as a gzip, xz, zstd or bzip2
        file does is read decompressed, whatever its name, on one thread:
        the offsets are those of the decompressed bytes, and the whole file
        is read (start and end stay 0 and None). Any other file is read as
        it is. Data that is corrupt or ends early raises OSError, once the
        occurrences before it are found."""
        path = os.fspath(path)  # a str, bytes or os.PathLike; TypeError for anything else
        with open(path, "rb") as f:
            try:
                return self._find_in_file(f.fileno(), start, end, threads, ends, decompress)
            except OSError as e:
                raise _naming(e, path) from None

    def count_per_pattern_in_texts(self, texts, threads=0):
        """How often each pattern occurs in all of `texts` (a column, as
        find_in_texts takes it, each text walked on its own): an int64 NumPy
        array by id, counted without keeping any occurrence."""
        return self._count_per_pattern_in_texts(self._column(texts), threads)

    def count_per_pattern_in_file(self, path, start=0, end=None, threads=0, *, decompress=False):
        """How often each pattern occurs in the bytes of the file at `path`
        (read as find_in_file reads it, `decompress` too): an int64 NumPy
        array by id."""
        path = os.fspath(path)
        with open(path, "rb") as f:
            try:
                return self._count_per_pattern_in_file(f.fileno(), start, end, threads, decompress)
            except OSError as e:
                raise _naming(e, path) from None

    def __setstate__(self, data):
        _refuse_rebuild(self)
        super().__setstate__(data)

    @classmethod
    def from_bytes(cls, data):
        """The automaton that to_bytes saved in `data` (bytes, read in place; or any buffer, copied).

        Everything is checked before use: damaged or foreign data raises ValueError."""
        if isinstance(data, str):
            raise TypeError("data must be bytes or an object with the buffer protocol, not str")
        if not isinstance(data, bytes):
            data = memoryview(data).tobytes()  # a copy: the buffer could change under the automaton
        automaton = cls.__new__(cls)
        _acmatch.Automaton.__setstate__(automaton, data)
        return automaton


class _Fed:
    """What MatchStream and Rewriter share: a compiled object fed chunks."""

    def feed(self, chunk):
        return self._feed.feed(chunk)

    def close(self):
        return self._feed.close()

    def over(self, source, chunk_bytes=1 << 16):
        for chunk in _chunks(source, chunk_bytes):
            yield from self._each(self._feed.feed(chunk))
        yield from self._each(self._feed.close())


class MatchStream(_Fed):
    """The occurrences of bytes that come a chunk at a time (a socket, a
    decompressor, pages from a generator), without holding them whole.

    feed(chunk) returns the occurrences that no later byte can change, as
    (start, id) pairs, offsets from the stream's first byte; close() the
    rest. Together they are find_all's answer for the chunks joined, in its
    order, with whole words and case folding exact across the chunks'
    edges; leftmost-longest, an occurrence waits until no longer one can
    start before it ends. over(source) does it for a file object (read in
    `chunk_bytes` at a time) or an iterable of chunks, yielding each
    occurrence. The GIL is released while each chunk is walked."""

    def __init__(self, automaton):
        self._feed = _acmatch._MatchStream(automaton)

    @staticmethod
    def _each(found):
        return found  # a list of (start, id) pairs


class Rewriter(_Fed):
    """Bytes that come a chunk at a time, rewritten as they come.

    feed(chunk) returns the rewritten bytes that no later byte can change,
    close() the rest: joined, they are replace()'s (or mask()'s) answer for
    the chunks joined. over(source) does it for a file object or an
    iterable of chunks, yielding the rewritten bytes."""

    def __init__(self, automaton, replacements=None, threads=0, *, mask=None):
        by_id = None if mask is not None else automaton._by_id(replacements)
        self._feed = _acmatch._Rewriter(automaton, by_id, mask, threads)

    @staticmethod
    def _each(rewritten):
        return (rewritten,)  # one run of bytes


def _chunks(source, chunk_bytes):
    """The chunks of a file object (read `chunk_bytes` at a time) or of an iterable of chunks."""
    read = getattr(source, "read", None)
    if read is None:
        yield from source
        return
    while True:
        chunk = read(chunk_bytes)
        if not chunk:
            return
        yield chunk


def _like(texts, rows):
    """`rows`, a list, as a pandas Series with `texts`' index and name when `texts` is one."""
    if type(texts).__name__ == "Series" and hasattr(texts, "index"):
        return type(texts)(rows, index=texts.index, name=texts.name, dtype=object)
    return rows


def _naming(error, path):
    """`error`, a read of the file at `path` that failed, naming the file."""
    if error.errno is None:  # it shrank
        return OSError(f"{os.fsdecode(path)}: {error}")
    return type(error)(error.errno, error.strerror, path)


def _refuse_rebuild(automaton):
    # A built automaton stays as it was built: the C++ object behind it is
    # made once, so a second __init__ or __setstate__ could only be ignored.
    if _acmatch._is_built(automaton):
        raise TypeError("this Automaton is already built; make a new one with Automaton(patterns)")
