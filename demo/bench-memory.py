#!/usr/bin/env python3
"""The demo's memory per process, as if the demo ran alone on the machine.

Usage: bench-memory.py PIDFILE   (root: reads /proc/PID/pagemap and /proc/kpageflags)

PIDFILE holds "pid name" lines (the demo's run/demo.pids).  For each live
process it prints one line "name pid rss_kB pss_kB private_kB alone_kB
others", where:
  - rss, pss and private come from /proc/PID/smaps_rollup, as the kernel
    counts them: a page shared with any process on the machine (another
    copy of the program, another program on the same libraries) lowers
    them;
  - alone is the proportional set counted among the demo's processes only:
    each resident page is divided among the demo's processes that map it,
    whatever else on the machine maps it too.  With nothing else running it
    is the kernel's PSS;
  - others names how many other processes on the machine run a program of
    the same name ("n", or "n:m" when m of them run the very same file,
    which shares its code with this one), "-" when none does.
"""
import collections
import os
import sys

PAGE = os.sysconf("SC_PAGE_SIZE")
PRESENT = 1 << 63
PFN_MASK = (1 << 55) - 1
ZERO_PAGE_FLAG = 1 << 24  # kpageflags: the shared zero page, never counted as resident


def read_pids(path):
    procs = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) == 2 and parts[0].isdigit() and os.path.exists(f"/proc/{parts[0]}/smaps_rollup"):
                procs.append((int(parts[0]), parts[1]))
    return procs


def rollup(pid):
    rss = pss = private = 0
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key == "Rss":
                rss = int(rest.split()[0])
            elif key == "Pss":
                pss = int(rest.split()[0])
            elif key in ("Private_Clean", "Private_Dirty"):
                private += int(rest.split()[0])
    return rss, pss, private


def resident_frames(pid):
    """The page frames the process maps, one entry per mapped page."""
    frames = []
    with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/pagemap", "rb") as pagemap:
        for line in maps:
            fields = line.split()
            if len(fields) > 5 and fields[5] == "[vsyscall]":
                continue
            start, end = (int(x, 16) for x in fields[0].split("-"))
            count = (end - start) // PAGE
            try:
                data = os.pread(pagemap.fileno(), count * 8, start // PAGE * 8)
            except OSError:
                continue
            for i in range(0, len(data), 8):
                entry = int.from_bytes(data[i:i + 8], "little")
                if entry & PRESENT:
                    frames.append(entry & PFN_MASK)
    return frames


def zero_frames(frames):
    zero = set()
    try:
        with open("/proc/kpageflags", "rb") as flags:
            for pfn in frames:
                data = os.pread(flags.fileno(), 8, pfn * 8)
                if len(data) == 8 and int.from_bytes(data, "little") & ZERO_PAGE_FLAG:
                    zero.add(pfn)
    except OSError:
        pass
    return zero


def exe_id(pid):
    try:
        st = os.stat(f"/proc/{pid}/exe")
        return (st.st_dev, st.st_ino)
    except OSError:
        return None


def comm(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return None


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.strip().splitlines()[2])
    procs = read_pids(sys.argv[1])
    frames = {}
    for pid, _ in procs:
        try:
            frames[pid] = resident_frames(pid)
        except OSError:
            frames[pid] = []
    mappers = collections.Counter()
    for fr in frames.values():
        mappers.update(fr)
    zero = zero_frames(mappers.keys())
    ours = {pid for pid, _ in procs}
    machine = collections.defaultdict(list)
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) not in ours:
            name = comm(int(entry))
            if name:
                machine[name[:15]].append(int(entry))
    for pid, name in procs:
        try:
            rss, pss, private = rollup(pid)
        except OSError:
            continue
        alone = sum(PAGE / mappers[pfn] for pfn in frames[pid] if pfn not in zero) / 1024
        others = machine.get(name[:15], [])
        mine = exe_id(pid)
        same = sum(1 for o in others if mine is not None and exe_id(o) == mine)
        shown = "-" if not others else (f"{len(others)}:{same}" if same else str(len(others)))
        print(f"{name} {pid} {rss} {pss} {private} {alone:.0f} {shown}")


if __name__ == "__main__":
    main()
