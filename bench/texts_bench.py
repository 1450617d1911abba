#!/usr/bin/env python3
"""A column of short texts: find_in_texts against count over the same bytes
joined with a separator.

    cmake --workflow --preset python
    PYTHONPATH=build/python/python/package /usr/bin/python3 bench/texts_bench.py [--runs N] [--texts 1000000]

Takes the prose and the dictionary bench/prose_bench.py makes (man pages
and docs; 50,000 entries of wamerican words, phrases and punctuated
tokens), cuts the prose into --texts texts of 150 to 250 bytes (about 200,
cut at a space where there is one; the prose is read again from its start
if it runs out), then alternately, every core:
- automaton.find_in_texts(texts) over the list of bytes;
- the same over the texts as str (ASCII ones read in place, the others
  with offsets in characters);
- automaton.count(joined), the texts joined with b"\\n", which hands no
  occurrence over: the target's baseline;
- automaton.find_arrays(joined), every occurrence of the joined bytes as two
  arrays, for scale.
Each run takes them in another order (a walk that follows one that let
go of a large result pays for fresh memory). Prints medians and ratios to
the count, and checks that the column's
occurrences number what the joined text's do (the separator starts and
ends no entry).
"""
import argparse
import os
import random
import statistics
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from prose_bench import prepared, seconds  # noqa: E402

import acmatch  # noqa: E402


def cut(text, count, rng):
    texts, at = [], 0
    while len(texts) < count:
        if at + 250 > len(text):
            at = 0
        end = at + rng.randint(150, 250)
        space = text.rfind(b" ", at + 100, end)
        end = space if space > 0 else end
        texts.append(text[at:end].replace(b"\n", b" "))
        at = end + 1
    return texts


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--texts", type=int, default=1_000_000)
    args = parser.parse_args()
    text, entries = prepared(100)
    texts = cut(text, args.texts, random.Random(3))
    strs = [t.decode("utf-8", "replace") for t in texts]
    joined = b"\n".join(texts)
    automaton = acmatch.Automaton(entries)
    non_ascii = sum(not s.isascii() for s in strs)
    print(f"{len(texts)} texts, {len(joined) / 1e6:.1f} MB joined, {non_ascii} beyond ASCII; "
          f"{len(entries)} entries")
    cases = {
        "find_in_texts(bytes)": lambda: len(automaton.find_in_texts(texts)[2]),
        "find_in_texts(str)": lambda: len(automaton.find_in_texts(strs)[2]),
        "count(joined)": lambda: automaton.count(joined),
        "find_arrays(joined)": lambda: len(automaton.find_arrays(joined)[1]),
    }
    times = {name: [] for name in cases}
    found = {}
    order = list(cases)
    for run in range(args.runs):
        # Each run in another order: a walk that follows one which let go of
        # a large result finds fresh memory to fault in, whichever it is.
        for name in order[run % len(order):] + order[:run % len(order)]:
            took, found[name] = seconds(cases[name])
            times[name].append(took)
    if found["find_in_texts(bytes)"] != found["count(joined)"]:
        sys.exit(f"the column found {found['find_in_texts(bytes)']}, the joined text {found['count(joined)']}")
    base = statistics.median(times["count(joined)"])
    print(f"medians of {args.runs} alternating runs, every core")
    print("| walk | occurrences | s | ratio to count(joined) |")
    print("|---|---|---|---|")
    for name in cases:
        median = statistics.median(times[name])
        print(f"| {name} | {found[name]} | {median:.3f} | {median / base:.2f} |")


if __name__ == "__main__":
    main()
