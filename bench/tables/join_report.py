#!/usr/bin/env python3
"""The join questions' TSV (join_run.sh, join_shapes_run.sh) as a table of warm seconds: each
tavrelo line in the order run, the peers, and the ratio of each tavrelo time to the best peer's;
then the answers (rows, checksums) compared with the peers'. --by-threads: the lines of each
thread count apart, each tavrelo time over the best peer at the same threads and over the best
peer at any threads (the union question too)."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import runner_tsv  # noqa: E402

by_threads = '--by-threads' in sys.argv
path = [a for a in sys.argv[1:] if not a.startswith('--')][0]
questions = ('j1', 'j2', 'union', 'e1', 'e2') if by_threads else ('j1', 'j2', 'e1', 'e2')
warm = [r for r in runner_tsv.warm(path) if r['question'] in questions]
keys = runner_tsv.cells(warm, 'question', 'data', 'rows')
if by_threads:
    print('| question | data | tool (threads) | seconds | × best peer, same threads | × best peer |')
    print('|---|---|---|---|---|---|')
else:
    print('| question | data | tool (threads) | seconds | × best peer |')
    print('|---|---|---|---|---|')
bad = 0
for (q, data, _), ls in keys.items():
    peers = [r for r in ls if not r['tool'].startswith('tavrelo')]
    best = min((float(r['seconds']) for r in peers), default=None)
    if by_threads:
        ls = sorted(ls, key=lambda r: int(r['threads']))
    for r in ls:
        sec = float(r['seconds'])
        ratio = '' if best is None or r in peers else '%.2f' % (sec / best)
        if by_threads:
            same = min((float(p['seconds']) for p in peers if p['threads'] == r['threads']),
                       default=None)
            ratio_same = '' if same is None or r in peers else '%.2f' % (sec / same)
            print('| %s | %s | %s (t%s) | %.4f | %s | %s |' % (q, data, r['tool'], r['threads'],
                                                            sec, ratio_same, ratio))
        else:
            print('| %s | %s | %s (t%s) | %.4f | %s |' % (q, data, r['tool'], r['threads'], sec,
                                                       ratio))
    first = ls[0]
    if not all(r['out_rows'] == first['out_rows'] and
               runner_tsv.same_items(runner_tsv.values(first['chk']),
                                     runner_tsv.values(r['chk']), 1e-7) for r in ls):
        bad += 1
        print('answers differ for %s %s: %s' % (q, data,
                                                sorted({(r['out_rows'], r['chk']) for r in ls})))
    elif by_threads:
        print('| %s | %s | answer, every tool | %s rows | %s | |' % (q, data, first['out_rows'],
                                                                   first['chk']))
print('answers: %s' % ('all the same' if bad == 0 else '%d questions differ' % bad))
