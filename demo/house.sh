#!/usr/bin/env bash
# The house on simulated hardware: starts a private broker and system bus, the
# platform stand-ins, the metering daemon on the simulated chip, the wallbox
# driver with two simulated wallboxes, the EEBUS engine with a simulated EEBUS
# wallbox, the pairing manager and the EEBUS wallbox driver, the charging
# control and the system configuration service, plugs vehicles in and shows
# the house on one screen (one status line a second through a pipe or with
# --plain).
# Everything lives below the demo root; everything it started is stopped again
# on Ctrl-C (or after --seconds).
set -uo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
loglevel=${HESK_DEMO_LOGLEVEL:-info}
. "$repo/demo/options.sh"
demo_options "$@"
if [ "$(id -u)" -ne 0 ]; then
  echo "house.sh: the metering daemon needs root (real-time priority); run as root or with sudo" >&2
  exit 1
fi

# A message of the demo; when standard output has gone (the reader of a
# pipe ended), it goes to standard error instead.
note() {
  if [ -t 1 ]; then
    printf '\033[1m[demo]\033[0m %s\n' "$*" 2>/dev/null
  else
    printf '[demo] %s\n' "$*" 2>/dev/null
  fi || printf '[demo] %s\n' "$*" >&2 2>/dev/null || true
}

# One demo per root folder at a time; the lock lives inside the folder.  Only
# this script holds it: every child is started with descriptor 9 closed, so a
# program left over from a killed demo never keeps the next one out.
mkdir -p "$root"
exec 9>"$root/.lock"
if ! flock -n 9; then
  echo "house.sh: another demo runs on $root" >&2
  exit 1
fi
find "$root" -mindepth 1 -maxdepth 1 ! -name .lock -exec rm -rf {} +
mkdir -p "$root"/{etc,log,run/hesk,dev,cfglog/system,cfglog/apps,usr/bin,var}

bin() { echo "$build/$1"; }
have() { [ -x "$(bin "$1")" ]; }

