#!/usr/bin/env python3
"""Rewriting against listing the same occurrences, and against re.sub.

    /usr/bin/python3 bench/rewrite_bench.py TEXT WORDS [--program build/release/app/acmatch] [--runs 5]
        [--re-sub-bytes N] [--python]

For one core (-j1) and every core, runs in turn, output to a file:
listing the occurrences (-o -b), --replace=X and --mask; prints the
medians and the ratios to listing. With --python (the package importable),
also Automaton.replace over the text as one str against the program on the
same bytes, and a Rewriter fed 64 KiB chunks against the text whole. With
--re-sub-bytes N, checks that the first N bytes of the text (as UTF-8,
errors replaced) rewritten by Automaton.replace equal re.sub with the
alternation of the escaped words, longest first, plain and with \\b around
it, and prints both times.
"""
import argparse
import os
import re
import statistics
import tempfile
import time

from line_modes_bench import timed  # bench/ is the script's own folder


def program(args, work):
    print(f"{'threads':<10}{'-o -b':>9}{'--replace':>11}{'ratio':>7}{'--mask':>9}{'ratio':>7}")
    for threads in (["-j1"], []):
        rows = {"list": [], "replace": [], "mask": []}
        for _ in range(args.runs):
            for name, flags in (("list", ["-o", "-b"]), ("replace", ["--replace=X"]), ("mask", ["--mask"])):
                rows[name].append(timed([args.program, *threads, *flags, "-f", args.words, args.text],
                                        os.path.join(work, name)))
        m = {k: statistics.median(v) for k, v in rows.items()}
        print(f"{threads[0] if threads else 'every':<10}{m['list']:>8.3f}s{m['replace']:>10.3f}s"
              f"{m['replace'] / m['list']:>7.2f}{m['mask']:>8.3f}s{m['mask'] / m['list']:>7.2f}")


def python(args, work):
    import acmatch

    words = open(args.words, encoding="utf-8", errors="surrogateescape").read().split("\n")
    words = [w for w in words if w]
    a = acmatch.Automaton(words)
    data = open(args.text, "rb").read()
    text = data.decode("utf-8", "replace")
    with open(os.path.join(work, "text"), "w", encoding="utf-8") as f:
        f.write(text)
    with open(os.path.join(work, "words"), "w", encoding="utf-8") as f:
        f.write("\n".join(words) + "\n")
    ours, theirs, whole, streamed = [], [], [], []
    for _ in range(args.runs):
        start = time.perf_counter()
        out = a.replace(text, "X")
        ours.append(time.perf_counter() - start)
        theirs.append(timed([args.program, "--replace=X", "-f", os.path.join(work, "words"), os.path.join(work, "text")],
                            os.path.join(work, "program")))
        start = time.perf_counter()
        a.replace(data, b"X")
        whole.append(time.perf_counter() - start)
        start = time.perf_counter()
        r = a.rewriter(b"X")
        for at in range(0, len(data), 1 << 16):
            r.feed(data[at:at + (1 << 16)])
        r.close()
        streamed.append(time.perf_counter() - start)
    assert out.encode() == open(os.path.join(work, "program"), "rb").read(), "Python's rewriting is not the program's"
    p, q, w, s = (statistics.median(x) for x in (ours, theirs, whole, streamed))
    print(f"Python replace over a {len(text) / 1e6:.0f} M-character str: {p:.3f}s, the program {q:.3f}s ({p / q:.2f}x)")
    print(f"bytes whole {w:.3f}s, a Rewriter fed 64 KiB chunks {s:.3f}s ({s / w:.2f}x)")


def against_re_sub(args):
    import acmatch

    words = sorted({w for w in open(args.words, encoding="utf-8", errors="replace").read().split("\n") if w})
    text = open(args.text, "rb").read(args.re_sub_bytes).decode("utf-8", "replace")
    alternation = "|".join(map(re.escape, sorted(words, key=len, reverse=True)))
    for whole_words, expression in ((False, alternation), (True, rf"\b(?:{alternation})\b")):
        a = acmatch.Automaton(words, whole_words=whole_words)
        start = time.perf_counter()
        ours = a.replace(text, "<>")
        mine = time.perf_counter() - start
        start = time.perf_counter()
        theirs = re.sub(expression, "<>", text)
        seconds = time.perf_counter() - start
        print(f"whole words {whole_words}: re.sub {seconds:.2f}s, replace {mine:.4f}s, "
              f"{'the same' if ours == theirs else 'DIFFERENT'} ({len(words)} words, {len(text)} characters)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("text")
    parser.add_argument("words")
    parser.add_argument("--program", default=os.path.join(os.path.dirname(__file__), "..", "build", "release", "app", "acmatch"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--python", action="store_true")
    parser.add_argument("--re-sub-bytes", type=int, default=0)
    args = parser.parse_args()
    work = tempfile.mkdtemp()
    program(args, work)
    if args.python:
        python(args, work)
    if args.re_sub_bytes:
        against_re_sub(args)


if __name__ == "__main__":
    main()
