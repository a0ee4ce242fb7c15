#!/usr/bin/env bash
# Configures (once) and builds everything into build/, using every core.
# BUILD_DIR and BUILD_TYPE may be set to build elsewhere or differently.
# BUILD_TESTS=ON or OFF says whether the GoogleTest executables are built (they
# need GoogleTest installed): a folder configured without them is configured
# again when ON is asked for; unset, a new folder gets ON and an existing one
# keeps what it has. BUILD_BENCHMARKS=ON does the same for the benchmarks of
# bench/ (PLATEWISE_BUILD_BENCHMARKS), which a new folder leaves out unless
# asked. Further arguments go to cmake --build (--target ...).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
build_type="${BUILD_TYPE:-RelWithDebInfo}"
build_tests="${BUILD_TESTS:-}"
build_benchmarks="${BUILD_BENCHMARKS:-}"

cache="$build_dir/CMakeCache.txt"
if [ ! -f "$build_dir/build.ninja" ] && [ ! -f "$build_dir/Makefile" ]; then
  # A folder whose first configuration failed keeps the generator it chose.
  generator=(-G Ninja)
  [ -f "$cache" ] && generator=()
  # CMake's own lines go nowhere; this one says what the pause before the
  # build's progress is.
  echo "Configuring $build_dir ($build_type build; CMake's output is not shown)..."
  cmake -S "$root" -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE="$build_type" \
    -DPLATEWISE_BUILD_TESTS="${build_tests:-ON}" -DPLATEWISE_BUILD_BENCHMARKS="${build_benchmarks:-OFF}" >/dev/null
else
  again=()
  if [ "$build_tests" = ON ] && grep -q '^PLATEWISE_BUILD_TESTS:BOOL=OFF$' "$cache"; then
    again+=(-DPLATEWISE_BUILD_TESTS=ON)
  fi
  # A folder made before the option existed has no line for it: also off.
  if [ "$build_benchmarks" = ON ] && ! grep -q '^PLATEWISE_BUILD_BENCHMARKS:BOOL=ON$' "$cache"; then
    again+=(-DPLATEWISE_BUILD_BENCHMARKS=ON)
  fi
  if [ "${#again[@]}" -gt 0 ]; then
    cmake -S "$root" -B "$build_dir" "${again[@]}" >/dev/null
  fi
fi
cmake --build "$build_dir" --parallel "$(nproc)" "$@"
