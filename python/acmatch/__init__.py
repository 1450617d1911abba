"""Aho-Corasick matching of many patterns over the letters a-z at once.

    >>> import acmatch
    >>> acmatch.Automaton(['he', 'she', 'his', 'hers']).find_all('ushers')
    [(1, 1), (2, 0), (2, 3)]
"""
from . import _acmatch

__all__ = ["Automaton", "__version__"]

__version__ = _acmatch.__version__


class Automaton(_acmatch.Automaton):
    """The automaton of a list of patterns; ids are their positions in it, duplicates kept.

    Automaton(patterns, direct=True) builds the automaton of `patterns`, an
    iterable of str or bytes holding only the letters a-z. It raises
    ValueError naming the pattern's index, the byte and its offset for any
    other byte, TypeError for an item that is neither str nor bytes (or for
    a lone str or bytes in place of the list), and MemoryError when memory
    runs out. It is built straight from the sorted patterns, in about 24
    bytes per state; direct=False builds it through a trie of 248-byte nodes
    instead, as the program does (the same automaton, for comparison).

    find_all(text) gives every occurrence as a list of (start, id) tuples,
    ordered by end, then longer patterns first, then ascending id; count(text)
    their number. `text` is an ASCII str, bytes, bytearray or any contiguous
    buffer, read without a copy; bytes outside a-z end every match in
    progress. The walks release the GIL and use every core for long texts.

    to_bytes() saves it (a format version, the byte order, the arrays and a
    checksum) and Automaton.from_bytes(data) loads it back, checking
    everything first: damaged or foreign data raises ValueError. Pickling
    goes through the same bytes.
    """

    __slots__ = ()

    def __init__(self, patterns, direct=True):
        _refuse_rebuild(self)
        if patterns is None:
            raise TypeError("patterns must be an iterable of str or bytes, not None")
        if isinstance(patterns, (str, bytes, bytearray)):
            raise TypeError("patterns must be an iterable of str or bytes, not a single " + type(patterns).__name__ +
                            "; pass a list, such as [pattern]")
        super().__init__(patterns, direct)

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
