# Sourced by scripts/test, scripts/demo and scripts/fuzz: the settings of the
# build folders they make, so that a folder two of them share (build/) is
# configured alike whichever comes first.
#
# New build folders use Ninja: it keeps every processor busy to the end and
# finds an up-to-date tree at once.  A folder configured before keeps the
# generator it has.
export CMAKE_GENERATOR=${CMAKE_GENERATOR:-Ninja}
# Line tables only (-g1): backtraces and sanitizer reports still name file
# and line, and a build does a quarter less work than with full debug
# information.  The optimised builds (normal, demo, fuzzing):
release_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
# The sanitizer build, unoptimised: it builds fastest (a fifth less work than
# -O1) and its tests take no longer.
sanitizer_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O0 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O0 -g1 -DNDEBUG")
