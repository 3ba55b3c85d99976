#!/usr/bin/env bash
# Runs every fuzz target for longer than the test suite does, in parallel on the available
# cores (FUZZ_JOBS to change), and prints executions, coverage and crashes per target.
# The working corpora in build-fuzz/fuzz-corpus/ are kept, so repeated runs go deeper.
#
#   bench/fuzz.sh [SECONDS]     (per target; default 900)
set -euo pipefail
cd "$(dirname "$0")/.."
exec bash fuzz/run.sh build-fuzz "${1:-900}" --keep-corpus
