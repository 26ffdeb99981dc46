#!/usr/bin/env bash
# The demo's scenario headless, inside a network namespace of its own:
# starts the house for a bounded time and checks what the live line showed,
# that the vehicle was throttled on the load step and recovered (with
# --expect-throttle), and that every process of the demo ended.
# With --expect-probing it also checks that the charging control probed the
# vehicle with the minimum current on the line; with --expect-eebus that the
# vehicle at the EEBUS wallbox Driveway got a limit above 0 and drew current;
# with --expect-all-charging that the live line once showed every wallbox
# charging with its vehicle drawing current, all at the same time; with
# --mode lock --expect-nothing that no vehicle was probed, none drew current
# and none was shown charging.
# With --kill-driver T the EEBUS wallbox driver (kaviro) is killed T seconds
# after the start and not restarted: the wallbox Driveway goes into failsafe,
# the screen shows it so, and the house and its meter count what the
# wallbox allows the vehicle (6 A) instead of the last limit written.
# With --pipe-lines N the demo runs without --seconds into "head -n N" and
# must end, every process with it, once head has ended.
# --vehicles N is the demo's (default 1: Garage's vehicle alone); --demo-house
# runs the demo's own house (its profile and main fuse) instead of the test's
# (tests/demo/house-profile.txt under a 25 A fuse).
# Usage: scenario.sh SOURCE_DIR BUILD_DIR WORK_DIR SECONDS [--vehicles N] [--demo-house] [--expect-probing]
#        [--expect-throttle] [--expect-eebus] [--expect-all-charging] [--mode M --expect-nothing]
#        [--kill-driver T] [--pipe-lines N]
set -uo pipefail
all=("$@")
src=$1 build=$2 work=$3 seconds=$4
expect_throttle=0 expect_probing=0 expect_eebus=0 expect_all=0 expect_nothing=0 vehicles=1 demo_house=0 mode=grid
kill_driver=0 pipe_lines=0
set -- "${@:5}"
while (($#)); do
  case $1 in
    --expect-throttle) expect_throttle=1 ;;
    --expect-probing) expect_probing=1 ;;
    --expect-eebus) expect_eebus=1 ;;
    --expect-all-charging) expect_all=1 ;;
    --demo-house) demo_house=1 ;;
    --expect-nothing) expect_nothing=1 ;;
    --mode) mode=$2; shift ;;
    --vehicles) vehicles=$2; shift ;;
    --kill-driver) kill_driver=$2; shift ;;
    --pipe-lines) pipe_lines=$2; shift ;;
  esac
  shift
done
if [ -z "${HESK_SCENARIO_IN_NETNS:-}" ]; then
  export HESK_SCENARIO_IN_NETNS=1
  exec unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "${all[@]}"
fi
rm -rf "$work"
mkdir -p "$work"
out=$work/output.txt
house=(--profile "$src/tests/demo/house-profile.txt" --fuse 25)
((demo_house)) && house=()
failed=0
check() { if eval "$2"; then echo "ok: $1"; else echo "FAILED: $1"; failed=1; fi; }
# check_none_left: no process the demo recorded is still alive.
check_none_left() {
  local alive= pid name
  while read -r pid name; do
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && alive+=" $name($pid)"
  done <"$work/root/run/demo.pids"
  check "no process of the demo left:${alive:- none}" '[ -z "$alive" ]'
}
demo=("$src/demo/house.sh" --build "$build" --root "$work/root" "${house[@]}" --mode "$mode" --vehicles "$vehicles"
      --events "$work/events.txt")
if ((pipe_lines)); then
  # No --seconds: only the end of the pipe can end it before the time-out.
  err=$work/stderr.txt
  began=$(date +%s)
  timeout -s INT "$seconds" "${demo[@]}" 2>"$err" | head -n "$pipe_lines" >"$out"
  status=${PIPESTATUS[0]}
  took=$(($(date +%s) - began))
  cat "$out" "$err"
  check "the demo ended with its reader, not by the time-out of $seconds s (status $status, after $took s)" \
    '[ "$status" -ne 124 ] && ((took < seconds))'
  check "the reader got its $pipe_lines lines" '[ "$(wc -l <"$out")" -eq "$pipe_lines" ]'
  check "every process of the demo ended" 'grep -q "every process of the demo has ended" "$err"'
  check_none_left
  exit $failed
