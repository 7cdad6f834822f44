# Sourced by ./run.sh and ./test.sh: how both make the build folders, so that
# neither rebuilds the other's work.

# New build folders are Ninja's, which keeps both cores busy across targets;
# a folder made before keeps its own generator.
if [ -z "${CMAKE_GENERATOR:-}" ] && command -v ninja >/dev/null; then
  export CMAKE_GENERATOR=Ninja
fi

# The Linux builds carry line tables rather than full debugging information:
# sanitizer, fuzzer and valgrind reports keep their files and lines, and the
# builds take about a quarter less time.
line_tables=(-DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_DEBUG=-g1)
