"""The command line, python3 -m acmatch.dask: the program's file-mode lines
for a list of files, on threads of this process or on a Dask cluster,
written to standard output or, with --output-dir, by the tasks into files
of a directory."""
import argparse
import os
import stat
import sys

from .. import Automaton, _acmatch
from . import _lines, _plan


def _progress_line(done, total):
    sys.stderr.write(f"\racmatch: {done} of {total} batches ({100 * done // total}%)")
    if done == total:
        sys.stderr.write("\n")
    sys.stderr.flush()


def _say(message):
    sys.stderr.write(f"acmatch: {message}\n")
    sys.stderr.flush()


def _source(kind):
    """An argument of -f or -e, kept as (kind, bytes) in the order given."""
    return lambda value: (kind, os.fsencode(value))


def _read_patterns(sources):
    """The patterns of -f and -e in the order given, by the program's rules;
    OSError names a patterns file that cannot be read."""
    patterns = []
    for kind, value in sources:
        if kind == "pattern":
            patterns += _acmatch._pattern_argument(value)
            continue
        try:
            with open(value, "rb") as f:
                patterns += _acmatch._pattern_lines(f.read())
        except OSError as e:
            raise OSError(f"patterns file {os.fsdecode(value)}: {_lines.reason(e)}") from None
    return patterns


def _is_the_output(path, output):
    """Whether the file at `path` is `output` (os.stat of standard output,
    a regular file): reading it would read the lines written."""
    try:
        info = os.stat(path)
    except OSError:
        return False  # reported when its turn comes
    return stat.S_ISREG(info.st_mode) and (info.st_dev, info.st_ino) == (output.st_dev, output.st_ino)


def _empty_directory(path):
    """Whether `path` is an empty directory or names none yet; says why not."""
    try:
        if next(os.scandir(path), None) is None:
            return True
        _say(f"--output-dir {path}: the directory is not empty")
    except FileNotFoundError:
        return True
    except OSError as e:
        _say(f"--output-dir {path}: {_lines.reason(e)}")
    return False


def _parser():
    parser = argparse.ArgumentParser(
        prog="python3 -m acmatch.dask",
        description="Writes FILE:START:PATTERN for every occurrence of every pattern in the files, in order, "
                    "as acmatch -f does (FILE left out for a single file); the options both take mean what the "
                    "program's mean (with --leftmost-longest each file is one block, with -z one task). "
                    "Exit status: 0 when something was found, 1 when nothing was, 2 on an error.")
    # The options the program has too come from its table, with its letters, names and help.
    table = {name: (letter, value, help_line) for letter, name, value, help_line in _acmatch._option_table()}

    def shared(name, *more_names, **kwargs):
        letter, value, help_line = table[name]
        flags = ([f"-{letter}"] if letter else []) + [f"--{name}"] + [f"--{n}" for n in more_names]
        if value:
            kwargs.setdefault("metavar", value)
        parser.add_argument(*flags, help=help_line, **kwargs)

    shared("file", "patterns", dest="patterns", action="append", type=_source("file"))
    shared("regexp", dest="patterns", action="append", type=_source("pattern"))
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a Dask scheduler to run on (default: threads of this process, one per core)")
    shared("ignore-case", action="store_true")
    parser.add_argument("--ascii-case-insensitive", action="store_true", help="A-Z match as a-z, and no other letter")
    shared("word-regexp", "whole-words", dest="whole_words", action="store_true")
    shared("leftmost-longest", action="store_true")
    shared("ids", action="store_true")
    shared("decompress", action="store_true")
    shared("text", action="store_true")
    shared("null", action="store_true")
    parser.add_argument("--output-dir", metavar="DIR",
                        help="write the lines into files of DIR (made if missing, empty if there), each task's "
                             "where it runs, named so that `cat DIR/part-*` gives them in order; "
                             "nothing on standard output")
    parser.add_argument("--block-bytes", type=int, default=_plan.LINES_BLOCK_BYTES, metavar="N",
                        help="bytes of text a task walks at most (default: %(default)s); "
                             "a big file is cut into blocks this long, small files share one")
    parser.add_argument("--files-from", metavar="LIST",
                        help="read the names of the files from LIST too, one a line ('-': standard input), "
                             "after those given as arguments")
    parser.add_argument("texts", nargs="*", metavar="TEXT")
    return parser


