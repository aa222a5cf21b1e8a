#!/usr/bin/env python3
"""The shapes of G1 for the group-by questions, made from the kit's files, each into a folder of
its own under the same file name (so the runner and the peers read them as they read the kit's):
  sorted/G1_<n>_1e2_0_0.csv    the rows ordered by id1, id2, id3, id4, id5, id6 ascending
  reversed/G1_<n>_1e2_0_0.csv  the same rows in the opposite order
  equal/G1_<n>_1e2_0_0.csv     every id column set to the first row's value (one group)
  half/G1_<n>_1e2_0_0.csv      id1, id2 and id3 empty on every second row (1, 3, 5, ...): the
                               peers read them as null, the runner's loader (which has no null
                               cells) as the empty text, one key either way
The value columns are the kit's.
  python3 bench/tables/group_shapes.py KIT_DATA OUT_FOLDER 1e6"""
import os
import sys

SHAPES = ('sorted', 'reversed', 'equal', 'half')


def sci(v):
    return '%se%d' % (str(v)[0], len(str(v)) - 1)


def key_of(line):
    f = line.split(',', 6)
    return (f[0], f[1], f[2], int(f[3]), int(f[4]), int(f[5]))


def main():
    src, out = sys.argv[1], sys.argv[2]
    for size in sys.argv[3].split(','):
        name = 'G1_%s_1e2_0_0.csv' % sci(int(float(size)))
        lines = None
        for shape in SHAPES:
            folder = os.path.join(out, shape)
            target = os.path.join(folder, name)
            if os.path.exists(target):
                continue
            os.makedirs(folder, exist_ok=True)
            if lines is None:
                with open(os.path.join(src, name)) as h:
                    header = h.readline()
                    lines = h.readlines()
            if shape == 'sorted':
                rows = sorted(lines, key=key_of)
            elif shape == 'reversed':
                rows = sorted(lines, key=key_of, reverse=True)
            elif shape == 'equal':
                keys = ','.join(lines[0].split(',', 6)[:6]) + ','
                rows = [keys + line.split(',', 6)[6] for line in lines]
            else:
                rows = [',,,' + line.split(',', 3)[3] if i % 2 else line
                        for i, line in enumerate(lines)]
            # Written aside and renamed once complete: a stopped run leaves no partial file.
            with open(target + '.tmp', 'w') as w:
                w.write(header)
                w.writelines(rows)
            os.replace(target + '.tmp', target)
            print(target, file=sys.stderr)


if __name__ == '__main__':
    main()
