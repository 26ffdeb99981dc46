#!/usr/bin/python3
"""Reads the events of demo_status (meter records and register writes with
their wall-clock times in ms) and prints the demo's benchmark figures:
- record to write: for every write of register 261, the age of the newest
  meter record at that moment (the sample the charging control acted on);
- step response: from the first meter record after a load step over the fuse
  headroom to the first register write that answers it, and the number of
  control cycles (writes of a slave, one per 1 s tick at most) until every
  phase of the grid connection is under the fuse again.
Usage: bench-analyse.py EVENTS FUSE_AMPS"""
import statistics
import sys

events, fuse_ma = sys.argv[1], float(sys.argv[2]) * 1000
meters, writes = [], []
for line in open(events):
    f = line.split()
    if len(f) >= 5 and f[1] == "meter":
        meters.append((int(f[0]), [int(x) for x in f[2:5]]))
    elif len(f) >= 5 and f[1] == "write" and f[3] == "261":
        writes.append((int(f[0]), int(f[2]), int(f[4])))


def stats(name, values):
    if not values:
        print(f"{name}: no samples")
        return
    values = sorted(values)
    print(f"{name}: n={len(values)} median={statistics.median(values):.0f} ms "
          f"p95={values[int(0.95 * (len(values) - 1))]:.0f} ms worst={values[-1]:.0f} ms")


ages, mi = [], 0
for t, _, _ in writes:
    while mi + 1 < len(meters) and meters[mi + 1][0] <= t:
        mi += 1
    if meters and meters[mi][0] <= t:
        ages.append(t - meters[mi][0])
stats("meter record to register 261 write", ages)

# Load steps: a record over the fuse on some phase after one under it.
reactions, cycles = [], []
for i in range(1, len(meters)):
    t, cur = meters[i]
    over = max(cur) > fuse_ma
    was_over = max(meters[i - 1][1]) > fuse_ma
    if not over or was_over:
        continue
    later = [w for w in writes if w[0] > t]
    if not later:
        continue
    reactions.append(later[0][0] - t)
    back = next((m for m in meters[i + 1:] if max(m[1]) <= fuse_ma), None)
    if back is None:
        continue
    # Writes of one tick land within a few ms of each other: count ticks.
    n, last = 0, None
    for w in later:
        if w[0] > back[0]:
            break
        if last is None or w[0] - last > 300:
            n += 1
        last = w[0]
    cycles.append(n)
stats("overload: first record over the fuse to the first answering write", reactions)
if cycles:
    print(f"overload: control cycles until every phase is under the fuse: {cycles} "
          f"(median {statistics.median(cycles)}, worst {max(cycles)})")
else:
    print("overload: no load step over the fuse that the charging control answered")