fi
timeout -s INT $((seconds + 30)) "${demo[@]}" --seconds "$seconds" >"$out" 2>&1 &
demo_pid=$!
if ((kill_driver)); then
  # The driver's pid from the demo's list, once the demo has started it.
  for _ in $(seq $((kill_driver * 10))); do sleep 0.1; done
  driver=$(awk '$2 == "kaviro" {print $1}' "$work/root/run/demo.pids" 2>/dev/null)
  [ -n "$driver" ] && kill -KILL "$driver" && echo "killed kaviro ($driver) after $kill_driver s"
fi
wait "$demo_pid"
status=$?
cat "$out"
check "the demo ended with status 0 (was $status)" '[ "$status" -eq 0 ]'
check "every process of the demo ended" 'grep -q "every process of the demo has ended" "$out"'
check_none_left
check "every program the demo started is recorded" 'grep -q gundrel "$work/root/run/demo.pids"'
# The metering daemon logs to the syslog socket below the root in the
# background: its start and its end are in its log, each with its time.
stamped_gundrel='^[A-Z][a-z]{2} [ 1-3][0-9] [0-9:]{8} gundrel\[[0-9]+\]: '
check "gundrel's log holds its start and its end" \
  'grep -Eq "${stamped_gundrel}Sucessfully started$" "$work/root/log/gundrel.log" &&
   grep -Eq "${stamped_gundrel}Exiting...$" "$work/root/log/gundrel.log"'
check "the live line showed grid currents" 'grep -q "grid L1 " "$out"'
check "the live line showed both wallboxes" 'grep -q "Garage: " "$out" && grep -q "Carport: " "$out"'
if ((expect_probing)); then
  check "the charging control probed the plugged-in vehicle" 'grep -q "Garage: probing" "$out"'
  check "the probing current (6 A) was written to register 261" \
    'grep -Eq "^[0-9]+ write 1 261 (6[0-9]|[7-9][0-9]|[1-9][0-9][0-9])$" "$work/events.txt"'
fi
if ((expect_eebus)); then
  check "the live line showed the EEBUS wallbox" 'grep -q "Driveway: " "$out"'
  check "the EEBUS vehicle got a limit above 0" \
    'grep -Eq "Driveway: [^|]* limit ([1-9][0-9]*\.[0-9]|0\.[1-9]) A" "$out"'
  check "the EEBUS vehicle drew current" 'grep -Eq "Driveway: [^|]* draws ([1-9][0-9]*\.[0-9]|0\.[1-9]) A" "$out"'
fi
if ((expect_all)); then
  # A line on which Garage, Carport and Driveway each show "charging" and a
  # current of at least 1 A drawn.
  charging='charging set [0-9.]+ A (reg261|limit) [0-9.-]+( A)? draws ([1-9][0-9]*\.[0-9])'
  check "all three vehicles charged at the same time" \
    'grep -Eq "Garage: $charging A .*Carport: $charging A .*Driveway: $charging A" "$out"'
  check "no probing attempt failed" '! grep -q "Probing failed\|Probing I Min has failed" "$work/root/log/tavessa.log"'
fi
if ((expect_nothing)); then
  lines=$(grep -c "^[0-9][0-9]:.* grid " "$out")
  check "the live line ran ($lines lines)" '[ "$lines" -ge 10 ]'
  check "every vehicle plugged in" \
    'grep -q "Garage: connected" "$out" && grep -q "Carport: connected" "$out" && grep -q "Driveway: connected" "$out"'
  check "no vehicle was probed" '! grep -q ": probing" "$out"'
  # Driveway's vehicle draws its most for the moment between plugging in
  # and the engine's first limit; the last 15 s count.
  last=$(grep "^[0-9][0-9]:.* grid " "$out" | tail -n 15)
  check "no wallbox was shown charging in the last 15 s" '! grep -q ": charging" <<<"$last"'
  check "no vehicle drew current in the last 15 s" '! grep -Eq "draws ([1-9][0-9]*\.[0-9]|0\.[1-9]) A" <<<"$last"'
