"""Aho-Corasick matching of many patterns over the letters a-z at once.

    >>> import acmatch
    >>> acmatch.Automaton(['he', 'she', 'his', 'hers']).find_all('ushers')
    [(1, 1), (2, 0), (2, 3)]
"""
import os

from . import _acmatch

__all__ = ["Automaton", "__version__"]

__version__ = _acmatch.__version__


class Automaton(_acmatch.Automaton):
    """The automaton of a list of patterns; ids are their positions in it, duplicates kept.

    Automaton(patterns, direct=True, ascii_case_insensitive=False) builds the
    automaton of `patterns`, an iterable of str or bytes holding only the
    letters a-z (with ascii_case_insensitive, also A-Z, taken as a-z; the
    text's bytes A-Z then match as a-z, offsets unchanged). It raises
    ValueError naming the pattern's index, the byte and its offset for any
    other byte, TypeError for an item that is neither str nor bytes (or for
    a lone str or bytes in place of the list), and MemoryError when memory
    runs out. It is built straight from the sorted patterns, in about 24
    bytes per state; direct=False builds it through a trie of 248-byte nodes
    instead, as the program does (the same automaton, for comparison).

    find_all(text, start=0, end=None) gives every occurrence as a list of
    (start, id) tuples, ordered by end, then longer patterns first, then
    ascending id; count(text, start=0, end=None) their number; and
    find_arrays(text, start=0, end=None) the same as two NumPy arrays, starts
    (int64) and ids (int32), made without a Python object per occurrence.
    With start and end, they give the occurrences that end inside
    text[start:end] (those at 0 too when start is 0), found by walking from
    max_depth bytes before start: an occurrence begun before start counts,
    and cutting a text into ranges puts each occurrence in exactly one.
    `text` is an ASCII str, bytes, bytearray or any contiguous buffer, read
    without a copy; bytes outside a-z end every match in progress. The walks
    release the GIL and use every core for long texts (threads=N: at most
    N threads; 0, the default, every core the process may use). finditer(text) yields
    the same (start, id) pairs a range at a time, in bounded memory, and
    find_in_file(path, start=0, end=None) gives find_arrays' two arrays for a
    file's bytes, read a piece at a time.

    to_bytes() saves it (a format version, the byte order, the arrays and a
    checksum) and Automaton.from_bytes(data) loads it back, checking
    everything first: damaged or foreign data raises ValueError. Pickling
    goes through the same bytes.
    """

    __slots__ = ()

    def __init__(self, patterns, direct=True, ascii_case_insensitive=False):
        _refuse_rebuild(self)
        if patterns is None:
            raise TypeError("patterns must be an iterable of str or bytes, not None")
        if isinstance(patterns, (str, bytes, bytearray)):
            raise TypeError("patterns must be an iterable of str or bytes, not a single " + type(patterns).__name__ +
                            "; pass a list, such as [pattern]")
        super().__init__(patterns, direct, ascii_case_insensitive)

    def finditer(self, text, chunk_bytes=1 << 20):
        """Yields every occurrence as a (start, id) pair, in find_all's order,
        walking `chunk_bytes` of the text at a time: memory stays bounded by
        one range's occurrences, however long the text."""
        if chunk_bytes < 1:
            raise ValueError(f"chunk_bytes {chunk_bytes} must be at least 1")
        size = len(memoryview(text).cast("B")) if not isinstance(text, str) else len(text)
        at = 0
        while True:
            end = min(size, at + chunk_bytes)
            starts, ids = self.find_arrays(text, at, end)
            yield from zip(starts.tolist(), ids.tolist())
            if end == size:
                return
            at = end

    def find_in_file(self, path, start=0, end=None, piece_bytes=64 << 20, threads=0):
        """find_arrays over the bytes of the file at `path` (from byte `start`
        to `end`, None meaning its end): two NumPy arrays, starts (int64,
        offsets in the file) and ids (int32). The file is read as raw bytes,
        `piece_bytes` at a time with max_depth bytes of lead-in each, so any
        byte outside a-z (space, line break, punctuation) ends every match in
        progress; memory is a piece and the occurrences."""
        import numpy

        with open(path, "rb") as f:
            size = os.fstat(f.fileno()).st_size
            stop = size if end is None else end
            if not 0 <= start <= size:
                raise ValueError(f"start {start} is outside the file, which has {size} bytes; "
                                 f"it must be from 0 to {size}")
            if not start <= stop <= size:
                raise ValueError(f"end {stop} is outside the file or before start {start}; "
                                 f"it must be from {start} to {size}")
            if start == stop and size > 0:  # an empty range of a file that is not empty holds nothing
                return numpy.empty(0, numpy.int64), numpy.empty(0, numpy.int32)
            starts, ids = [], []
            at = start
            while True:
                piece_end = min(stop, at + piece_bytes)
                base = max(0, at - self.max_depth)
                f.seek(base)
                data = f.read(piece_end - base)
                if len(data) != piece_end - base:
                    raise OSError(f"{path} shrank while it was being read")
                s, i = self.find_arrays(data, at - base, piece_end - base, threads=threads)
                s += base  # offsets in the file; the arrays are fresh, so in place
                starts.append(s)
                ids.append(i)
                if piece_end == stop:
                    break
                at = piece_end
        if len(starts) == 1:  # one piece (a block of a file, say): nothing to join
            return starts[0], ids[0]
        return numpy.concatenate(starts), numpy.concatenate(ids)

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


def _refuse_rebuild(automaton):
    # A built automaton stays as it was built: the C++ object behind it is
    # made once, so a second __init__ or __setstate__ could only be ignored.
    if automaton._built:
        raise TypeError("this Automaton is already built; make a new one with Automaton(patterns)")
