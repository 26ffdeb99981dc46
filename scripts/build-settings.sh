# Sourced by scripts/test, scripts/demo and scripts/fuzz: the settings of the
# build folders they make, so that a folder two of them share (build/) is
# configured alike whichever comes first.
#
# New build folders use Ninja: it keeps every processor busy to the end and
# finds an up-to-date tree at once.  A folder configured before keeps the
# generator it has.
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}
# The builds' settings are the presets of CMakePresets.json (table of each
# setting, its measured effect and its off switch: cmake/README.md).  The
# normal build (scripts/test and scripts/demo), the sanitizer build and the
# libFuzzer build (scripts/fuzz); -B overrides a preset's folder.
release_flags=(--preset normal)
sanitizer_flags=(--preset sanitize)
fuzz_flags=(--preset fuzz)
# The compiler of the sanitize and fuzz presets.
hesk_clang_cxx=clang++-16
# hesk_fresh DIR COMPILER: prints --fresh when DIR was configured with
# another C++ compiler.  CMake would drop the old cache for the new compiler
# and with it every other setting on its command line (the sanitizer build
# would come out without sanitizers), so such a folder is configured afresh.
hesk_fresh() {
  local cache=$1/CMakeCache.txt used
  [ -f "$cache" ] || return 0
  used=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$cache")
  [ "${used##*/}" = "$2" ] || echo --fresh
}
# A compiler cache (ccache) shared by every checkout on the machine: its
# folder lies outside the checkout (HESK_CCACHE_DIR, else CCACHE_DIR, else
# ~/.cache/hesk-ccache) and paths are taken relative to the checkout's top, so
# that a fresh clone of a tree built before compiles little.
# HESK_CCACHE=0 builds without it; `ccache -C` with that folder as CCACHE_DIR
# (or removing the folder) clears it.
hesk_ccache_dir=${HESK_CCACHE_DIR:-${CCACHE_DIR:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/hesk-ccache}}
# A cache folder that cannot be made or written would fail every compile.
if [ "${HESK_CCACHE:-1}" != 0 ] && command -v ccache >/dev/null &&
  mkdir -p "$hesk_ccache_dir" 2>/dev/null && [ -w "$hesk_ccache_dir" ]; then
  export CCACHE_DIR=$hesk_ccache_dir
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
  # The tests' precompiled header under clang names the folder it was built
  # in: its checksum beside it stands for it (cmake/BuildCost.cmake).
  export CCACHE_PCH_EXTSUM=${CCACHE_PCH_EXTSUM:-1}
  # Depend mode for the files compiled on their own: cmake/BuildCost.cmake.
  launchers=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
else
  launchers=(-DCMAKE_C_COMPILER_LAUNCHER= -DCMAKE_CXX_COMPILER_LAUNCHER=)
fi
release_flags+=("${launchers[@]}")
sanitizer_flags+=("${launchers[@]}")
fuzz_flags+=("${launchers[@]}")
