# Sourced by bench/run and bench/rounds from the project root: builds the given targets in Release
# (build/release-bench: build/bench is the normal build's own folder for bench/, which a second
# build there would overwrite) and sets build, zelkprog, zelksim, measure, refclient, unitcost, window.
#   release_build TARGET...
release_build() {
  build=$PWD/build/release-bench
  local jobs
  jobs=$(nproc)
  [ "$jobs" -gt 8 ] && jobs=8
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZELK_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$jobs" --target "$@" >/dev/null
  zelkprog=$build/Src/zelkprog/cli/zelkprog
  zelksim=$build/Src/zelksim/zelksim
  measure=$build/bench/measure
  refclient=$build/bench/refclient
  unitcost=$build/bench/unitcost
  window=$build/Src/ZelkEeprom/ZelkEeprom
}
