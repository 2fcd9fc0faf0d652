#!/usr/bin/env bash
# A board project built with the build tree's CMake toolchain file, its ctest
# run on the simulated board: examples/cmake-project, copied with two more
# tests that must fail (a program whose result is not 0, a program that
# faults), built for a cluster's ARM core and for the central core. ctest's
# report must pass the example's tests and fail the two others, the programs'
# output (the core each ran on, the fault line) must be in it; once with a
# board host for each test, once on one board host for every test, run two at
# a time.
#   cmake_project_test.sh BUILD_DIR CMAKE CTEST GENERATOR
set -euo pipefail
build=$(cd "$1" && pwd)
cmake=$2
ctest=$3
generator=$4
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
toolchain=$build/share/tk40912/cmake/tk40912-toolchain.cmake
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }
[ -e "$toolchain" ] || fail "no toolchain file at $toolchain"

cp -r "$source_dir/examples/cmake-project" "$work/project"
cat >"$work/project/unmapped.c" <<'END'
int main(void) {
  *(volatile unsigned*)0x50000000u = 1;  // no memory and no registers there
  return 0;
}
END
cat >>"$work/project/CMakeLists.txt" <<'END'
add_test(NAME sum_wrong COMMAND sum 2 3 6)
add_executable(unmapped unmapped.c)
add_test(NAME unmapped COMMAND unmapped)
END

# check_report CORE_PLACE OUTPUT: ctest's verdict on each test and what the
# programs printed.
check_report() {
  local place=$1 out=$2
  for passed in sum sorted; do
    grep -qE "Test +#[0-9]+: $passed \.+ +Passed" <<<"$out" || fail "$passed did not pass: $out"
  done
  for failed in sum_wrong unmapped; do
    grep -qE "Test +#[0-9]+: $failed \.+\*+Failed" <<<"$out" || fail "$failed did not fail: $out"
  done
  grep -qE '50% tests passed, 2 tests failed out of 4' <<<"$out" || fail "no summary of 2 failures in 4: $out"
  grep -qF "core $place: sum 10, expected 10" <<<"$out" || fail "sum did not run on core $place: $out"
  grep -qF "core $place: sum 5, expected 6" <<<"$out" || fail "sum_wrong did not run on core $place: $out"
  grep -qF 'sorted: arm sdk core board cluster program' <<<"$out" || fail "no output of sorted: $out"
  grep -qE "ERROR: Core $place stopped: write to an unmapped address" <<<"$out" ||
    fail "no fault line of core $place: $out"
}

for core in cluster central; do
  [ "$core" = cluster ] && place=0.-1 || place=-1.-1
  echo "-- TK40912_CORE=$core"
  dir=$work/build-$core
  timeout 300 "$cmake" -S "$work/project" -B "$dir" -G "$generator" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DTK40912_CORE="$core" -DTK40912_TEST_TIMEOUT=30000 >"$work/configure.log" 2>&1 ||
    fail "configure failed: $(cat "$work/configure.log")"
  timeout 300 "$cmake" --build "$dir" >"$work/build.log" 2>&1 || fail "build failed: $(cat "$work/build.log")"
  for program in sum sorted unmapped; do
    [ -f "$dir/$program.abs" ] || fail "no $program.abs built"
  done
  # A board host for each test.
  status=0
  out=$(cd "$dir" && timeout 300 env -u TK40912_DEVICE_DIR "$ctest" -V --timeout 120 2>&1) || status=$?
  [ "$status" -ne 0 ] || fail "ctest passed with two failing tests: $out"
  check_report "$place" "$out"
done

# One board host for every test, two at a time: each test holds the board
# for its run; the board host's report counts a reset for each.
echo "-- TK40912_DEVICE_DIR of one board host, ctest -j2"
status=0
out=$(cd "$work/build-cluster" && timeout 300 "$build/sim/tk40912sim" --report -- "$ctest" -V -j2 --timeout 120 2>&1) ||
  status=$?
[ "$status" -ne 0 ] || fail "ctest passed with two failing tests: $out"
check_report 0.-1 "$out"
grep -qE 'tk40912pci00: resets 4,' <<<"$out" || fail "the four tests did not each reset the one board: $out"
echo "-- board project built and tested"