fi
if ((kill_driver)); then
  check "the driver was killed" '[ -n "$driver" ]'
  check "the wallbox went into failsafe" 'grep -Eq "^[0-9]+ failsafe Driveway 1$" "$work/events.txt"'
  check "the live line showed Driveway in failsafe" 'grep -q "Driveway: failsafe " "$out"'
  # What the house counts Driveway's vehicle drawing (mA per phase), before
  # the failsafe and at the end; and whether the meter, once the house's
  # load had stood for 2 s, read what the house gave it.
  verdict=$(awk '
    $2 == "failsafe" && $3 == "Driveway" && $4 == 1 && !tf { tf = $1; after = before }
    $2 == "eebus" { if (!tf) before = $3; else after = $3 }
    $2 == "grid" { gt[n] = $1; g1[n] = $3; g2[n] = $4; g3[n] = $5; n++ }
    $2 == "meter" && tf && $1 > tf + 3000 {
      # the last load given at least 2 s before this record
      k = -1
      for (i = n - 1; i >= 0; i--) if (gt[i] <= $1 - 2000) { k = i; break }
      if (k < 0 || (k + 1 < n && gt[k + 1] <= $1)) next
      d = 0
      split($3 " " $4 " " $5, m, " ")
      a[1] = g1[k]; a[2] = g2[k]; a[3] = g3[k]
      for (p = 1; p <= 3; p++) { x = m[p] - (a[p] < 0 ? -a[p] : a[p]); if (x < 0) x = -x; if (x > d) d = x }
      if (d <= 300) same++; else other++
    }
    END { printf "failsafe=%s before=%s after=%s meter_same=%d meter_other=%d\n", tf ? "yes" : "no", before, after, same, other }' \
    "$work/events.txt")
  echo "Driveway's vehicle as the house counts it: $verdict"
  before=$(sed -n 's/.* before=\([0-9]*\).*/\1/p' <<<"$verdict")
  after=$(sed -n 's/.* after=\([0-9]*\).*/\1/p' <<<"$verdict")
  same=$(sed -n 's/.* meter_same=\([0-9]*\).*/\1/p' <<<"$verdict")
  other=$(sed -n 's/.* meter_other=\([0-9]*\).*/\1/p' <<<"$verdict")
  check "the vehicle drew more than the failsafe's 6 A before it" '[ "${before:-0}" -gt 6000 ]'
  check "in failsafe the house counts 6 A for it, not the last limit" '[ "${after:-x}" = 6000 ]'
  check "the meter read what the house drew ($same records alike, $other not)" \
    '[ "${same:-0}" -ge 3 ] && [ "$((4 * ${other:-0}))" -lt "${same:-0}" ]'
fi
if ((expect_throttle)); then
  # Register 261 of the Garage wallbox (slave 1): charging at some current,
  # pulled down by at least 3 A after the load step, then up again.
  verdict=$(awk '$2 == "write" && $3 == 1 && $4 == 261 { v[n++] = $5 }
    END {
      hi = -1; lo = -1; up = 0
      for (i = 0; i < n; i++) {
        if (hi < 0) { if (v[i] >= 60) hi = v[i]; continue }
        if (lo < 0) { if (v[i] <= hi - 30) lo = v[i]; else if (v[i] > hi) hi = v[i]; continue }
        if (v[i] < lo) lo = v[i]
        if (v[i] >= lo + 30) up = 1
      }
      printf "%s charging=%d throttled=%d recovered=%d\n", (hi >= 60 && lo >= 0 && up) ? "yes" : "no", hi, lo, up
    }' "$work/events.txt")
  echo "register 261 of Garage: $verdict"
  check "the vehicle charged, was throttled on the load step and came back up" '[ "${verdict%% *}" = yes ]'
fi
exit $failed
