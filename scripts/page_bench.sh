#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The period's HTML page at scale (not part of the tests): builds the
# release flavour, times the rendering of the page and reports its size
# (bench/page_bench.cpp); measures the time and peak memory of `tavek
# report --html` on a generated payroll of PAYROLL loans (40 000 by
# default, about half of them on its monthly period) with no loan's
# details, with the first 1000's and with every loan's; then times headless
# Chromium opening a page of LOANS made-up loans (10 000 by default) and
# listing them sorted, against the same browser opening a page of one
# loan: the difference is what the loans cost the browser.
#   scripts/page_bench.sh [LOANS [PAYROLL]]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
loans=${1:-10000}
payroll=${2:-40000}

build/release/bench/tavek_page_bench

work=$(mktemp -d "${TMPDIR:-/tmp}/tavek-page.XXXXXX")
trap 'rm -rf "$work"' EXIT

# A loan's details cost the page about 14 KB of text; the page is written
# as it is made, so its peak memory is that of the loans and their entries,
# whatever --details is.
tavek=build/release/cli/tavek
build/release/bench/tavek_bench --generate "$work/payroll.sqlite" --loans "$payroll" >/dev/null
"$tavek" liquidate --db "$work/payroll.sqlite" --period 2024-02-MEN --out /dev/null >/dev/null 2>&1
for details in 0 1000 1000000; do
  /usr/bin/time -f "%e %M" -o "$work/time" "$tavek" report --db "$work/payroll.sqlite" \
    --period 2024-02-MEN --html "$work/report.html" --details "$details" 2>"$work/summary"
  read -r took peak <"$work/time"
  echo "tavek report --html --details $details, payroll of $payroll loans: $took s," \
    "peak $((peak / 1024)) MB, a page of $(stat -c %s "$work/report.html") bytes" \
    "($(awk '{print $3}' "$work/summary") loans on the page)"
done
rm -f "$work"/payroll.sqlite* "$work/report.html"
sample=build/release/report_page/tavek_sample_page
"$sample" "$loans" "$work/large.html" --charts
"$sample" 1 "$work/small.html"
echo "page of $loans loans: $(stat -c %s "$work/large.html") bytes"

# Seconds for Chromium to open the page and run its script, the best of
# five (a browser's start varies with what else the machine does).
open_time() {
  local best="" start end took
  for _ in 1 2 3 4 5; do
    start=$(date +%s.%N)
    HOME="$work/home" chromium --headless --no-sandbox --disable-gpu --no-first-run \
      --user-data-dir="$work/profile" --dump-dom "file://$1#sort=total-desc" >"$work/dom" 2>/dev/null
    end=$(date +%s.%N)
    grep -q 'data-shown=' "$work/dom" || { echo "page_bench: $1 did not list its loans" >&2; exit 1; }
    took=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
    if [ -z "$best" ] || awk -v t="$took" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$took; fi
  done
  echo "$best"
}
small=$(open_time "$work/small.html")
large=$(open_time "$work/large.html")
echo "chromium, open and list: 1 loan ${small} s, $loans loans ${large} s"
