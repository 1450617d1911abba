#!/usr/bin/env python3
"""grep's line modes against grep -F, and the program on every core against one.

    /usr/bin/python3 bench/line_modes_bench.py TEXT WORDS [--program build/release/app/acmatch] [--runs 5]

For each mode (--lines -c, -l, -v -c, --lines, -n, --lines -n, -x), runs
acmatch on one core (-j1), grep -F with the same flags (--lines dropped),
and acmatch on every core, in turn, output to a file; prints the medians
and checks that acmatch's output is grep's, byte for byte (a text holding
NUL bytes is binary to grep, which then ends lines at NUL too: take them
out first, as docs/performance.md did with `tr -d '\\000'`).
"""
import argparse
import filecmp
import os
import statistics
import subprocess
import sys
import tempfile
import time

MODES = ["--lines -c", "-l", "-v -c", "--lines", "-n --lines", "-x", "-v"]


def timed(argv, out):
    with open(out, "wb") as sink:
        start = time.perf_counter()
        status = subprocess.run(argv, stdout=sink, stderr=subprocess.DEVNULL,
                                env=dict(os.environ, LC_ALL="C.UTF-8")).returncode
        seconds = time.perf_counter() - start
    if status not in (0, 1):
        sys.exit(f"{' '.join(argv[:4])} failed: status {status}")
    return seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("text")
    parser.add_argument("words")
    parser.add_argument("--program", default=os.path.join(os.path.dirname(__file__), "..", "build", "release", "app", "acmatch"))
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    work = tempfile.mkdtemp()
    print(f"{'mode':<14}{'acmatch -j1':>12}{'grep -F':>10}{'ratio':>8}{'every core':>12}  same as grep")
    for mode in MODES:
        flags = mode.split()
        ours = [args.program, *flags, "-f", args.words, args.text]
        grep = ["grep", "-F", *[f for f in flags if f != "--lines"], "-f", args.words, args.text]
        one, theirs, every = [], [], []
        for _ in range(args.runs):
            one.append(timed([ours[0], "-j1", *ours[1:]], os.path.join(work, "one")))
            theirs.append(timed(grep, os.path.join(work, "grep")))
            every.append(timed(ours, os.path.join(work, "every")))
        same = filecmp.cmp(os.path.join(work, "one"), os.path.join(work, "grep"), shallow=False) and \
            filecmp.cmp(os.path.join(work, "every"), os.path.join(work, "grep"), shallow=False)
        a, g, e = (statistics.median(x) for x in (one, theirs, every))
        print(f"{mode:<14}{a:>11.3f}s{g:>9.3f}s{a / g:>8.2f}{e:>11.3f}s  {'yes' if same else 'NO'}")


if __name__ == "__main__":
    main()
