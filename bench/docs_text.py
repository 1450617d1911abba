"""The machine's manual pages and docs as one text: the prose the benchmarks
search, gzipped pages unpacked, everything else as it stands."""
import gzip
import os


def gather_text(limit):
    """Manual pages and docs, up to `limit` bytes, in a stable order."""
    chunks, total = [], 0
    for top in ("/usr/share/man", "/usr/share/doc"):
        for folder, dirs, files in os.walk(top):
            dirs.sort()
            for name in sorted(files):
                path = os.path.join(folder, name)
                try:
                    if name.endswith(".gz"):
                        with gzip.open(path, "rb") as f:
                            data = f.read()
                    elif os.path.isfile(path) and not os.path.islink(path):
                        with open(path, "rb") as f:
                            data = f.read()
                    else:
                        continue
                except (OSError, EOFError, gzip.BadGzipFile):
                    continue
                if b"\0" in data[:1024]:
                    continue  # not text
                chunks.append(data)
                total += len(data)
                if total >= limit:
                    return b"".join(chunks)[:limit]
    return b"".join(chunks)
