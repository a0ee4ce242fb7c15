# Shared steps of the libFuzzer scripts (sourced, not run). The caller sets
# root (the repository) and out (build-fuzz/) first.

# clang with the fuzzer runtime (Debian 12: clang 14 and libclang-rt-14-dev).
fuzz_ensure_clang() {
  if command -v clang++ >/dev/null 2>&1 &&
     echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
       clang++ -x c++ -fsanitize=fuzzer - -o /dev/null >/dev/null 2>&1; then
    return 0
  fi
  echo "Installing clang and its fuzzer runtime"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends clang libclang-rt-14-dev
}

fuzz_common=(-std=c++20 -O1 -g -fno-omit-frame-pointer
  -fsanitize=address,undefined -fno-sanitize-recover=undefined)

# fuzz_compile NAME SOURCES...: compiles the units into $out/NAME-obj,
# BUILD_JOBS at a time (default 3; a caller may set fuzz_build_jobs), a unit
# again only when it, the calling script or any header of ours is newer than
# its object; sets fuzz_objects (the object files, in the order of the units).
# Each wait reports its unit's failure (the caller runs with set -e).
fuzz_compile() {
  local name="$1"
  shift
  local objects="$out/$name-obj" jobs="${fuzz_build_jobs:-${BUILD_JOBS:-3}}" running=0 source object newest_header
  mkdir -p "$objects"
  newest_header="$(find "$root/core" "$root/model" "$root/media" "$root/net" "$root/recognition" "$root/platform" \
    "$root/bridge" -name '*.h' -printf '%T@\n' | sort -n | tail -1)"
  fuzz_objects=()
  for source in "$@"; do
    object="$objects/$(echo "$source" | tr '/' '_').o"
    fuzz_objects+=("$object")
    if [ ! -f "$object" ] || [ "$root/$source" -nt "$object" ] || [ "$0" -nt "$object" ] ||
       [ "$(stat -c %Y "$object")" -lt "${newest_header%.*}" ]; then
      clang++ "${fuzz_common[@]}" -I"$root" -fsanitize=fuzzer-no-link -c "$root/$source" -o "$object" &
      running=$((running + 1))
      if [ "$running" -ge "$jobs" ]; then
        wait -n
        running=$((running - 1))
      fi
    fi
  done
  while [ "$running" -gt 0 ]; do
    wait -n
    running=$((running - 1))
  done
}

# fuzz_build NAME TARGET_SOURCE LIBS -- SOURCES...: compiles the units
# (fuzz_compile) and links every one of them into $out/NAME-fuzz.
fuzz_build() {
  local name="$1" target="$2" libs="$3"
  shift 4
  fuzz_compile "$name" "$@"
  # shellcheck disable=SC2086 # libs is a list of linker flags
  clang++ "${fuzz_common[@]}" -I"$root" -fsanitize=fuzzer "$root/$target" "${fuzz_objects[@]}" \
    $libs -pthread -o "$out/$name-fuzz"
}

# fuzz_build_archive NAME TARGET LIBS -- SOURCES...: as fuzz_build, for many
# units: they go into one archive, $out/NAME-obj/libNAME-deps.a, of which the
# linker takes only the objects the target reaches.
fuzz_build_archive() {
  local name="$1" target="$2" libs="$3"
  shift 4
  fuzz_compile "$name" "$@"
  local archive="$out/$name-obj/lib$name-deps.a"
  rm -f "$archive"
  ar rcs "$archive" "${fuzz_objects[@]}"
  # shellcheck disable=SC2086 # libs is a list of linker flags
  clang++ "${fuzz_common[@]}" -I"$root" -fsanitize=fuzzer "$root/$target" "$archive" \
    $libs -pthread -o "$out/$name-fuzz"
}

# fuzz_run NAME SECONDS MAX_LEN [extra libFuzzer options...]: runs $out/NAME-fuzz
# on $out/NAME-corpus (JOBS=N processes), failures into $out/NAME-artifacts.
fuzz_run() {
  local name="$1" seconds="$2" max_len="$3"
  shift 3
  local jobs="${JOBS:-1}"
  mkdir -p "$out/$name-artifacts"
  cd "$out"
  local options=(-max_total_time="$seconds" -artifact_prefix="$out/$name-artifacts/" -print_final_stats=1
    -max_len="$max_len")
  if [ "$jobs" -gt 1 ]; then
    options+=(-fork="$jobs")
  fi
  exec "$out/$name-fuzz" "${options[@]}" "$@" "$out/$name-corpus"
}
