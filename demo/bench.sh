#!/usr/bin/env bash
# The demo's benchmark (not a test): runs the house twice inside a network
# namespace of its own, first idle (no vehicle), then with two vehicles
# charging under load steps, and prints every figure beside its target:
#   - per program, idle: proportional (PSS) and private memory beside the
#     resident set, and CPU time as a share of one core;
#   - the reaction of the charging control: from the first meter record that
#     shows a load step of the house to the first register write that answers
#     it, over steps placed at random in the phase of the 1 s control cycle;
#   - the control cycles until every phase is under the main fuse again after
#     a step over it;
#   - the engine's request -> reply median beside an echo client's on the
#     same broker (shown).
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

# The system's programs are held to the targets; the stand-ins, the broker,
# the bus and the demo's own programs are shown beside them.
targeted=" gundrel brisko tavessa norvane "

# sample PIDFILE: "name pid rss_kB pss_kB private_kB cpu_ticks" per live process.
sample() {
  local pid name
  while read -r pid name; do
    [ -r "/proc/$pid/stat" ] || continue
    local stat mem
    stat=$(sed 's/^.*) //' "/proc/$pid/stat")
    mem=$(awk '/^Rss:/ { r = $2 } /^Pss:/ { p = $2 } /^Private_(Clean|Dirty):/ { q += $2 }
               END { print r + 0, p + 0, q + 0 }' "/proc/$pid/smaps_rollup" 2>/dev/null)
    set -- $stat
    echo "$name $pid ${mem:-0 0 0} $((${12} + ${13}))"
  done <"$1"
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
    -v targeted="$targeted" '
    BEGIN {
      printf "%-14s %8s %8s %10s %10s %14s %10s\n", "program", "RSS MB", "PSS MB", "private MB", "target", "CPU % of core", "target"
    }
    $1 == "a" { ticks[$3] = $7; next }
    !($3 in ticks) { next }
    {
      name = $2; rss = $4 / 1024; pss = $5 / 1024; priv = $6 / 1024
      cpu = ($7 - ticks[$3]) * 100 / hz / dt
      held = check && index(targeted, " " name " ")
      mt = held ? (pss < 4 ? "< 4 ok" : "< 4 MISSED") : "-"
      ct = held ? (cpu < 1 ? "< 1 ok" : "< 1 MISSED") : "-"
      printf "%-14s %8.1f %8.1f %10.1f %10s %14.2f %10s\n", name, rss, pss, priv, mt, cpu, ct
      if (held && (pss >= 4 || cpu >= 1)) missed = 1
    }
    END { exit missed }'
}

run() {  # run NAME VEHICLES SECONDS PROFILE
  local name=$1
  mkdir -p "$work/$name"
  "$repo/demo/house.sh" --build "$build" --root "$work/$name/root" --vehicles "$2" --seconds "$3" \
    --profile "$4" --fuse "$fuse" --events "$work/$name/events.txt" >"$work/$name/output.txt" 2>&1 &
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
for name in idle charging; do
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
