#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The picture of the demo period's page in the README: builds the release
# flavour, liquidates the demo payroll's monthly period in a new database,
# writes the period's page with `tavek report --html` and has headless
# Chromium take a screenshot of it with loan P24002 opened, its explanation
# and chart showing. The window is as tall as the page down to the chart:
# a screenshot scrolled to a loan further down comes out blank at its top.
#   scripts/screenshot.sh [FILE.png]     by default docs/period-page.png
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
tavek=build/release/cli/tavek
out=${1:-docs/period-page.png}

work=$(mktemp -d "${TMPDIR:-/tmp}/tavek-screenshot.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$tavek" init --db "$work/payroll.sqlite" --demo >/dev/null
"$tavek" liquidate --db "$work/payroll.sqlite" --period 2024-02-MEN --out /dev/null 2>/dev/null
"$tavek" report --db "$work/payroll.sqlite" --period 2024-02-MEN --html "$work/period.html"
HOME="$work/home" chromium --headless --no-sandbox --disable-gpu --no-first-run --hide-scrollbars \
  --user-data-dir="$work/profile" --window-size=1200,1800 --virtual-time-budget=5000 \
  --screenshot="$work/period.png" "file://$work/period.html#loan=P24002" 2>/dev/null
cp "$work/period.png" "$out"
echo "screenshot: $out"
