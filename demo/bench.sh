#!/usr/bin/env bash
# The demo's benchmark (not a test): runs the house twice inside a network
# namespace of its own, first idle (no vehicle), then with two vehicles
# charging under load steps, and reports resident memory and CPU time per
# second of every program, the latency from a meter record to the register
# write, and the control cycles the overload protection needs after a step.
# Usage: demo/bench.sh [--build DIR] [--seconds N (default 600)] [--fuse A]   (needs root)
set -uo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${HESK_BUILD_DIR:-$repo/build}
seconds=600
quiet=100  # both vehicles are probed one after the other before the first step
fuse=25
while (($#)); do
  case $1 in
    --build) build=$(realpath "$2"); shift ;;
    --seconds) seconds=$2; shift ;;
    --fuse) fuse=$2; shift ;;
    *) echo "bench.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
if [ -z "${HESK_BENCH_IN_NETNS:-}" ]; then
  export HESK_BENCH_IN_NETNS=1
  exec unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" --build "$build" --seconds "$seconds" --fuse "$fuse"
fi
work=$repo/demo-root/bench
mkdir -p "$work"
hz=$(getconf CLK_TCK)

# sample PIDFILE: "name pid rss_kB cpu_ticks" per live process.
sample() {
  while read -r pid name; do
    [ -r "/proc/$pid/stat" ] || continue
    local stat rss
    stat=$(sed 's/^.*) //' "/proc/$pid/stat")
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
    set -- $stat
    echo "$name $pid ${rss:-0} $((${12} + ${13}))"
  done <"$1"
}

# measure LABEL PIDFILE FROM TO: per-second CPU and memory between two samples.
measure() {
  local label=$1 pids=$2 from=$3 to=$4
  sleep "$from"
  local a b
  a=$(sample "$pids")
  sleep $((to - from))
  b=$(sample "$pids")
  echo "== $label (over $((to - from)) s)"
  printf '%-12s %10s %14s\n' program "RSS kB" "CPU ms per s"
  join <(sort <<<"$a") <(sort <<<"$b") | awk -v hz="$hz" -v dt=$((to - from)) \
    '{ printf "%-12s %10d %14.1f\n", $1, $6, ($7 - $4) * 1000 / hz / dt }'
}

run() {  # run NAME VEHICLES SECONDS PROFILE
  local name=$1
  rm -rf "${work:?}/$name"
  mkdir -p "$work/$name"
  "$repo/demo/house.sh" --build "$build" --root "$work/$name/root" --vehicles "$2" --seconds "$3" \
    --profile "$4" --fuse "$fuse" --events "$work/$name/events.txt" >"$work/$name/output.txt" 2>&1 &
  echo $! >"$work/$name/house.pid"
  for _ in $(seq 100); do [ -s "$work/$name/root/run/demo.pids" ] && grep -q demo_status "$work/$name/root/run/demo.pids" && break; sleep 0.2; done
}

run idle 0 40 "$repo/demo/house-profile.txt"
measure "idle, no vehicle" "$work/idle/root/run/demo.pids" 8 38
wait "$(cat "$work/idle/house.pid")"

# The benchmark's house: the period's first load while the vehicles are
# probed, then the period of bench-profile.txt over and over.
profile=$work/bench-house.txt
awk -v quiet="$quiet" -v end="$seconds" 'BEGIN { n = 0 }
  /^[0-9]/ { at[n] = $1; l1[n] = $2; l2[n] = $3; l3[n] = $4; n++ }
  END {
    print 0, l1[0], l2[0], l3[0]
    period = at[n - 1]
    for (start = quiet; start < end; start += period)
      for (i = 0; i < n - 1; i++) print start + at[i], l1[i], l2[i], l3[i]
  }' "$repo/demo/bench-profile.txt" >"$profile"
run charging 2 "$seconds" "$profile"
measure "two vehicles charging, load steps" "$work/charging/root/run/demo.pids" $((quiet + 5)) $((quiet + 65))
wait "$(cat "$work/charging/house.pid")"
echo "== latency and overload protection over $seconds s (fuse $fuse A)"
/usr/bin/python3 "$repo/demo/bench-analyse.py" "$work/charging/events.txt" "$fuse"
grep -q "every process of the demo has ended" "$work/charging/output.txt" && echo "every process ended"
