#!/usr/bin/env python3
"""Real dictionaries over real text: the file mode across dictionary sizes.

    cmake --workflow --preset bench
    /usr/bin/python3 bench/dictionary_sweep.py [--runs 3] [--mb 200] [--baseline OTHER_ACMATCH]

Makes (once, in build/bench-data/sweep/) a text of --mb MB from the
machine's manual pages and docs as they stand (gzipped pages unpacked;
capitals, punctuation and UTF-8 kept), and dictionaries of Debian's
wamerican-large entries as they stand (capitals, apostrophes, accents):
100, 500, 2,000, 10,000 and 50,000 of those of 5 bytes or more, and as many
of those of 8 or more, each a fixed random sample.

For each dictionary, `acmatch -f DICT TEXT` overlapping, --leftmost-longest,
-i and -w, each on one core (taskset -c 0) and on every core, output to a
file. With --baseline (another build of acmatch, say the one before a
change) the two run in turn, A B A B, their lines compared byte for byte,
and the ratio is taken run by run. Beside them, as yardsticks on the same
text, `wc -l` and `LC_ALL=C grep -F -c -f DICT`. Prints a Markdown table of
medians (seconds) for docs/performance.md.
"""
import argparse
import filecmp
import os
import random
import statistics
import subprocess
import sys
import time

from docs_text import gather_text  # bench/ is the script's own folder

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORDS = "/usr/share/dict/american-english-large"
SIZES = (100, 500, 2_000, 10_000, 50_000)
MODES = {"overlapping": [], "leftmost-longest": ["--leftmost-longest"], "-i": ["-i"], "-w": ["-w"]}


def prepared(folder, mb):
    os.makedirs(folder, exist_ok=True)
    text = os.path.join(folder, f"docs-{mb}.txt")
    if not os.path.exists(text):
        with open(text + ".tmp", "wb") as f:
            f.write(gather_text(mb * 1_000_000))
        os.replace(text + ".tmp", text)
    if not os.path.exists(WORDS):
        sys.exit(f"{WORDS} is missing: apt-get install wamerican-large")
    with open(WORDS, "rb") as f:
        entries = [w for w in f.read().split(b"\n") if w]
    dictionaries = {}
    for shortest in (5, 8):
        pool = [w for w in entries if len(w) >= shortest]
        for size in SIZES:
            path = os.path.join(folder, f"words-{shortest}-{size}.txt")
            if not os.path.exists(path):
                with open(path, "wb") as f:
                    f.write(b"\n".join(random.Random(size * 10 + shortest).sample(pool, size)) + b"\n")
            dictionaries[(shortest, size)] = path
    return text, dictionaries


def timed(argv, out):
    with open(out, "wb") as sink:
        start = time.perf_counter()
        status = subprocess.run(argv, stdout=sink, stdin=subprocess.DEVNULL).returncode
        took = time.perf_counter() - start
    if status not in (0, 1):
        sys.exit(f"{' '.join(argv)} failed: status {status}")
    return took


def median_of(runs, argv, out):
    return statistics.median(timed(argv, out) for _ in range(runs))


def against(runs, argv, other, out_a, out_b, row):
    """argv and other in turn, A B A B; their outputs must be the same.
    Returns the medians of each and of the ratio taken run by run."""
    a_runs, b_runs, ratios = [], [], []
    for _ in range(runs):
        a_runs.append(timed(argv, out_a))
        b_runs.append(timed(other, out_b))
        ratios.append(a_runs[-1] / b_runs[-1])
    if not filecmp.cmp(out_a, out_b, shallow=False):
        sys.exit(f"{row} the lines differ from the baseline's")
    return statistics.median(a_runs), statistics.median(b_runs), statistics.median(ratios)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--mb", type=int, default=200)
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "bench", "app", "acmatch"))
    parser.add_argument("--baseline", help="another acmatch to time in turn with --program")
    parser.add_argument("--sizes", default=",".join(map(str, SIZES)))
    parser.add_argument("--modes", default=",".join(MODES))
    parser.add_argument("--shortest", default="5,8", help="dictionaries of entries at least this long")
    args = parser.parse_args()
    folder = os.path.join(ROOT, "build", "bench-data", "sweep")
    text, dictionaries = prepared(folder, args.mb)
    out_a, out_b = os.path.join(folder, "a.out"), os.path.join(folder, "b.out")
    mb = os.path.getsize(text) / 1e6

    wc = median_of(args.runs, ["wc", "-l", text], out_a)
    print(f"text: {mb:.0f} MB of manual pages and docs; wc -l {wc:.3f} s; medians of {args.runs} runs, seconds\n")
    head = "| entries | dictionary | walk | cores | acmatch |"
    rule = "|---|---|---|---|---|"
    if args.baseline:
        head += " baseline | ratio |"
        rule += "---|---|"
    print(head + " × wc -l | grep -F -c |")
    print(rule + "---|---|")
    sizes = [int(s) for s in args.sizes.split(",")]
    for shortest in (int(s) for s in args.shortest.split(",")):
        for size in sizes:
            words = dictionaries[(shortest, size)]
            grep = median_of(args.runs, ["env", "LC_ALL=C", "grep", "-F", "-c", "-f", words, text], out_a)
            for mode in args.modes.split(","):
                for cores, pin in (("one", ["taskset", "-c", "0"]), ("every", [])):
                    argv = pin + [args.program, "-f", words] + MODES[mode] + [text]
                    row = f"| {size:,} | {shortest}+ bytes | {mode} | {cores} |"
                    if args.baseline:
                        other = pin + [args.baseline, "-f", words] + MODES[mode] + [text]
                        a, b, ratio = against(args.runs, argv, other, out_a, out_b, row)
                        row += f" {a:.3f} | {b:.3f} | {ratio:.2f} |"
                    else:
                        a = median_of(args.runs, argv, out_a)
                        row += f" {a:.3f} |"
                    print(f"{row} {a / wc:.1f} | {grep:.3f} |", flush=True)


if __name__ == "__main__":
    main()
