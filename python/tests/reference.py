"""The naive matchers the tests hold acmatch to."""


def naive(patterns, text):
    """Every (start, id), ordered as acmatch orders them: by end, longer first, then by id."""
    found = []
    for pid, p in enumerate(patterns):
        for start in range(len(text) - len(p) + 1):
            if text[start:start + len(p)] == p:
                found.append((start + len(p), -len(p), pid, start))
    return [(start, pid) for _, _, pid, start in sorted(found)]


def fast_naive(patterns, text):
    """naive() with bytes.find: quick enough for megabytes."""
    found = []
    for pid, p in enumerate(patterns):
        at = text.find(p)
        while at >= 0:
            found.append((at + len(p), -len(p), pid, at))
            at = text.find(p, at + 1)
    return [(start, pid) for _, _, pid, start in sorted(found)]