pids=()
names=()
cleaned=0
cleanup() {
  ((cleaned)) && return
  cleaned=1
  # Stopping is not interrupted; a reader of the output that has gone
  # (SIGPIPE) does not end it half way.
  trap '' INT TERM HUP PIPE
  echo 2>/dev/null
  note "stopping the house"
  if [ -f "$root/run/gundrel.pid" ]; then
    HESK_ROOT=$root "$(bin gundrel/gundrel)" -k >/dev/null 2>&1
    for _ in $(seq 50); do [ -f "$root/run/gundrel.pid" ] || break; sleep 0.1; done
  fi
  local i
  # Programs restarted by hand (demo/README.md, "Restarting a program") first.
  if [ -f "$root/run/restarted.pids" ]; then
    local pid
    while read -r pid _; do kill -TERM "$pid" 2>/dev/null; done <"$root/run/restarted.pids"
  fi
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null
    for _ in $(seq 50); do kill -0 "${pids[i]}" 2>/dev/null || break; sleep 0.1; done
    if kill -0 "${pids[i]}" 2>/dev/null; then
      note "${names[i]} did not end on SIGTERM; killing it"
      kill -KILL "${pids[i]}" 2>/dev/null
    fi
    wait "${pids[i]}" 2>/dev/null
  done
  local left=0
  for ((i = 0; i < ${#pids[@]}; i++)); do
    kill -0 "${pids[i]}" 2>/dev/null && { note "${names[i]} (${pids[i]}) still runs"; left=1; }
  done
  if [ -f "$root/run/gundrel.pid" ] && kill -0 "$(cat "$root/run/gundrel.pid" 2>/dev/null)" 2>/dev/null; then
    note "gundrel still runs"; left=1
  fi
  ((left)) || note "every process of the demo has ended"
  return $left
}
# Ctrl-C, SIGTERM, a closed terminal and a reader of the output that ended
# (demo/house.sh | tee, then Ctrl-C) all stop the house the same way.
trap 'cleanup; exit 130' INT
trap 'cleanup; exit 143' TERM
trap 'cleanup; exit 129' HUP
trap 'cleanup; exit 141' PIPE

# The time stamp syslog adds on the device, in front of each line of a log.
stamp=
have demo/demo_stamp && stamp=$(bin demo/demo_stamp)

# start NAME LOGFILE COMMAND...: a child of this script, output to its log,
# each line with its time (start_unstamped: as it comes, for a file that the
# demo itself reads; start_appending: as it comes, appended to a log that
# another writes to as well).
start() { start_child 1 "$@"; }
start_unstamped() { start_child 0 "$@"; }
start_appending() { start_child 2 "$@"; }
start_child() {
  local stamped=$1 name=$2 log=$3
  shift 3
  # A session of its own: Ctrl-C reaches only this script, which then stops
  # everything in the reverse order of start-up.
  if ((stamped == 1)) && [ -n "$stamp" ]; then
    setsid "$@" > >(exec "$stamp" >"$log" 9>&-) 2>&1 </dev/null 9>&- &
  elif ((stamped == 2)); then
    setsid "$@" >>"$log" 2>&1 </dev/null 9>&- &
  else
    setsid "$@" >"$log" 2>&1 </dev/null 9>&- &
  fi
  pids+=($!)
  names+=("$name")
  echo "$! $name" >>"$root/run/demo.pids"
  # Out of the shell's job table: a program killed by hand (README,
  # "Restarting a program") gives no "Killed" notice on the terminal when it
  # is reaped; the stop below waits on it by its pid all the same.
  disown $!
}

# wait_for SECONDS DESCRIPTION COMMAND...: polls until the command succeeds
# (what the demo waits on is a port, a bus name or a file appearing).
wait_for() {
  local limit=$1 what=$2
  shift 2
  local n=$((limit * 40))
  while ((n-- > 0)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.025
  done
  note "$what did not come up within ${limit} s"
  return 1
}
fail() {
  note "$*"
  cleanup
  exit 1
}

free_port() {
  local p
  for _ in $(seq 100); do
    p=$((20000 + RANDOM % 40000))
    [ -z "$(ss -Hltn "sport = :$p" 2>/dev/null)" ] && { echo "$p"; return 0; }
  done
  return 1
}

# What does not wait on another starts at once: first the broker, the bus
# and the wallbox line, then every program that needs only those two, each
# waited on by what shows that it is ready (a port, a bus name, a socket, a
# line of its log).  The house and the screen start last.
t_start=$(date +%s%N)
elapsed() { printf '%d.%d s' $((($(date +%s%N) - t_start) / 1000000000)) $((($(date +%s%N) - t_start) / 100000000 % 10)); }

# --- files that need nothing running ------------------------------------------
port=$(free_port) || fail "no free loopback port"
cat >"$root/etc/mosquitto.conf" <<EOF
listener $port 127.0.0.1
set_tcp_nodelay true
allow_anonymous true
persistence false
user root
log_dest stderr
EOF
bus_socket=$root/run/dbus/system_bus_socket
mkdir -p "$root/run/dbus"
{
  cat <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <auth>EXTERNAL</auth>
  <listen>unix:path=$bus_socket</listen>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Properties"/>
  </policy>
  <policy user="root">
    <!-- the live line follows the set-points sent to the wallbox driver -->
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Monitoring"/>
  </policy>
EOF
  for f in "$repo"/*/dbus/*.conf "$repo"/platform/*/dbus/*.conf; do
    [ -f "$f" ] && echo "  <include>$f</include>"
  done
  echo "</busconfig>"
} >"$root/etc/system-bus.conf"
token=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
mkdir -p "$root/etc/gatrin"
printf '{"tokens":{"%s":{"user":"demo","roles":["user","admin"]}}}\n' "$token" >"$root/etc/gatrin/tokens.json"
chmod 600 "$root/etc/gatrin/tokens.json"
cat >"$root/etc/quillon.conf" <<EOF
serial=HESK-DEMO-000001
product_name=hesk home controller (demo)
device_type=hesk-hc1
firmware_version=1.0.0
hardware_revision=B
manufacturer_name=hesk
product_code=HC1
creation_year=2026
EOF
if have platform/tools/hesk_fake_tool; then
  # The outside commands of the configuration service and the pairing
  # manager, at the paths they start them from below the root; each call is
  # recorded in $root/fake-tools.
  mkdir -p "$root/fake-tools"
  for t in /usr/bin/heskcfg /usr/bin/heskpkg /usr/bin/systemctl /usr/bin/sudo /apps/installed/gundrel/bin/rendat \
           /usr/bin/timedatectl /sbin/hwclock /bin/journalctl /usr/bin/uptime /sbin/ip /sbin/reboot; do
    mkdir -p "$root$(dirname "$t")"
    ln -sf "$(bin platform/tools/hesk_fake_tool)" "$root$t"
  done
fi
: >"$root/dev/spidev0.0"
writes=$root/var/wallbox-writes.log
control=$root/run/wallboxes.ctl
chip_script=$root/etc/chip-load.txt
printf 'interval 100\nat 0 i=3000,2500,3500 u=230000,231000,229500 pf=950 f=50000\n' >"$chip_script"

# The EEBUS engine (pavlon) meets one simulated EEBUS wallbox, Driveway, that
# needs trust; its vehicle (the third) plugs in about 15 s after the wallbox
# connects.  lumora initialises the engine and keeps its heartbeat, kaviro
# turns the engine's notifications into wallbox records; then the wallbox is
# pre-trusted over lumora's REST route, as a user would.
eebus=0
eebus_failsafe=
have pavlon/main/pavlon && have lumora/backend/lumora && have kaviro/backend/kaviro && eebus=1
eebus_ski=cbf6e412945ddd816843938f7d27148b7759eea7
lumora_listen=127.0.0.1:9999
pavlon_dir=$root/cfglog/apps/pavlon
lumora_dir=$root/cfglog/apps/lumora
cert_pid=
if ((eebus)); then
  mkdir -p "$pavlon_dir" "$lumora_dir" "$root/apps/installed/presets/apps/lumora" "$root/run/hesk/apps/kaviro"
  # A fresh own certificate and key for the engine's security store, made
  # while the broker and the bus start.
  (
    openssl ecparam -name prime256v1 -genkey -noout -out "$pavlon_dir/own-key.pem" 2>/dev/null &&
      openssl ec -in "$pavlon_dir/own-key.pem" -outform DER -out "$pavlon_dir/prime256v1KeyDER.bin" 2>/dev/null &&
      openssl req -new -x509 -key "$pavlon_dir/own-key.pem" -outform DER -out "$pavlon_dir/prime256v1CertDER.bin" \
        -subj "/CN=HESK-DEMO" -days 3650 -addext "subjectKeyIdentifier=hash" 2>/dev/null
    status=$?
    rm -f "$pavlon_dir/own-key.pem"
    exit $status
  ) 9>&- &
  cert_pid=$!
  printf '[default]\nlevel = notice\n[loggers]\npavlon = notice\n' >"$pavlon_dir/logger.config"
  printf '%s\n' "[DeviceConfiguration]" "ShipId = HESK-DEMO" "SpineDeviceAddress = d:hesk-demo" "" \
    "[MqttConfiguration]" "ClientId = hesk-app-pavlon" "Host = 127.0.0.1" "Port = $port" \
    "RxTopic = eebus/to_eebus" "TxTopic = eebus/from_eebus" >"$pavlon_dir/pavlon.ini"
  # Driveway's vehicle is the third: with fewer, the wallbox stays empty.
  # Prints what the wallbox allows its vehicle per phase in failsafe.
  eebus_failsafe=$(/usr/bin/python3 - "$repo/demo/eebus-scenario.json" "$pavlon_dir/eebus-scenario.json" "$vehicles" <<'EOF2'

import json, sys
scenario = json.load(open(sys.argv[1]))
if int(sys.argv[3]) < 3:
    for device in scenario["devices"]:
        device["entities"] = [e for e in device["entities"] if e.get("type") != "EV"]
json.dump(scenario, open(sys.argv[2], "w"))
# An engine restarted by hand finds the vehicle plugged in already.
for device in scenario["devices"]:
    for entity in device["entities"]:
        entity.pop("discoverAfter", None)
json.dump(scenario, open(sys.argv[2].replace(".json", "-restart.json"), "w"))
for device in scenario["devices"]:
    for entity in device["entities"]:
        vehicle = entity.get("vehicle", {})
        if "failsafeLimit" in vehicle:
            print(vehicle["failsafeLimit"] / 230 / len(vehicle["phases"]))
            sys.exit(0)
EOF2
  ) || fail "could not write the EEBUS scenario"
  echo '{"max_nr_connections": 0, "require_external_init": 0}' >"$root/apps/installed/presets/apps/lumora/config.json"
fi
tavessa_dir=$root/cfglog/apps/tavessa
mkdir -p "$tavessa_dir"
fuse_ma=$((fuse * 1000))
cat >"$tavessa_dir/config.json" <<EOF
{"charge_mode":{"mode":"$mode","mincharginpowerquota":0,"minpvpowerquota":0,"lastminchargingpowerquota":0,"lastminpvpowerquota":0,"controlledby":0},"evse_limit":{"limit":5},"overload_protection":{"grid_type":3,"main_fuse":[$fuse_ma,$fuse_ma,$fuse_ma],"deactivate_frontend_cfg":false},"probing_parameters":{"min_step_index":0}}
EOF
brisko_socket=$root/run/hesk/apps/brisko/socket
brisko_config=$root/cfglog/apps/brisko/config.json
mkdir -p "$(dirname "$brisko_config")" "$(dirname "$brisko_socket")"

# --- broker, system bus and the wallbox line ------------------------------------
mosquitto_bin=$(command -v mosquitto || echo /usr/sbin/mosquitto)
start mosquitto "$root/log/mosquitto.log" "$mosquitto_bin" -c "$root/etc/mosquitto.conf"
dbus_bin=$(command -v dbus-daemon || echo /usr/bin/dbus-daemon)
start dbus-daemon "$root/log/dbus-daemon.log" "$dbus_bin" --nofork --nopidfile --config-file="$root/etc/system-bus.conf"
if have platform/wallboxsim/wallboxsim; then
  start wallboxsim "$root/log/wallboxsim.log" "$(bin platform/wallboxsim/wallboxsim)" \
    --link "$root/dev/ttyAPP1" --slaves 1,2 --log "$writes" --control "$control"
fi
wait_for 5 "the broker" bash -c "exec 3<>/dev/tcp/127.0.0.1/$port" || fail "see $(demo_short "$root")/log/mosquitto.log"
note "MQTT broker on 127.0.0.1:$port"
wait_for 5 "the system bus" test -S "$bus_socket" || fail "see $(demo_short "$root")/log/dbus-daemon.log"
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$bus_socket
export HESK_ROOT=$root
note "private system bus at $(demo_short "$bus_socket")"

has_name() {
  busctl --address="$DBUS_SYSTEM_BUS_ADDRESS" call org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus NameHasOwner s "$1" 2>/dev/null | grep -q true
}

# What a program restarted by hand needs (demo/README.md, "Restarting a program").
printf 'export DBUS_SYSTEM_BUS_ADDRESS=%q HESK_ROOT=%q HESK_DEMO_PORT=%q HESK_DEMO_BUILD=%q\n' \
  "$DBUS_SYSTEM_BUS_ADDRESS" "$root" "$port" "$build" >"$root/run/demo.env"

# --- everything that needs only the broker and the bus ----------------------------
# The platform stand-ins.
standins=()
standin() {  # standin NAME BUSNAME ARGS...
  local name=$1 busname=$2
  shift 2
  if ! have "platform/$name/$name"; then
    note "stand-in $name is not built; left out"
    return 0
  fi
  start "$name" "$root/log/$name.log" "$(bin "platform/$name/$name")" "$@"
  standins+=("$busname")
}
standin gatrin org.hesk.gatrin1 --tokens "$root/etc/gatrin/tokens.json"
standin vitomar org.hesk.vitomar1 --record "$root/log/vitomar.record"
standin fennic org.hesk.fennic1
standin systemd org.freedesktop.systemd1 --record "$root/log/systemd.record"

# The metering daemon on the simulated chip; it goes into the background by
# itself once it has started, so it is started beside the others.  In the
# background it logs to the syslog socket below the root: the demo's syslog
# (demo_stamp --syslog) writes those records to its log, after what it prints
# before (both append to the log).
gundrel_pid=
if have gundrel/gundrel && [ -f "$(bin platform/meterchip/libhesk_meterchip_shim.so)" ]; then
  if [ -n "$stamp" ]; then
    start_appending syslog "$root/log/gundrel.log" "$stamp" --syslog "$root/dev/log"
    wait_for 5 "the syslog socket" test -S "$root/dev/log"
  fi
  # A sanitizer build's runtime must come before the shim (HESK_SANITIZER_PRELOAD).
  LD_PRELOAD="${HESK_SANITIZER_PRELOAD:+$HESK_SANITIZER_PRELOAD }$(bin platform/meterchip/libhesk_meterchip_shim.so)" \
    HESK_METERCHIP_SCRIPT=$chip_script \
    "$(bin gundrel/gundrel)" -i 127.0.0.1 -r "$port" > >(exec ${stamp:-cat} >>"$root/log/gundrel.log" 9>&-) 2>&1 9>&- &
  gundrel_pid=$!
fi

# The system configuration service.
if have norvane/backend/norvane; then
  norvane_dir=$root/cfglog/apps/norvane
  mkdir -p "$norvane_dir" "$root/run/hesk/apps/norvane"
  # The board's LEDs as plain files (the standard board's two red/green pairs).
  for led in quarmel:green:network quarmel:red:network quarmel:green:sensor quarmel:red:sensor; do
    mkdir -p "$root/sys/class/leds/$led"
    echo "[none] timer heartbeat" >"$root/sys/class/leds/$led/trigger"
    echo 0 >"$root/sys/class/leds/$led/brightness"
  done
  pushd "$norvane_dir" >/dev/null
  # Without the right to set the clock: a time set through its REST route
  # fails instead of setting the machine's clock.
  start norvane "$root/log/norvane.log" setpriv --bounding-set -sys_time --inh-caps -sys_time -- \
    "$(bin norvane/backend/norvane)" --logconsole --loglevel "$loglevel" \
    --broker 127.0.0.1 --broker-port "$port" --config "$norvane_dir/serial_config.json" --listen 127.0.0.1:5051
  popd >/dev/null
fi

# The wallbox driver.  Without the configuration service (not built) it
# cannot claim the line over REST; it then drives the wallboxes of a
# configuration file written by hand.
have_brisko=0
if have brisko/backend/brisko && [ -f "$root/log/wallboxsim.log" ]; then
  have_brisko=1
  if ! have norvane/backend/norvane; then
    cat >"$brisko_config" <<EOF
{"evse":[
 {"uuid":"7d1c2a0e-5b1f-4c52-9e55-0d6f3a8b1c01","parent_uuid":"7d1c2a0e-5b1f-4c52-9e55-0d6f3a8b1c01","label":"Garage","slave_addr":"1","modbus_interface":"APP1","number_of_outlets":1},
 {"uuid":"7d1c2a0e-5b1f-4c52-9e55-0d6f3a8b1c02","parent_uuid":"7d1c2a0e-5b1f-4c52-9e55-0d6f3a8b1c02","label":"Carport","slave_addr":"2","modbus_interface":"APP1","number_of_outlets":1}]}
EOF
  fi
  start brisko "$root/log/brisko.log" "$(bin brisko/backend/brisko)" --logconsole --loglevel "$loglevel" \
    -b 127.0.0.1 -m "$port" -g "" -c "$brisko_config"
fi

# The EEBUS engine; the pairing manager and the EEBUS wallbox driver follow
# once it is connected (below).
if ((eebus)); then
  wait "$cert_pid" || fail "could not make the engine's certificate (openssl)"
  pushd "$pavlon_dir" >/dev/null
  start pavlon "$root/log/pavlon.log" env PAVLON_REMOTE_SCENARIO="$pavlon_dir/eebus-scenario.json" \
    "$(bin pavlon/main/pavlon)" "$pavlon_dir/pavlon.ini"
  popd >/dev/null
fi

# The pairing manager asks the engine at once when it starts (and waits
# seconds for an answer that does not come), so it starts once the engine is
# connected, and with it the EEBUS wallbox driver.  kaviro learns the wallbox
# only from announcements made while it runs: it is up before the wallbox is
# pre-trusted (and so connects).
if ((eebus)); then
  wait_for 10 "pavlon" grep -q "We are connected." "$root/log/pavlon.log" || fail "see $(demo_short "$root")/log/pavlon.log"
  pushd "$lumora_dir" >/dev/null
  start lumora "$root/log/lumora.log" "$(bin lumora/backend/lumora)" -logconsole -loglevel "$loglevel" \
    -b 127.0.0.1 -m "$port" -listen "$lumora_listen"
  popd >/dev/null
  start kaviro "$root/log/kaviro.log" "$(bin kaviro/backend/kaviro)" -logconsole -loglevel "$loglevel" \
    -b 127.0.0.1 -m "$port" -g ""
fi

# The charging control (stopped before the wallbox drivers, which take its
# last set-points).
if have tavessa/backend/tavessa; then
  pushd "$tavessa_dir" >/dev/null
  start tavessa "$root/log/tavessa.log" "$(bin tavessa/backend/tavessa)" -logconsole -loglevel "$loglevel" \
    -b 127.0.0.1 -bp "$port" -c "$tavessa_dir/config.json" -listen 127.0.0.1:5060
  popd >/dev/null
fi

# The set-points as the wallbox drivers receive them, for the screen.
setpoints=$root/log/setpoints.json
start_unstamped busctl-monitor "$setpoints" busctl --address="$DBUS_SYSTEM_BUS_ADDRESS" monitor --json=short \
  --match "type='method_call',interface='org.hesk.brisko1.MaxChargingCurrent',member='SetMaxChargingCurrent'" \
  --match "type='method_call',interface='org.hesk.kaviro1.MaxChargingCurrent',member='SetMaxChargingCurrent'"

# --- readiness ------------------------------------------------------------------
for busname in "${standins[@]}"; do
  wait_for 5 "$busname" has_name "$busname"
done
note "stand-ins up; demo token (user, admin): $token"
if [ -n "$gundrel_pid" ]; then
  if wait "$gundrel_pid"; then
    echo "$(cat "$root/run/gundrel.pid" 2>/dev/null) gundrel" >>"$root/run/demo.pids"
    note "gundrel samples the simulated metering chip (pid $(cat "$root/run/gundrel.pid" 2>/dev/null))"
  else
    fail "gundrel did not start; see $root/log/gundrel.log"
  fi
else
  note "gundrel is not built; no meter records"
fi
wallboxes=()
if [ -f "$root/log/wallboxsim.log" ]; then
  wait_for 5 "the simulated wallbox line" grep -Eq '^([A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} )?ready' "$root/log/wallboxsim.log" || fail "see $(demo_short "$root")/log/wallboxsim.log"
  : >>"$writes"
  note "two simulated Walther-Werke wallboxes on $(demo_short "$root/dev/ttyAPP1")"
fi
if have norvane/backend/norvane; then
  if wait_for 10 "norvane" has_name org.hesk.norvane1; then
    note "norvane: serial ports, LEDs, settings (REST 127.0.0.1:5051/api/norvane)"
  fi
else
  note "norvane is not built: brisko reads its wallboxes from a file"
fi
rest_brisko() {  # rest_brisko METHOD PATH [BODY]
  local args=(-sS --max-time 5 --unix-socket "$brisko_socket" -X "$1" -H "Authorization: Bearer $token")
  [ $# -ge 3 ] && args+=(-H "Content-Type: application/json" --data-binary "$3")
  curl "${args[@]}" -w '\n%{http_code}' "http://localhost/api/brisko$2"
}
if ((have_brisko)); then
  wait_for 10 "brisko" test -S "$brisko_socket" || fail "see $(demo_short "$root")/log/brisko.log"
  if has_name org.hesk.norvane1; then
    for wb in 'Garage 1' 'Carport 2'; do
      set -- $wb
      answer=$(rest_brisko POST /evse "{\"label\":\"$1\",\"slave_addr\":\"$2\",\"modbus_interface\":\"APP1\"}")
      [ "${answer##*$'\n'}" = 200 ] || fail "adding wallbox $1 over REST failed: $answer"
    done
    note "Garage (slave 1) and Carport (slave 2) added by POST /api/brisko/evse"
  else
    note "Garage (slave 1) and Carport (slave 2) from $(demo_short "$brisko_config")"
  fi
  wallboxes=(--wallbox Garage=1 --wallbox Carport=2)
else
  note "brisko is not built: no wallboxes driven"
fi
eebus_args=()
eebus_journal=
if ((eebus)); then
  wait_for 10 "lumora" has_name org.hesk.lumora_heartbeat1 || fail "see $(demo_short "$root")/log/lumora.log"
  wait_for 10 "kaviro" has_name org.hesk.kaviro1 || fail "see $(demo_short "$root")/log/kaviro.log"
  pretrusted=
  for _ in $(seq 400); do
    answer=$(curl -sS --max-time 5 -X POST -H "Authorization: Bearer $token" -H "Content-Type: application/json" \
      --data-binary "{\"remotedevice\":{\"ski\":\"$eebus_ski\"}}" -w '%{http_code}' -o /dev/null \
      "http://$lumora_listen/api/lumora/pretrust" 2>/dev/null)
    [ "$answer" = 200 ] && { pretrusted=1; break; }
    sleep 0.025
  done
  [ -n "$pretrusted" ] || fail "pre-trusting the EEBUS wallbox failed; see $root/log/lumora.log"
  note "EEBUS wallbox Driveway pre-trusted by POST /api/lumora/pretrust"
  if ((vehicles >= 3)); then
    note "a vehicle plugs into Driveway about 15 s after it connects"
  else
    note "no vehicle plugs into Driveway"
  fi
  eebus_args=(--eebus-journal "Driveway=$pavlon_dir/journal.jsonl")
  [ -n "$eebus_failsafe" ] && eebus_args+=(--eebus-failsafe "$eebus_failsafe")
  eebus_journal=$pavlon_dir/journal.jsonl
else
  note "pavlon, lumora or kaviro is not built: no EEBUS wallbox"
fi
tavessa_args=()
if have tavessa/backend/tavessa; then
  if wait_for 10 "tavessa" has_name org.hesk.tavessa1; then
    note "tavessa controls the charging (REST 127.0.0.1:5060/api/tavessa)"
    note "its settings: $(demo_short "$tavessa_dir/config.json")"
    tavessa_args=(--tavessa 127.0.0.1:5060 --token-file "$root/etc/gatrin/tokens.json" --tavessa-log "$root/log/tavessa.log" --logs "$(demo_short "$root/log")")
  fi
else
  note "tavessa is not built: nobody sends set-points, the vehicles wait"
fi

# --- the house and its vehicles ----------------------------------------------
# Garage's vehicle takes up to 16 A, Carport's up to 32 A (a car with a 22 kW
# charger: its probing finds room beside the other two vehicles' minimum).
vehicle_args=()
plugs=()
((vehicles >= 1)) && vehicle_args+=(--vehicle 1@2:16) && plugs+=("into Garage after 2 s")
((vehicles >= 2)) && vehicle_args+=(--vehicle 2@4:32) && plugs+=("into Carport after 4 s")
house_status=$root/run/house.status
house_args=(--profile "$profile" --script "$chip_script" --writes "$writes" --control "$control"
            --status "$house_status" "${vehicle_args[@]}")
[ -n "$events" ] && house_args+=(--events "$events")
# The meter sees what Driveway's vehicle draws, too.
[ -n "$eebus_journal" ] && house_args+=(--eebus-journal "$eebus_journal")
[ -n "$eebus_journal" ] && [ -n "$eebus_failsafe" ] && house_args+=(--eebus-failsafe "$eebus_failsafe")
if [ -f "$root/log/wallboxsim.log" ]; then
  start demo_house "$root/log/house.log" "$(bin demo/demo_house)" "${house_args[@]}"
  # It writes its state once it has read the profile; a profile it cannot
  # read ends it at once.
  for _ in $(seq 500); do
    [ -f "$house_status" ] || ! kill -0 "${pids[-1]}" 2>/dev/null && break
    sleep 0.01
  done
  if ! [ -f "$house_status" ]; then
    note "the house did not start: $(head -c 500 "$root/log/house.log")"
    cleanup
    exit 1
  fi
  case ${#plugs[@]} in
    0) plugged="no vehicle plugs into Garage or Carport" ;;
    1) plugged="a vehicle plugs ${plugs[0]}" ;;
    *) plugged="vehicles plug ${plugs[0]} and ${plugs[1]}" ;;
  esac
  note "house load from $(demo_short "$profile")"
  note "$plugged"
fi

# --- the screen -----------------------------------------------------------------
status_args=(--port "$port" --fuse "$fuse" --mode "$mode" --writes "$writes" --setpoints "$setpoints"
             --house "$house_status" "${wallboxes[@]}" "${eebus_args[@]}" "${tavessa_args[@]}")
[ -n "$events" ] && status_args+=(--events "$events")
((plain)) && status_args+=(--plain)
((seconds > 0)) && status_args+=(--seconds "$seconds")
note "charge mode $mode, main fuse $fuse A; up after $(elapsed); Ctrl-C ends the demo"
"$(bin demo/demo_status)" "${status_args[@]}" 9>&- &
status_pid=$!
pids+=("$status_pid")
names+=(demo_status)
echo "$status_pid demo_status" >>"$root/run/demo.pids"
wait "$status_pid"
cleanup
exit $?
