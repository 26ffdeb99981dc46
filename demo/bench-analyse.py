#!/usr/bin/python3
"""Reads the events of a benchmark run of the demo (the house's own load as
demo_house changed it, meter records and register writes as demo_status saw
them, all with wall-clock times in ms) and prints the charging control's
figures beside their targets; the exit status is 1 when one is missed.

- reaction: for every load step of the house, from the first meter record
  that shows it to the first write of register 261 that answers it (down after
  a step up, up after a step down); median, p95 and worst.  The target holds
  for the steps up, which the overload protection answers; after a step down
  the charging control raises the currents from smoothed grid values, over a
  few cycles by design, so those figures are shown without a target.
- overload: for every step that takes a phase over the main fuse, the control
  cycle whose write brought every phase under the fuse again (1 = the first
  answer was enough); the cycles are 1 s apart, counted from the first answer.

Usage: bench-analyse.py EVENTS FUSE_AMPS"""
import sys

REACTION_WORST_MS = 1100
MIN_STEPS = 30
MAX_CYCLES = 2
STEP_MA = 2000  # a change of the house's own load this large is a step

events, fuse_ma = sys.argv[1], float(sys.argv[2]) * 1000
house, meters, writes = [], [], []
for line in open(events):
    f = line.split()
    if len(f) < 5:
        continue
    if f[1] == "house":
        house.append((int(f[0]), [int(x) for x in f[2:5]]))
    elif f[1] == "meter":
        meters.append((int(f[0]), [int(x) for x in f[2:5]]))
    elif f[1] == "write" and f[3] == "261":
        writes.append((int(f[0]), int(f[2]), int(f[4])))


def percentile(values, p):
    return values[int(p * (len(values) - 1))]


# The steps: the house's own load changes by STEP_MA or more at once.
steps = []
for (t0, a), (t1, b) in zip(house, house[1:]):
    delta = [y - x for x, y in zip(a, b)]
    phase = max(range(3), key=lambda i: abs(delta[i]))
    if abs(delta[phase]) >= STEP_MA:
        steps.append((t1, phase, delta[phase]))

reactions, reactions_down, cycles, never, per_step = [], [], [], [], []
unseen = unanswered = 0
for k, (t, phase, delta) in enumerate(steps):
    next_step = steps[k + 1][0] if k + 1 < len(steps) else float("inf")
    before = [m for m in meters if m[0] <= t]
    if not before:
        continue
    base = before[-1][1][phase]
    # The first record whose current on the stepped phase moved by half the
    # step in its direction.
    record = next((m for m in meters if t < m[0] < next_step and (m[1][phase] - base) * delta > 0
                   and abs(m[1][phase] - base) >= abs(delta) / 2), None)
    if record is None:
        unseen += 1
        continue
    last = {}
    for w in writes:
        if w[0] <= record[0]:
            last[w[1]] = w[2]
    up = delta > 0
    answers = [w for w in writes if record[0] < w[0] < next_step and w[1] in last
               and (w[2] < last[w[1]] if up else w[2] > last[w[1]])]
    if not answers:
        unanswered += 1
        continue
    (reactions if up else reactions_down).append(answers[0][0] - record[0])
    per_step.append(f"step {'up' if up else 'down'} at {record[0]}: answered after {answers[0][0] - record[0]} ms")
    if not up or max(record[1]) <= fuse_ma:
        continue
    back = next((m for m in meters if record[0] < m[0] < next_step and max(m[1]) <= fuse_ma), None)
    if back is None:
        never.append(record[0])
        continue
    done = [w for w in answers if w[0] < back[0]]
    last_write = done[-1][0] if done else answers[0][0]
    cycles.append(1 + round((last_write - answers[0][0]) / 1000))

# Step by step on standard error, which bench.sh keeps in steps.txt.
for line in per_step:
    print(line, file=sys.stderr)
missed = False


def verdict(ok):
    global missed
    missed = missed or not ok
    return "ok" if ok else "MISSED"


print(f"load steps: {len(steps)}, seen by the meter: {len(steps) - unseen}, answered: "
      f"{len(reactions)} up and {len(reactions_down)} down   target >= {MIN_STEPS} up answered, none unanswered   "
      f"{verdict(len(reactions) >= MIN_STEPS and unanswered == 0)}")


def figures(values):
    r = sorted(values)
    return f"median {percentile(r, 0.5)} ms, p95 {percentile(r, 0.95)} ms, best {r[0]} ms, worst {r[-1]} ms"


if reactions:
    print(f"reaction to a step up, meter record to register write: {figures(reactions)}   "
          f"target worst <= {REACTION_WORST_MS} ms   {verdict(max(reactions) <= REACTION_WORST_MS)}")
else:
    print(f"reaction to a step up: no answered step   target worst <= {REACTION_WORST_MS} ms   {verdict(False)}")
if reactions_down:
    print(f"reaction to a step down (raised from smoothed values): {figures(reactions_down)}   no target")
overloads = len(cycles) + len(never)
if overloads:
    worst = "never" if never else str(max(cycles))
    print(f"steps over the fuse: {overloads}; control cycles until every phase is under the fuse: "
          f"1: {cycles.count(1)}, 2: {cycles.count(2)}, more: {sum(c > 2 for c in cycles)}, "
          f"not before the next step: {len(never)}; worst {worst}   target <= {MAX_CYCLES}   "
          f"{verdict(not never and max(cycles, default=0) <= MAX_CYCLES)}")
else:
    print(f"steps over the fuse: none   target: every step up over the fuse within {MAX_CYCLES} cycles   "
          f"{verdict(False)}")
sys.exit(1 if missed else 0)
