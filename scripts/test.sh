#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice: once as
# built for use, once with AddressSanitizer and UndefinedBehaviorSanitizer; then runs
# every fuzz target for a short, bounded time (FUZZ_SECONDS, default 20 each).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh

echo "== Format =="
# Every tracked C++ source as the project's .clang-format lays it out.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

JOBS=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DTARVIK_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
  ctest --test-dir "$dir" --output-on-failure -j "$JOBS" --timeout 300
}

echo "== Tests =="
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== Tests with AddressSanitizer and UndefinedBehaviorSanitizer =="
# Without the benchmarks and picture programs: it runs neither, and linking them twice
# more costs minutes.
run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTARVIK_SANITIZE=ON -DTARVIK_EXTRAS=OFF
echo "== Fuzz targets, ${FUZZ_SECONDS:-20}s each =="
# Built once with clang (only the targets and what they link); a crash fails the run and
# leaves its input in build-fuzz/fuzz-artifacts with the command that reproduces it.
bash fuzz/run.sh build-fuzz "${FUZZ_SECONDS:-20}"
