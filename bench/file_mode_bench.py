#!/usr/bin/env python3
"""The program's file mode (acmatch -f WORDS FILE...) on its real shapes.

    cmake --workflow --preset bench
    /usr/bin/python3 bench/file_mode_bench.py [--runs N] [--files 25000]

1. One big file: the english workload's text as a file and its patterns as
   a words file, --ids (the same lines, byte for byte), against the other
   form (acmatch < english.in), alternately.
2. Many small files: --files files of 10 KB cut from the machine's manual
   pages and docs (build/bench-data/prose/prose.txt, made by
   bench/prose_bench.py, cycled), and Debian's wamerican word list as it
   stands (about 100,000 entries): every core against one core (taskset -c
   0), alternately; then a run of acmatch per file over the first 200
   files, scaled to all of them (the automaton rebuilt for each file).
Prints medians.
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "build", "bench-data")
WORDS = "/usr/share/dict/american-english"


def timed(argv, stdin=None, out="/dev/null"):
    with open(out, "wb") as sink, open(stdin or os.devnull, "rb") as source:
        start = time.perf_counter()
        status = subprocess.run(argv, stdin=source, stdout=sink).returncode
        seconds = time.perf_counter() - start
    if status not in (0, 1):
        sys.exit(f"{argv[:4]} failed: status {status}")
    return seconds


def small_files(count):
    folder = os.path.join(DATA, f"files-{count}")
    prose = os.path.join(DATA, "prose", "prose.txt")
    if not os.path.exists(prose):
        sys.exit("run bench/prose_bench.py once first: it makes build/bench-data/prose/prose.txt")
    if not os.path.isdir(folder):
        text = open(prose, "rb").read()
        os.makedirs(folder + ".tmp", exist_ok=True)
        at = 0
        for i in range(count):
            if at + 10_000 > len(text):
                at = 0
            with open(os.path.join(folder + ".tmp", f"{i:06d}.txt"), "wb") as f:
                f.write(text[at:at + 10_000])
            at += 10_000
        os.replace(folder + ".tmp", folder)
    return [os.path.join(folder, name) for name in sorted(os.listdir(folder))]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--files", type=int, default=25_000)
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "bench"))
    args = parser.parse_args()
    acmatch = os.path.join(args.build, "app", "acmatch")
    gen = os.path.join(args.build, "bench", "gen")

    base = os.path.join(DATA, "english")
    if not os.path.exists(base + ".in"):
        os.makedirs(os.path.join(DATA, "tmp"), exist_ok=True)
        subprocess.run([gen, "english", os.path.join(DATA, "tmp"), "0", "0"], check=True)
        for ext in ("in", "text", "pat", "nodes"):
            os.replace(os.path.join(DATA, "tmp", f"english.{ext}"), f"{base}.{ext}")
    from_stdin, files = [], []
    for _ in range(args.runs):
        from_stdin.append(timed([acmatch], base + ".in", "/tmp/acmatch_bench_stdin.out"))
        files.append(timed([acmatch, "-f", base + ".pat", "--ids", base + ".text"], None, "/tmp/acmatch_bench_file.out"))
    same = open("/tmp/acmatch_bench_stdin.out", "rb").read() == open("/tmp/acmatch_bench_file.out", "rb").read()
    print(f"| english, one file | acmatch < english.in {statistics.median(from_stdin):.3f} s | file mode --ids "
          f"{statistics.median(files):.3f} s | {statistics.median(files) / statistics.median(from_stdin):.2f}x | "
          f"lines {'identical' if same else 'DIFFER'} |")

    paths = small_files(args.files)
    every, one = [], []
    for _ in range(args.runs):
        every.append(timed([acmatch, "-f", WORDS] + paths))
        one.append(timed(["taskset", "-c", "0", acmatch, "-f", WORDS] + paths))
    sample = paths[:200]
    start = time.perf_counter()
    for p in sample:
        timed([acmatch, "-f", WORDS, p])
    per_file = (time.perf_counter() - start) / len(sample) * len(paths)
    e, o = statistics.median(every), statistics.median(one)
    print(f"| {len(paths)} files of 10 KB, wamerican | every core {e:.3f} s | one core {o:.3f} s ({o / e:.2f}x) | "
          f"a run per file {per_file:.1f} s (scaled from {len(sample)}; {per_file / e:.0f}x) |")


if __name__ == "__main__":
    main()
