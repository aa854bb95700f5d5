#!/usr/bin/env bash
# Builds a demo payroll database and liquidates its monthly period, printing
# the entries as a table.
#
#   scripts/demo.sh [DB]
#
# DB is an SQLite file that does not exist yet, or a PostgreSQL URI of an
# empty database; by default a new file in a temporary directory. The tavek
# program is taken from TAVEK (default: build/cli/tavek).
set -euo pipefail

tavek=${TAVEK:-build/cli/tavek}
if [ ! -x "$tavek" ]; then
  echo "demo: $tavek is not built; build the project first, or set TAVEK" >&2
  exit 1
fi
db=${1:-$(mktemp -d "${TMPDIR:-/tmp}/tavek-demo.XXXXXX")/payroll.sqlite}

"$tavek" init --db "$db" --demo
echo
"$tavek" liquidate --db "$db" --period 2024-02-MEN --format table
