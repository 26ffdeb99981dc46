# The demo's options, read and checked in one place: sourced by demo/house.sh
# and by scripts/demo, which checks them before it builds anything.  Sets
# mode, fuse, vehicles, profile, seconds, build, root, events and plain; ends the
# calling script with status 2 (the reason and the usage on stderr) when one
# is wrong, and prints the usage and ends with 0 on --help.
# $repo must be set to the repository's top.

demo_usage() {
  cat <<EOF2
Usage: scripts/demo [options]   (demo/house.sh [options] on a built tree)
  --mode lock|grid|pv|hybrid  charge mode (default grid)
  --fuse AMPS                 main fuse per phase, 6 to 400 (default 35)
  --vehicles 0|1|2|3          vehicles that plug in: into Garage, Carport, then
                              the EEBUS wallbox Driveway (default 3)
  --profile FILE              the house's load and solar production (default demo/house-profile.txt)
  --seconds N                 end by itself after N seconds (default: run until Ctrl-C)
  --plain                     one status line a second instead of the screen (the
                              default when the output is not a terminal)
  --build DIR                 build folder (default build/, or \$HESK_BUILD_DIR)
  --root DIR                  demo root folder (default demo-root/; emptied at start)
  --events FILE               record meter records, register writes, the limits
                              written to Driveway's vehicle and the house's load
                              steps with their times (for demo/bench.sh)
EOF2
}

demo_options() {
  mode=grid
  fuse=35
  seconds=0
  vehicles=3
  profile=$repo/demo/house-profile.txt
  build=${HESK_BUILD_DIR:-$repo/build}
  root=$repo/demo-root
  events=
  plain=0
  local bad=
  while (($#)); do
    case $1 in
      -h|--help) demo_usage; exit 0 ;;
      --plain) plain=1; shift; continue ;;
      --mode|--fuse|--vehicles|--profile|--seconds|--build|--root|--events)
        if (($# < 2)); then bad="$1 wants a value"; break; fi ;;
      *) bad="unknown option $1"; break ;;
    esac
    case $1 in
      --mode) mode=$2 ;;
      --fuse) fuse=$2 ;;
      --vehicles) vehicles=$2 ;;
      --profile) profile=$(realpath -m "$2") ;;
      --seconds) seconds=$2 ;;
      --build) build=$(realpath -m "$2") ;;
      --root) root=$(realpath -m "$2") ;;
      --events) events=$(realpath -m "$2") ;;
    esac
    shift 2
  done
  if [ -z "$bad" ]; then
    case $mode in
      lock|grid|pv|hybrid) ;;
      *) bad="unknown charge mode $mode (lock, grid, pv or hybrid)" ;;
    esac
  fi
  if [ -z "$bad" ] && ! { [[ $fuse =~ ^[0-9]{1,3}$ ]] && ((10#$fuse >= 6 && 10#$fuse <= 400)); }; then
    bad="--fuse wants whole amperes (6-400)"
  fi
  [ -z "$bad" ] && ! [[ $vehicles =~ ^[0-3]$ ]] && bad="--vehicles wants 0, 1, 2 or 3"
  [ -z "$bad" ] && ! [[ $seconds =~ ^[0-9]{1,9}$ ]] && bad="--seconds wants a whole number"
  [ -z "$bad" ] && ! [ -f "$profile" -a -r "$profile" ] && bad="cannot read the profile $profile"
  # The root is emptied at start: only a folder that is new, empty or an
  # earlier demo's root (it holds the demo's lock file) is taken.
  if [ -z "$bad" ] && [ -d "$root" ] && [ ! -e "$root/.lock" ] && [ -n "$(ls -A "$root")" ]; then
    bad="$root is not empty and not a demo root; choose another --root"
  fi
  if [ -n "$bad" ]; then
    echo "${0##*/}: $bad" >&2
    demo_usage >&2
    exit 2
  fi
  fuse=$((10#$fuse))
  seconds=$((10#$seconds))
}

# A path as the demo shows it: relative to the current folder where that is
# the shorter (demo-root/log rather than the whole path).
demo_short() {
  local relative
  relative=$(realpath -m -s --relative-to=. "$1")
  if ((${#relative} < ${#1})); then echo "$relative"; else echo "$1"; fi
}
