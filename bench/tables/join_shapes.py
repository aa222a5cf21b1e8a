#!/usr/bin/env python3
"""The shapes of J1 x for the join questions, made from the kit's files into a folder of their
own (the kit's files linked beside them):
  J1_<n>_NA_0_0-nulls5.csv  id1 and id2 empty (null) on every 20th row (rows 7, 27, 47, ...)
  J1_<n>_NA_0_0-half.csv    id1 and id2 of every second row (0, 2, 4, ...) set to one key:
                            the first row's id1 of small and id2 of medium
  python3 bench/tables/join_shapes.py KIT_DATA OUT_FOLDER 1e7"""
import os
import sys

src, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
for size in sys.argv[3].split(','):
    n = int(float(size))
    sci = lambda v: '%se%d' % (str(v)[0], len(str(v)) - 1)
    s = sci(n)
    # x, small, medium (the kit's names)
    files = ['J1_%s_NA_0_0.csv' % s, 'J1_%s_%s_0_0.csv' % (s, sci(max(n // 10**6, 10))),
             'J1_%s_%s_0_0.csv' % (s, sci(n // 1000))]
    for f in files:
        if os.path.exists(os.path.join(src, f)) and not os.path.exists(os.path.join(out, f)):
            os.symlink(os.path.join(src, f), os.path.join(out, f))
    def first(f, col):
        with open(os.path.join(src, f)) as h:
            header = h.readline().rstrip('\n').split(',')
            return h.readline().rstrip('\n').split(',')[header.index(col)]
    k1, k2 = first(files[1], 'id1'), first(files[2], 'id2')
    for shape in ('nulls5', 'half'):
        target = os.path.join(out, 'J1_%s_NA_0_0-%s.csv' % (s, shape))
        if os.path.exists(target):
            continue
        with open(os.path.join(src, files[0])) as h, open(target + '.tmp', 'w') as w:
            w.write(h.readline())
            for i, line in enumerate(h):
                if shape == 'nulls5' and i % 20 == 7:
                    line = ',,' + line.split(',', 2)[2]
                elif shape == 'half' and i % 2 == 0:
                    line = k1 + ',' + k2 + ',' + line.split(',', 2)[2]
                w.write(line)
        os.replace(target + '.tmp', target)
        print(target, file=sys.stderr)
