#!/usr/bin/env bash
# Builds the fuzz targets once (clang, TARVIK_FUZZ=ON) and runs each for SECONDS, as many
# at a time as there are cores, then prints executions, coverage and crashes per target.
#
#   fuzz/run.sh BUILD_DIR SECONDS [--keep-corpus]
#
# Each target starts from its seeds in fuzz/corpus/<target> (never written to) and a
# working corpus in BUILD_DIR/fuzz-corpus/<target>: emptied first, unless --keep-corpus
# lets it grow over several runs. A crash, leak, timeout or broken invariant leaves the
# input in BUILD_DIR/fuzz-artifacts/ and the command that reproduces it is printed; the
# script then exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${1:?usage: fuzz/run.sh BUILD_DIR SECONDS [--keep-corpus]}
SECONDS_PER_TARGET=${2:?usage: fuzz/run.sh BUILD_DIR SECONDS [--keep-corpus]}
KEEP=${3:-}
JOBS=${FUZZ_JOBS:-$(nproc)}
TARGETS=(fuzz_vaultd_request fuzz_vaultd_form fuzz_vaultd_multipart fuzz_vaultd_json
         fuzz_vaultd_proxy
         fuzz_reply fuzz_judges fuzz_settings fuzz_service_url
         fuzz_transfer_kdbx fuzz_transfer_xml fuzz_transfer_csv fuzz_transfer_json)

started=$(date +%s)
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DTARVIK_FUZZ=ON \
  -DTARVIK_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" >/dev/null
cmake --build "$BUILD" --target fuzz_all -j "$JOBS"
built=$(date +%s)

ARTIFACTS="$BUILD/fuzz-artifacts"
LOGS="$BUILD/fuzz-logs"
mkdir -p "$ARTIFACTS" "$LOGS"

run_one() {
  local target=$1 work="$BUILD/fuzz-corpus/$1"
  [[ $KEEP == --keep-corpus ]] || rm -rf "$work"
  mkdir -p "$work"
  # Leaks count as findings; the undefined-behaviour checks already stop at the first.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  QT_LOGGING_RULES="*.debug=false;*.warning=false" \
    "$BUILD/fuzz/$target" "$work" "fuzz/corpus/$target" \
      -dict="fuzz/dict/$target.dict" -max_total_time="$SECONDS_PER_TARGET" \
      -timeout=10 -rss_limit_mb=2560 -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="$ARTIFACTS/$target-" >"$LOGS/$target.log" 2>&1
}
export -f run_one
export BUILD SECONDS_PER_TARGET KEEP ARTIFACTS LOGS

echo "== Fuzzing ${#TARGETS[@]} targets for ${SECONDS_PER_TARGET}s each, $JOBS at a time =="
failed=0
printf '%s\n' "${TARGETS[@]}" | xargs -P "$JOBS" -I{} bash -c 'run_one {} || echo {} >>"$LOGS/failed"' || true

printf '%-22s %12s %9s %7s %8s %8s  %s\n' target executions exec/s cov features corpus result
for target in "${TARGETS[@]}"; do
  log="$LOGS/$target.log"
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || true)
  status=$(grep -E '^#[0-9]+' "$log" | grep ' cov: ' | tail -1 || true)
  cov=$(grep -o 'cov: [0-9]*' <<<"$status" | grep -o '[0-9]*' || true)
  ft=$(grep -o 'ft: [0-9]*' <<<"$status" | grep -o '[0-9]*' || true)
  corp=$(grep -o 'corp: [0-9]*' <<<"$status" | grep -o '[0-9]*' || true)
  rate=$(grep -o 'exec/s: [0-9]*' <<<"$status" | grep -o '[0-9]*' || true)
  result=ok
  if grep -qx "$target" "$LOGS/failed" 2>/dev/null; then
    failed=1
    artifact=$(grep -o "Test unit written to .*" "$log" | tail -1 | sed 's/Test unit written to //' || true)
    result="CRASH: ${artifact:-see $log}"
  fi
  printf '%-22s %12s %9s %7s %8s %8s  %s\n' "$target" "${execs:-?}" "${rate:-?}" "${cov:-?}" \
    "${ft:-?}" "${corp:-?}" "$result"
done
rm -f "$LOGS/failed"
finished=$(date +%s)
echo "Build $((built - started))s, fuzzing $((finished - built))s, logs in $LOGS"

if ((failed)); then
  echo "A target failed. Its input is in $ARTIFACTS; reproduce with:"
  for target in "${TARGETS[@]}"; do
    grep -o "Test unit written to .*" "$LOGS/$target.log" 2>/dev/null |
      sed "s|Test unit written to |  $BUILD/fuzz/$target |" || true
  done
  exit 1
fi
