#!/usr/bin/env bash
# The demo's benchmark (not a test): runs the house twice inside a network
# namespace of its own, first idle (no vehicle), then with two vehicles
# charging under load steps, and prints every figure beside its target:
#   - per program, idle: proportional (PSS) and private memory beside the
#     resident set, and CPU time as a share of one core; the memory targets
#     judge the PSS counted among the demo's processes alone, and other
#     copies of the system's programs on the machine, which share pages with
#     the demo's and lower its PSS as the kernel counts it, are named;
#   - the reaction of the charging control: from the first meter record that
#     shows a load step of the house to the first register write that answers
#     it, over steps placed at random in the phase of the 1 s control cycle;
#   - the control cycles until every phase is under the main fuse again after
#     a step over it;
#   - the engine's request -> reply median beside an echo client's on the
#     same broker (shown);
#   - the same reaction and cycles in a third run, with the EEBUS wallbox's
#     vehicle charging too (fuse 5 A larger), in which its driver is stopped
#     (kill -STOP of kaviro) from before the first step to the end: the Modbus
#     wallboxes are held to the same targets, and the charging control's
#     failed calls to each driver are counted (shown).
# It ends with status 1 when a figure misses its target.  The results stay in
# bench-results/<time>/ (not below the demo root, which every demo start
# empties); bench-results/latest points at the last run.
# Usage: demo/bench.sh [--build DIR] [--seconds N (default 600, at least 530)] [--fuse A] [--results DIR]   (needs root)
set -uo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${HESK_BUILD_DIR:-$repo/build}
seconds=600
quiet=100  # both vehicles are probed one after the other before the first step
fuse=25
results=$repo/bench-results
usage() { sed -n 's/^# Usage: /Usage: /p' "$0"; }
while (($#)); do
  case $1 in
    --build|--seconds|--fuse|--results)
      (($# >= 2)) || { echo "bench.sh: $1 wants a value" >&2; usage >&2; exit 2; } ;;
  esac
  case $1 in
    --build) build=$(realpath -m "$2"); shift ;;
    --seconds) seconds=$2; shift ;;
    --fuse) fuse=$2; shift ;;
    --results) results=$(realpath -m "$2"); shift ;;
    -h|--help) usage; exit 0 ;;
    *) echo "bench.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
  esac
  shift
done
# The targets want at least 30 steps up answered (bench-analyse.py); with a
# step every 7 s, up and down in turn, after the quiet start, and a few
# seconds for the last answer, that takes this long.
least=$((quiet + 7 * 2 * 30 + 10))
[[ $seconds =~ ^[0-9]+$ ]] && ((seconds >= least)) || {
  echo "bench.sh: --seconds wants at least $least: the targets need $quiet s while the vehicles are probed, then" \
    "30 load steps up and 30 down, one every 7 s" >&2
  exit 2
}
[[ $fuse =~ ^[0-9]+$ ]] || { echo "bench.sh: --fuse wants whole amperes" >&2; exit 2; }
if [ -z "${HESK_BENCH_IN_NETNS:-}" ]; then
  export HESK_BENCH_IN_NETNS=1
  exec unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" --build "$build" --seconds "$seconds" \
    --fuse "$fuse" --results "$results"
fi
work=$results/$(date +%Y%m%d-%H%M%S)
mkdir -p "$work"
ln -sfn "$work" "$results/latest"
hz=$(getconf CLK_TCK)
echo "results in $work"

# The system's seven programs are held to the memory targets (in the awk
# below), four of them to the CPU target too; the stand-ins, the broker, the
# bus and the demo's own programs are shown beside them.
cputargeted=" gundrel brisko tavessa norvane "

# sample PIDFILE: "name pid rss_kB pss_kB private_kB alone_kB others
# cpu_ticks" per live process; alone is the PSS among the demo's processes
# only, others the other copies of the program on the machine
# (demo/bench-memory.py).
sample() {
  local name pid rss pss private alone others
  /usr/bin/python3 "$repo/demo/bench-memory.py" "$1" |
    while read -r name pid rss pss private alone others; do
      [ -r "/proc/$pid/stat" ] || continue
      local stat
      stat=$(sed 's/^.*) //' "/proc/$pid/stat")
      set -- $stat
      echo "$name $pid $rss $pss $private $alone $others $((${12} + ${13}))"
    done
}

