#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The main job, from a fresh machine: installs what is missing, builds the
# program, fills a demo payroll database and liquidates its monthly period,
# printing the entries as a table.
#
#   scripts/demo.sh [DB]
#
# DB is an SQLite file that does not exist yet, or a PostgreSQL URI of an
# empty database; by default a new file in a temporary directory.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
tavek=build/release/cli/tavek
db=${1:-$(mktemp -d "${TMPDIR:-/tmp}/tavek-demo.XXXXXX")/payroll.sqlite}

"$tavek" init --db "$db" --demo
echo
"$tavek" liquidate --db "$db" --period 2024-02-MEN --format table
