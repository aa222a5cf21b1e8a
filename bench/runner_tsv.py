"""The TSV the benchmark runners and the peer kit write, one line a timed run, read once for
every report script (bench/tables, bench/filter, bench/io):

    tool question rows seconds peak run n data threads rps mbs out_rows chk [version]

    import runner_tsv            # after sys.path gains bench/ (see bench_path below)
    rows = runner_tsv.warm(path)             # dicts by FIELDS, the warm runs only
    cells = runner_tsv.cells(rows, "data", "question", "tool")
"""
import math

FIELDS = ["tool", "question", "rows", "seconds", "peak", "run", "n", "data", "threads", "rps",
          "mbs", "out_rows", "chk", "version"]


def warm(path):
    """The warm runs of the file, each a dict by FIELDS (a line without its version has None
    there); blank lines, lines of fewer than 13 fields and the cold runs are passed by."""
    out = []
    with open(path) as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) < 13:
                continue
            r = dict(zip(FIELDS, parts + [None] * (len(FIELDS) - len(parts))))
            if r["run"] == "warm":
                out.append(r)
    return out


def cells(rows, *keys):
    """The rows grouped by the fields named, each group in the order run (insertion order)."""
    out = {}
    for r in rows:
        out.setdefault(tuple(r[k] for k in keys), []).append(r)
    return out


def values(chk):
    """An answer's items (';'-separated): numbers as floats, anything else as text."""
    out = []
    for v in chk.split(";"):
        try:
            out.append(float(v))
        except ValueError:
            out.append(v)
    return out


def same(a, b, rel=1e-6):
    """Two items equal: texts exactly, numbers within rel of the larger of 1 and |a|, NaN only
    to NaN."""
    if isinstance(a, str) or isinstance(b, str):
        return a == b
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return abs(a - b) <= rel * max(1.0, abs(a))


def same_items(a, b, rel=1e-6):
    """Two lists of items equal item by item (see same)."""
    return len(a) == len(b) and all(same(x, y, rel) for x, y in zip(a, b))