# measure LABEL PIDFILE FROM TO TARGETS: CPU per core and memory between two
# samples; with TARGETS=1 the system's programs are checked.
measure() {
  local label=$1 pids=$2 from=$3 to=$4 check=$5
  sleep "$from"
  local a b
  a=$(sample "$pids")
  sleep $((to - from))
  b=$(sample "$pids")
  echo
  echo "== $label (over $((to - from)) s)"
  # Both samples in one stream, the first marked "a": CPU from their
  # difference, memory from the second.
  { sed 's/^/a /' <<<"$a"; sed 's/^/b /' <<<"$b"; } | awk -v hz="$hz" -v dt=$((to - from)) -v check="$check" \
    -v cputargeted="$cputargeted" '
    BEGIN {
      printf "%-14s %7s %7s %7s %8s %14s %10s %8s\n", "program", "RSS MB", "PSS MB", "alone", "private", "target", "CPU % core", "target"
      split("pavlon 5 gundrel 3.5 brisko 3.5 tavessa 3.5 norvane 3.5 lumora 3.5 kaviro 3.5", t)
      for (i = 1; i in t; i += 2) limit[t[i]] = t[i + 1]
    }
    $1 == "a" { ticks[$3] = $9; next }
    !($3 in ticks) { next }
    {
      name = $2; rss = $4 / 1024; pss = $5 / 1024; priv = $6 / 1024; alone = $7 / 1024
      cpu = ($9 - ticks[$3]) * 100 / hz / dt
      held = check && (name in limit)
      mt = held ? (alone <= limit[name] ? "<= " limit[name] " ok" : "<= " limit[name] " MISSED") : "-"
      cpuheld = held && index(cputargeted, " " name " ")
      ct = cpuheld ? (cpu < 1 ? "< 1 ok" : "< 1 MISSED") : "-"
      printf "%-14s %7.1f %7.1f %7.2f %8.1f %14s %10.2f %8s\n", name, rss, pss, alone, priv, mt, cpu, ct
      if ((held && alone > limit[name]) || (cpuheld && cpu >= 1)) missed = 1
      if ((name in limit) && $8 != "-") {
        split($8, o, ":")
        shared = shared sprintf("  %s: %d other cop%s on the machine%s, sharing its pages: its PSS is lower than alone\n", name, o[1],
                                o[1] == 1 ? "y runs" : "ies run", o[2] ? " (" o[2] " of the very same file)" : "")
      }
    }
    END {
      print "PSS: as the kernel counts it; alone: PSS counted among the demo processes only, as the targets count it"
      if (shared != "") printf "other copies of the seven programs run:\n%s", shared
      else print "no other copy of the seven programs runs on the machine: PSS is their own"
      exit missed
    }'
}

run() {  # run NAME VEHICLES SECONDS PROFILE [FUSE]
  local name=$1
  mkdir -p "$work/$name"
  "$repo/demo/house.sh" --build "$build" --root "$work/$name/root" --vehicles "$2" --seconds "$3" \
    --profile "$4" --fuse "${5:-$fuse}" --events "$work/$name/events.txt" >"$work/$name/output.txt" 2>&1 &
  echo $! >"$work/$name/house.pid"
  for _ in $(seq 150); do
    grep -qs demo_status "$work/$name/root/run/demo.pids" && break
    sleep 0.2
  done
}

missed=0
run idle 0 45 "$repo/demo/house-profile.txt"
measure "idle, no vehicle" "$work/idle/root/run/demo.pids" 10 40 1 | tee "$work/idle.txt"
((PIPESTATUS[0])) && missed=1
wait "$(cat "$work/idle/house.pid")"

# The benchmark's house: the period's first load while the vehicles are
# probed, then a load step every 7 s, each at a random point of its second so
# that the steps fall on every phase of the 1 s control cycle.
profile=$work/bench-house.txt
awk -v quiet="$quiet" -v end="$seconds" 'BEGIN { n = 0; srand(38) }
  /^[0-9]/ { l1[n] = $2; l2[n] = $3; l3[n] = $4; n++ }
  END {
    print 0, l1[0], l2[0], l3[0]
    k = 0
    for (start = quiet; start < end - 5; start += 7) {
      at = start + rand()
      i = k % n; j = (k + 1) % n
      printf "%.3f %d %d %d\n%.3f %d %d %d\n", at, l1[i], l2[i], l3[i], at, l1[j], l2[j], l3[j]
      k++
    }
  }' "$repo/demo/bench-profile.txt" >"$profile"
