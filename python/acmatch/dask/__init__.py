"""Matching a corpus of files on every core, or on a Dask cluster, with the
program's exact answers.

    import acmatch.dask
    df = acmatch.dask.find_all(["he", "she", "his", "hers"], ["a.txt", "b.txt"])
    df.compute()        # columns path, start, end, id (and pattern=True: pattern)

    python3 -m acmatch.dask -f words.txt [-e PATTERN]... [--scheduler ADDRESS] [--output-dir DIR] [-i] [-w]
                        [--leftmost-longest] [--ids] [-z] [-Z] TEXT... > out

The files are cut into byte ranges (blocks), and consecutive blocks share a
task (a batch), sized for the threads of the run: a few tasks a thread,
none too small for the scheduler's cost or bigger than `block_bytes`
(_plan). A block's occurrences are those that end inside it, found by
walking from the root max_depth bytes before it
(acmatch.Automaton.find_in_file), so an occurrence that crosses a block's
edge belongs to exactly the block it ends in and the blocks, put end to end,
give the whole file's answer. A file whose size cannot be known ahead (a
FIFO, a /proc file that says it holds 0 bytes) is one block, read to its end.

A task carries only its batch (paths and offsets) and references: to the
automaton, which goes to the cluster once a client as its saved bytes
(_cluster), and, for the DataFrame, to the path column's categories, made
once (_frames). Each worker process loads the automaton in place once and
keeps the last few it used. The modules: _plan (blocks and batches),
_cluster (the automaton on the workers, the threads of a run), _frames and
_gather (graphs, columns, the join in the client), _files (find_all,
count_per_pattern), _column (a frame's column of texts), _lines (the
ordered lines, to a stream or into a directory), _command (the command
line).
"""
from ._column import find_in_column, replace_in_column
from ._command import main
from ._files import count_per_pattern, find_all
from ._frames import pattern_categories
from ._lines import line_prefix, write_line_files, write_lines
from ._plan import BATCH_FILES, DEFAULT_BLOCK_BYTES, LINE_BYTES, LINES_BLOCK_BYTES, plan

__all__ = ["find_all", "find_in_column", "replace_in_column", "count_per_pattern", "write_lines", "write_line_files",
           "main"]
