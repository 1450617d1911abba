# Types of the acmatch package (the compiled part and its Python class).
import os
from collections.abc import Iterable, Iterator
from typing import Literal, Optional, Union

import numpy
import numpy.typing

__version__: str

# A text: a str of any characters (walked as its UTF-8 bytes; offsets, start
# and end in characters, as slicing takes them), or bytes-like (any
# contiguous buffer is read in place; offsets in bytes). A pattern: str (its
# UTF-8 bytes) or bytes, of any bytes.
_MatchKind = Literal["overlapping", "leftmost_longest"]
_Text = Union[str, bytes, bytearray, memoryview]
_Pattern = Union[str, bytes]
_Arrays = tuple[numpy.typing.NDArray[numpy.int64], numpy.typing.NDArray[numpy.int32]]
# With ends=True: starts, ends, ids.
_ArraysWithEnds = tuple[numpy.typing.NDArray[numpy.int64], numpy.typing.NDArray[numpy.int64],
                        numpy.typing.NDArray[numpy.int32]]
# A column of texts: a list, tuple, NumPy array or pandas Series of them.
_Texts = Union[list[_Text], tuple[_Text, ...], numpy.typing.NDArray[numpy.object_], Iterable[_Text]]

class Automaton:
    def __init__(self, patterns: Iterable[_Pattern], ascii_case_insensitive: bool = False, whole_words: bool = False,
                 match_kind: _MatchKind = "overlapping") -> None: ...
    @property
    def max_depth(self) -> int: ...
    @property
    def ascii_case_insensitive(self) -> bool: ...
    @property
    def whole_words(self) -> bool: ...
    @property
    def match_kind(self) -> _MatchKind: ...
    @property
    def pattern_lengths(self) -> numpy.typing.NDArray[numpy.int32]: ...  # in bytes
    @property
    def patterns(self) -> tuple[_Pattern, ...]: ...  # as given (loaded from bytes: as bytes)
    def find_all(self, text: _Text, start: int = 0, end: Optional[int] = None, threads: int = 0) -> list[tuple[int, int]]: ...
    def count(self, text: _Text, start: int = 0, end: Optional[int] = None, threads: int = 0) -> int: ...
    def find_arrays(self, text: _Text, start: int = 0, end: Optional[int] = None, threads: int = 0, *,
                    ends: bool = False) -> Union[_Arrays, _ArraysWithEnds]: ...
    # rows, starts, (ends,) ids
    def find_in_texts(self, texts: _Texts, threads: int = 0, *,
                      ends: bool = False) -> tuple[numpy.typing.NDArray[numpy.int64], ...]: ...
    def finditer(self, text: _Text, chunk_bytes: int = ...) -> Iterator[tuple[int, int]]: ...
    def find_in_file(self, path: Union[str, bytes, os.PathLike[str], os.PathLike[bytes]], start: int = 0, end: Optional[int] = None,
                     threads: int = 0, *, ends: bool = False) -> Union[_Arrays, _ArraysWithEnds]: ...
    def to_bytes(self) -> bytes: ...
    @classmethod
    def from_bytes(cls, data: Union[bytes, bytearray, memoryview]) -> Automaton: ...
    def __len__(self) -> int: ...
    def __getstate__(self) -> bytes: ...
    def __setstate__(self, data: bytes) -> None: ...
