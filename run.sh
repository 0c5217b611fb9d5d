#!/usr/bin/env bash
# Kanva GL: set up, build, test and demo.
#   ./run.sh setup            install the Debian packages the project needs (only what is missing)
#   ./run.sh build [--asan]   configure and build
#   ./run.sh test  [--asan|--tsan]   setup + build + every test through CTest (sanitizer builds optional)
#   ./run.sh demo             setup + build + run the sample host
#   ./run.sh bench            setup + build + run the benchmarks
#   ./run.sh fuzz [seconds]   clang build of the libFuzzer targets in build-fuzz, each run for
#                             a bounded time (default 60 s each); not part of CI
set -euo pipefail
cd "$(dirname "$0")"

# What the build and the tests need (checked on Debian 12 "bookworm"): setup fails without them.
PACKAGES=(
  cmake ninja-build g++ pkg-config binutils
  libgtest-dev libgmock-dev googletest
  libsdl2-dev libgl-dev libegl-dev libegl-mesa0 libgl1-mesa-dri libx11-dev
  xvfb xauth   # the virtual X server of the GLX display-database test (xvfb-run)
  libudev-dev libpng-dev libjpeg-dev zlib1g-dev libtinyexr-dev libstb-dev lzma-dev
  liblzma-dev   # independent LZMA decoder of the shader-file tests (never linked into the module)
  antlr3 libantlr3c-dev
  libsquish-dev   # reference decoder of the image tests (never linked into the module)
)
# What only the benchmarks (their reference libraries) and the fuzzers need: installed when
# the release has them under these names; a missing one skips its benchmark or the fuzz build.
OPTIONAL_PACKAGES=(
  libbenchmark-dev libssl-dev libglm-dev nlohmann-json3-dev libxxhash-dev rapidjson-dev libsimdjson-dev
  clang libclang-rt-14-dev
  libeigen3-dev   # reference solver of the float-bitmap benchmarks
)

missing_of() {
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      echo "$p"
    fi
  done
}

setup() {
  local missing optional sudo=""
  mapfile -t missing < <(missing_of "${PACKAGES[@]}")
  mapfile -t optional < <(missing_of "${OPTIONAL_PACKAGES[@]}")
  if [ ${#missing[@]} -eq 0 ] && [ ${#optional[@]} -eq 0 ]; then
    return 0
  fi
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  if [ ${#missing[@]} -gt 0 ]; then
    $sudo apt-get update -qq
    echo "Installing: ${missing[*]}"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  fi
  # A bench- or fuzz-only package never fails the setup: it is tried only when this
  # release's package lists know it, without asking for a password, and a refusal
  # only skips what needs it.
  local quiet_sudo=""
  if [ -n "$sudo" ]; then quiet_sudo="sudo -n"; fi
  for p in "${optional[@]}"; do
    if apt-cache show "$p" >/dev/null 2>&1 &&
      DEBIAN_FRONTEND=noninteractive $quiet_sudo apt-get install -y -qq "$p" >/dev/null 2>&1; then
      continue
    fi
    echo "Optional package $p is not available here: the benchmark or fuzz build that needs it is skipped"
  done
}

ASAN=0
TSAN=0
for a in "$@"; do
  if [ "$a" = "--asan" ]; then ASAN=1; fi
  if [ "$a" = "--tsan" ]; then TSAN=1; fi
done
BUILD_DIR=build
CMAKE_ARGS=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "$ASAN" -eq 1 ]; then
  BUILD_DIR=build-asan
  CMAKE_ARGS+=(-DKANVA_SANITIZE=ON -DKANVA_BUILD_BENCH=OFF)
elif [ "$TSAN" -eq 1 ]; then
  BUILD_DIR=build-tsan
  CMAKE_ARGS+=(-DKANVA_TSAN=ON -DKANVA_BUILD_BENCH=OFF)
fi
JOBS=$(nproc 2>/dev/null || echo 8)

build() {
  cmake -S . -B "$BUILD_DIR" "${CMAKE_ARGS[@]}" >/dev/null
  cmake --build "$BUILD_DIR" -j "$JOBS"
}

cmd=${1:-test}
case "$cmd" in
  setup) setup ;;
  build) setup; build ;;
  test)
    setup; build
    if [ "$ASAN" -eq 1 ]; then
      export ASAN_OPTIONS=${ASAN_OPTIONS:-strict_string_checks=1:check_initialization_order=1}
      export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    fi
    if [ "$TSAN" -eq 1 ]; then
      export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
    fi
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" --timeout 600
    ;;
  demo)
    setup; build
    SDL_VIDEODRIVER=${SDL_VIDEODRIVER:-offscreen} "$BUILD_DIR/host/kanva-sample" "${@:2}"
    ;;
  bench)
    setup; build
    for b in "$BUILD_DIR"/bench/bench_*; do
      [ -x "$b" ] && "$b" --benchmark_min_time=0.2
    done
    ;;
  fuzz)
    setup
    if ! command -v clang++ >/dev/null; then
      echo "The fuzz build needs clang (Debian packages clang and libclang-rt-14-dev)" >&2
      exit 1
    fi
    FUZZ_SECONDS=${2:-60}
    FUZZ_DIR=build-fuzz
    cmake -S . -B "$FUZZ_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DKANVA_FUZZ=ON -DKANVA_SANITIZE=OFF -DKANVA_BUILD_BENCH=OFF >/dev/null
    FUZZ_TARGETS=()
    for src in tests/fuzz/fuzz_*.cpp; do
      FUZZ_TARGETS+=("$(basename "$src" .cpp)")
    done
    cmake --build "$FUZZ_DIR" -j "$JOBS" --target "${FUZZ_TARGETS[@]}"
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    for t in "${FUZZ_TARGETS[@]}"; do
      # New inputs go to the corpus in the build directory; the checked-in seeds are only read.
      corpus="$FUZZ_DIR/fuzz-corpus/$t"
      seeds="tests/fuzz/seeds/${t#fuzz_}"
      mkdir -p "$corpus" "$FUZZ_DIR/fuzz-artifacts"
      dirs=("$corpus")
      if [ -d "$seeds" ]; then dirs+=("$seeds"); fi
      echo "== $t for ${FUZZ_SECONDS}s"
      "$FUZZ_DIR/tests/fuzz/$t" -max_total_time="$FUZZ_SECONDS" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="$FUZZ_DIR/fuzz-artifacts/$t-" -print_final_stats=1 "${dirs[@]}"
    done
    ;;
  *)
    echo "usage: $0 {setup|build|test|demo|bench|fuzz} [--asan|--tsan] [seconds]" >&2
    exit 2
    ;;
esac