def _texts(args):
    """The files named, then those --files-from lists, one a line; OSError
    when the list cannot be read."""
    texts = [os.fsencode(t) for t in args.texts]
    if args.files_from is not None:
        if args.files_from == "-":
            listed = sys.stdin.buffer.read()
        else:
            with open(args.files_from, "rb") as f:
                listed = f.read()
        texts += [line.removesuffix(b"\r") for line in listed.split(b"\n") if line.removesuffix(b"\r")]
    return texts


def _automaton(args):
    """The automaton of -f and -e with the options asked for."""
    return Automaton(_read_patterns(args.patterns), ascii_case_insensitive=args.ascii_case_insensitive,
                     whole_words=args.whole_words, ignore_case=args.ignore_case,
                     match_kind="leftmost_longest" if args.leftmost_longest else "overlapping")


def main(argv=None):
    parser = _parser()
    args = parser.parse_args(argv)
    if args.block_bytes < 1:
        _say(f"--block-bytes {args.block_bytes} must be at least 1")
        return 2
    try:
        texts = _texts(args)
    except OSError as e:
        _say(f"{args.files_from}: {_lines.reason(e)}")
        return 2
    if not texts:
        parser.error("no files: name them, or list them with --files-from")
    if not args.patterns:
        parser.error("no patterns: give -f FILE or -e PATTERN")
    try:
        automaton = _automaton(args)
    except (OSError, ValueError) as e:  # a patterns file that cannot be read, a pattern refused
        _say(str(e))
        return 2
    failed, binary = [], []

    def on_error(path, reason):
        failed.append(path)
        _say(f"{os.fsdecode(path)}: {reason}")

    def on_binary(path):
        binary.append(path)
        _say(f"{os.fsdecode(_lines.line_prefix(path)[:-1])}: binary file matches")  # the name as the program shows it

    names = len(texts) > 1  # as the program: by the files named, read or not
    if args.output_dir is None:
        # A file that standard output writes to is not read, as the program
        # refuses it: its own lines would be read back without end.
        output = os.fstat(sys.stdout.fileno())
        if stat.S_ISREG(output.st_mode):
            for path in [t for t in texts if _is_the_output(t, output)]:
                on_error(path, "input file is also the output")
            texts = [t for t in texts if not _is_the_output(t, output)]
    elif not _empty_directory(args.output_dir):
        return 2

    client = None
    if args.scheduler:
        import distributed

        try:
            client = distributed.Client(args.scheduler, timeout=10)
        except (OSError, ValueError, TypeError) as e:  # unreachable, or no address
            _say(f"cannot reach the scheduler at {args.scheduler}: {_lines.reason(e) if isinstance(e, OSError) else e}")
            return 2
    progress = _progress_line if sys.stderr.isatty() else None
    options = dict(progress=progress, null=args.null, on_error=on_error, names=names, with_patterns=not args.ids,
                   decompress=args.decompress, on_binary=None if args.text else on_binary)
    try:
        if args.output_dir is None:
            written = _lines.write_lines(automaton, texts, sys.stdout.buffer, client, args.block_bytes, **options)
        else:
            _, written = _lines.write_line_files(automaton, texts, args.output_dir, client, args.block_bytes, **options)
    except BrokenPipeError:
        # The reader stopped early (| head): end quietly, as filters do.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 141
    except OSError as e:
        if args.output_dir is None:
            _say(f"cannot write to standard output: {_lines.reason(e)}")
        else:
            _say(f"cannot write into {args.output_dir}: {_lines.reason(e)}")
        return 2
    except KeyboardInterrupt:
        return 130
    finally:
        if client is not None:
            client.close()
    if failed:
        return 2
    return 0 if written > 0 or binary else 1
