#!/usr/bin/env python3
"""The join questions' TSV (join_run.sh, join_shapes_run.sh) as a table of warm seconds: each
tavrelo line in the order run, the peers, and the ratio of each tavrelo time to the best peer's;
then the answers (rows, checksums) compared with the peers'. --by-threads: the lines of each
thread count apart, each tavrelo time over the best peer at the same threads and over the best
peer at any threads (the union question too)."""
import sys
from collections import OrderedDict

by_threads = '--by-threads' in sys.argv
path = [a for a in sys.argv[1:] if not a.startswith('--')][0]
questions = ('j1', 'j2', 'union', 'e1', 'e2') if by_threads else ('j1', 'j2', 'e1', 'e2')
lines = [l.rstrip('\n').split('\t') for l in open(path) if l.strip()]
warm = [l for l in lines if len(l) >= 13 and l[5] == 'warm' and l[1] in questions]
keys = OrderedDict()
for l in warm:
    keys.setdefault((l[1], l[7], l[2]), []).append(l)
if by_threads:
    print('| question | data | tool (threads) | seconds | × best peer, same threads | × best peer |')
    print('|---|---|---|---|---|---|')
else:
    print('| question | data | tool (threads) | seconds | × best peer |')
    print('|---|---|---|---|---|')
bad = 0
for (q, data, rows), ls in keys.items():
    peers = [l for l in ls if not l[0].startswith('tavrelo')]
    best = min((float(l[3]) for l in peers), default=None)
    if by_threads:
        ls = sorted(ls, key=lambda l: int(l[8]))
    for l in ls:
        ratio = '' if best is None or l in peers else '%.2f' % (float(l[3]) / best)
        if by_threads:
            same = min((float(p[3]) for p in peers if p[8] == l[8]), default=None)
            ratio_same = '' if same is None or l in peers else '%.2f' % (float(l[3]) / same)
            print('| %s | %s | %s (t%s) | %.4f | %s | %s |' % (q, data, l[0], l[8], float(l[3]),
                                                            ratio_same, ratio))
        else:
            print('| %s | %s | %s (t%s) | %.4f | %s |' % (q, data, l[0], l[8], float(l[3]), ratio))
    answers = {(l[11], l[12]) for l in ls}
    def same(a, b):
        if a[0] != b[0]:
            return False
        xs, ys = a[1].split(';'), b[1].split(';')
        return len(xs) == len(ys) and all(
            abs(float(x) - float(y)) <= 1e-7 * max(1.0, abs(float(y))) for x, y in zip(xs, ys))
    first = ls[0][11], ls[0][12]
    if not all(same((l[11], l[12]), first) for l in ls):
        bad += 1
        print('answers differ for %s %s: %s' % (q, data, sorted(answers)))
    elif by_threads:
        print('| %s | %s | answer, every tool | %s rows | %s | |' % (q, data, first[0], first[1]))
print('answers: %s' % ('all the same' if bad == 0 else '%d questions differ' % bad))