run charging 2 "$seconds" "$profile"
measure "two vehicles charging, load steps" "$work/charging/root/run/demo.pids" $((quiet + 5)) $((quiet + 65)) 0 |
  tee "$work/charging.txt"
# The engine's JSON API beside the floor that an echo client sets on the same
# broker, while the house charges (shown: pavlon_api_benchmark judges it in a
# run of its own, where the engine's CPU is chosen).
api_bench=$build/pavlon/benchmarks/pavlon_api_benchmark
api_port=$(awk '$1 == "listener" { print $2; exit }' "$work/charging/root/etc/mosquitto.conf" 2>/dev/null)
if [ -x "$api_bench" ] && [ -n "$api_port" ] && grep -qs ' pavlon$' "$work/charging/root/run/demo.pids"; then
  echo
  echo "== the engine's JSON API: \"ship.getOwnSki\" request -> reply beside the echo floor"
  "$api_bench" --broker "127.0.0.1:$api_port" --samples 300 2>&1 | tee "$work/api.txt"
fi
wait "$(cat "$work/charging/house.pid")"
echo
echo "== the charging control over $seconds s (fuse $fuse A)"
/usr/bin/python3 "$repo/demo/bench-analyse.py" "$work/charging/events.txt" "$fuse" 2>"$work/steps.txt" |
  tee "$work/control.txt"
((PIPESTATUS[0])) && missed=1

# The house once more with Driveway's vehicle charging too (and the fuse 5 A
# larger, which leaves the three their minimum under the load), its driver
# stopped from once it charges to the end: tavessa's calls to the driver time
# out, and the Modbus wallboxes are to follow as they do above.
stall_from=60
stall_to=$((seconds - 10))
stall_fuse=$((fuse + 5))
run stalled 3 "$seconds" "$profile" "$stall_fuse"
kaviro_pid=$(awk '$2 == "kaviro" { print $1; exit }' "$work/stalled/root/run/demo.pids" 2>/dev/null)
if [ -n "$kaviro_pid" ]; then
  sleep "$stall_from"
  kill -STOP "$kaviro_pid"
  sleep $((stall_to - stall_from))
  kill -CONT "$kaviro_pid"
fi
wait "$(cat "$work/stalled/house.pid")"
echo
if [ -z "$kaviro_pid" ]; then
  echo "== no EEBUS driver ran in the stalled run; see $work/stalled/output.txt"
  missed=1
else
  echo "== the charging control over $seconds s (fuse $stall_fuse A, three vehicles) with kaviro stopped from" \
    "$stall_from s to $stall_to s"
  /usr/bin/python3 "$repo/demo/bench-analyse.py" "$work/stalled/events.txt" "$stall_fuse" 2>"$work/stalled-steps.txt" |
    tee "$work/stalled.txt"
  ((PIPESTATUS[0])) && missed=1
  tlog=$work/stalled/root/log/tavessa.log
  # Each failed call as the driver client logs it (its callers log it again).
  calls() { awk -v pat="$1" '$4 == "D-Bus:" && $0 ~ pat { n++ } END { print n + 0 }' "$tlog"; }
  echo "failed calls of tavessa: to brisko $(calls 'Failed to call org\.hesk\.brisko1')," \
    "to kaviro $(calls 'Call of org\.hesk\.kaviro1\..* timed out$') timed out and" \
    "$(calls 'Call of org\.hesk\.kaviro1\..* not sent:') not sent while it owed an answer;" \
    "the bus's limit of pending calls reached $(calls 'maximum number of pending replies') times" |
    tee -a "$work/stalled.txt"
fi
for name in idle charging stalled; do
  if ! grep -q "every process of the demo has ended" "$work/$name/output.txt"; then
    echo "a process of the $name run did not end; see $work/$name/output.txt"
    missed=1
  fi
done
echo
if ((missed)); then
  echo "bench: a target was missed (results in $work)"
  exit 1
fi
echo "bench: every target met (results in $work)"
