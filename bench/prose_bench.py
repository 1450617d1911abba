#!/usr/bin/env python3
"""Patterns of any bytes over real prose: the wide alphabet against the same
work over a-z, and whole words and leftmost-longest against overlapping.

    cmake --workflow --preset python
    PYTHONPATH=build/python/python/package /usr/bin/python3 bench/prose_bench.py [--runs N] [--mb 100]

Makes (once, in build/bench-data/prose/) a text of up to --mb MB from the
machine's manual pages and docs (gzipped ones unpacked), spaces,
punctuation and capitals kept, and a dictionary of 50,000 entries: 25,000
of Debian's wamerican word list as it stands (capitals, apostrophes, UTF-8
letters), 15,000 two-word phrases and 10,000 tokens holding a hyphen, a dot
or a slash, both taken from the text. Then, alternately, count(text) with:
- the dictionary as it is (its distinct bytes are the classes: past 31, the
  wide layout);
- the same dictionary and text with every byte outside a-z mapped to a
  letter (b % 26), so the automaton has the letters' 26 classes;
- whole_words=True, and match_kind="leftmost_longest", on the dictionary as
  it is.
Prints medians and the ratios, and the automaton's bytes a state (saved
size over states) for alphabets of 26, 64 and 256 bytes.
"""
import argparse
import os
import random
import statistics
import struct
import sys
import time

import acmatch
from docs_text import gather_text  # bench/ is the script's own folder

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORDS = "/usr/share/dict/american-english"
MAPPED = bytes(b if 0x61 <= b <= 0x7A else 0x61 + b % 26 for b in range(256))


def make_dictionary(text, rng):
    with open(WORDS, "rb") as f:
        words = [w for w in f.read().split(b"\n") if w]
    entries = set(rng.sample(words, 25_000))
    tokens = text[:20_000_000].split()
    pairs = [tokens[i] + b" " + tokens[i + 1] for i in range(0, len(tokens) - 1)
             if tokens[i].isalpha() and tokens[i + 1].isalpha()]
    punctuated = [t for t in tokens if any(c in t for c in b"-./") and 3 <= len(t) <= 30]
    for pool, wanted in ((pairs, 15_000), (punctuated, 10_000)):
        distinct = sorted(set(pool) - entries)
        entries.update(rng.sample(distinct, min(wanted, len(distinct))))
    return sorted(entries)


def prepared(mb):
    folder = os.path.join(ROOT, "build", "bench-data", "prose")
    os.makedirs(folder, exist_ok=True)
    text_path, dict_path = os.path.join(folder, "prose.txt"), os.path.join(folder, "entries.txt")
    if not (os.path.exists(text_path) and os.path.exists(dict_path)):
        text = gather_text(mb << 20)
        entries = make_dictionary(text, random.Random(27))
        with open(text_path, "wb") as f:
            f.write(text)
        with open(dict_path, "wb") as f:
            f.write(b"\n".join(entries) + b"\n")
    with open(text_path, "rb") as f:
        text = f.read()
    with open(dict_path, "rb") as f:
        entries = [e for e in f.read().split(b"\n") if e]
    return text, entries


def seconds(fn):
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result


def bytes_a_state(patterns):
    saved = acmatch.Automaton(patterns).to_bytes()
    states = struct.unpack_from("=Q", saved, 16)[0]
    return len(saved) / states, states


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--mb", type=int, default=100)
    args = parser.parse_args()
    text, entries = prepared(args.mb)
    mapped_text, mapped_entries = text.translate(MAPPED), [e.translate(MAPPED) for e in entries]
    classes = len(set(b"".join(entries)))
    print(f"text: {len(text) / 1e6:.1f} MB; dictionary: {len(entries)} entries, {classes} distinct bytes")
    cases = {
        "any bytes": (acmatch.Automaton(entries), text),
        "mapped to a-z": (acmatch.Automaton(mapped_entries), mapped_text),
        "whole words": (acmatch.Automaton(entries, whole_words=True), text),
        "leftmost-longest": (acmatch.Automaton(entries, match_kind="leftmost_longest"), text),
    }
    times = {name: [] for name in cases}
    counts = {}
    for _ in range(args.runs):
        for name, (automaton, t) in cases.items():
            took, counts[name] = seconds(lambda: automaton.count(t))
            times[name].append(took)
    median = {name: statistics.median(ts) for name, ts in times.items()}
    print(f"medians of {args.runs} alternating runs of count(text), every core")
    print("| walk | occurrences | s | ratio |")
    print("|---|---|---|---|")
    for name, base in (("any bytes", "mapped to a-z"), ("mapped to a-z", None), ("whole words", "any bytes"),
                       ("leftmost-longest", "any bytes")):
        ratio = f"{median[name] / median[base]:.2f} of {base}" if base else ""
        print(f"| {name} | {counts[name]} | {median[name]:.3f} | {ratio} |")
    print("\nbytes a state (saved size over states: states, output records, ids, classes)")
    rng = random.Random(5)
    for size in (26, 64, 256):
        alphabet = bytes(range(0x61, 0x61 + 26)) if size == 26 else bytes(rng.sample(range(256), size))
        words = [bytes(rng.choice(alphabet) for _ in range(rng.randint(3, 12))) for _ in range(50_000)]
        words.append(alphabet)  # every byte, so that the alphabet is whole
        per_state, states = bytes_a_state(words)
        print(f"| {size} classes | {states} states | {per_state:.1f} bytes a state |")
    per_state, states = bytes_a_state(entries)
    print(f"| the dictionary, {classes} classes | {states} states | {per_state:.1f} bytes a state |")


if __name__ == "__main__":
    sys.exit(main())
