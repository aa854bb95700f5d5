#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The payroll-run benchmark (not part of the tests): builds the release
# flavour, generates a payroll of 100 000 loans and times the run of the
# program against the floor loops of the same database work, on one thread
# and on eight; then the peak memory of `tavek liquidate` at 10^5 and 10^6
# loans.
#   scripts/bench.sh          on SQLite (files in a temporary directory)
#   scripts/bench.sh --pg     on a throwaway PostgreSQL cluster (scripts/pg_cluster.sh)
#   scripts/bench.sh --calls  one call of the procedure through the C++ host
#                             interface and through the C interface
#   scripts/bench.sh --pg --commands --engines sqlite,pg
#                             each command a clerk runs in a month, once, on
#                             both engines, against liquidate
# Other options go to the benchmark: --loans N, --threads T, --reps R,
# --memory-loans A,B (build/release/bench/tavek_bench --help).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release

if [ "${1:-}" = --calls ]; then
  exec build/release/bench/tavek_call_bench --benchmark_repetitions=9 \
    --benchmark_min_time=0.3 --benchmark_report_aggregates_only=true
fi

args=()
pg=0
for arg in "$@"; do
  if [ "$arg" = --pg ]; then pg=1; else args+=("$arg"); fi
done
if [ "$pg" = 1 ]; then
  eval "$(scripts/pg_cluster.sh start)"
  trap 'scripts/pg_cluster.sh stop "$TAVEK_TEST_PG_DIR" || true' EXIT
  args+=(--pg "$TAVEK_TEST_PG_URI")
fi
build/release/bench/tavek_bench ${args[@]+"${args[@]}"}
