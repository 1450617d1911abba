#!/usr/bin/env python3
"""The file mode from one pattern to ten thousand, per core, where the prefilter decides.

    cmake --workflow --preset bench
    /usr/bin/python3 bench/prefilter_sweep.py [--runs 5] [--baseline OTHER_ACMATCH] [--cores 1,2,4,all]

Two texts of 100 MB, made once in build/bench-data/prefilter/:
  - docs: the machine's manual pages and docs as they stand (docs_text.py);
  - letters: words of a-z without spaces, the stdin form's kind of text
    (bench/gen's "few" text).
Dictionaries: for docs, 1 to 10,000 of Debian's wamerican-large entries of
4 bytes or more as they stand, and 2,000 of 8 or more; for letters, 1 to
10,000 of the text's own vocabulary words of 5 letters or more (gen picks
them). Each a fixed sample.

Each row is `acmatch -f DICT TEXT` with its output to a file, on one core
(taskset -c 0), 2, 4 and every core, medians of --runs. With --baseline
(another build, say the one before a change) the two run in turn, A B A B,
their output compared byte for byte, and the ratio is taken run by run.
Beside them the same text's `wc -l` and `LC_ALL=C grep -F -c -f DICT` on
one core. Prints a Markdown table for docs/performance.md.
"""
import argparse
import os
import random
import shutil
import subprocess
import sys

from dictionary_sweep import against, median_of  # bench/ is the script's own folder
from docs_text import gather_text

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORDS = "/usr/share/dict/american-english-large"
SIZES = (1, 10, 30, 100, 300, 1_000, 3_000, 10_000)
TEXT_BYTES = 100_000_000


def docs_set(folder):
    text = os.path.join(folder, "docs.txt")
    if not os.path.exists(text):
        with open(text + ".tmp", "wb") as f:
            f.write(gather_text(TEXT_BYTES))
        os.replace(text + ".tmp", text)
    if not os.path.exists(WORDS):
        sys.exit(f"{WORDS} is missing: apt-get install wamerican-large")
    with open(WORDS, "rb") as f:
        entries = [w for w in f.read().split(b"\n") if w]
    dictionaries = []
    for shortest, size in [(4, s) for s in SIZES] + [(8, 2_000)]:
        path = os.path.join(folder, f"docs-{shortest}-{size}.txt")
        if not os.path.exists(path):
            pool = [w for w in entries if len(w) >= shortest]
            with open(path, "wb") as f:
                f.write(b"\n".join(random.Random(size * 10 + shortest).sample(pool, size)) + b"\n")
        dictionaries.append((f"{shortest}+ bytes", size, path))
    return text, dictionaries


def letters_set(folder, gen):
    text = os.path.join(folder, "letters.txt")
    dictionaries = []
    for size in SIZES:
        path = os.path.join(folder, f"letters-{size}.txt")
        if not os.path.exists(path) or not os.path.exists(text):
            work = os.path.join(folder, "gen")
            os.makedirs(work, exist_ok=True)
            subprocess.run([gen, "few", work, str(TEXT_BYTES), str(size)], check=True)
            os.replace(os.path.join(work, "few.pat"), path)
            if not os.path.exists(text):
                os.replace(os.path.join(work, "few.text"), text)
            shutil.rmtree(work)
        dictionaries.append(("5+ letters", size, path))
    return text, dictionaries


def pinned(cores):
    if cores == "all":
        return []
    return ["taskset", "-c", ",".join(str(c) for c in range(int(cores)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "bench", "app", "acmatch"))
    parser.add_argument("--gen", default=os.path.join(ROOT, "build", "bench", "bench", "gen"))
    parser.add_argument("--baseline", help="another acmatch to time in turn with --program")
    parser.add_argument("--cores", default="1,2,4,all", help="cores to run on: numbers, and all")
    parser.add_argument("--texts", default="docs,letters")
    args = parser.parse_args()
    folder = os.path.join(ROOT, "build", "bench-data", "prefilter")
    os.makedirs(folder, exist_ok=True)
    out_a, out_b = os.path.join(folder, "a.out"), os.path.join(folder, "b.out")
    cores = args.cores.split(",")
    head = "| text | dictionary | patterns | cores | acmatch s |"
    rule = "|---|---|---|---|---|"
    if args.baseline:
        head += " baseline s | ratio |"
        rule += "---|---|"
    print(f"medians of {args.runs} runs; {os.cpu_count()} cores\n")
    print(head + " × wc -l | grep -F -c s (one core) |")
    print(rule + "---|---|")
    for name in args.texts.split(","):
        text, dictionaries = docs_set(folder) if name == "docs" else letters_set(folder, args.gen)
        wc = median_of(args.runs, pinned("1") + ["wc", "-l", text], out_a)
        print(f"| {name} | `wc -l` | | 1 | {wc:.3f} | " + ("| | " if args.baseline else "") + "1.0 | |", flush=True)
        for kind, size, words in dictionaries:
            grep = median_of(args.runs, pinned("1") + ["env", "LC_ALL=C", "grep", "-F", "-c", "-f", words, text], out_a)
            for c in cores:
                argv = pinned(c) + [args.program, "-f", words, text]
                row = f"| {name} | {kind} | {size:,} | {c} |"
                if args.baseline:
                    other = pinned(c) + [args.baseline, "-f", words, text]
                    a, b, ratio = against(args.runs, argv, other, out_a, out_b, row)
                    row += f" {a:.3f} | {b:.3f} | {ratio:.2f} |"
                else:
                    a = median_of(args.runs, argv, out_a)
                    row += f" {a:.3f} |"
                print(f"{row} {a / wc:.1f} | {grep:.3f} |", flush=True)


if __name__ == "__main__":
    main()
