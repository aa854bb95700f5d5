#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The period's HTML page at scale (not part of the tests): builds the
# release flavour, times the rendering of the page and reports its size
# (bench/page_bench.cpp); measures the time and peak memory of `tavek
# report --html` on a generated payroll of PAYROLL loans (40 000 by
# default, about 60 % of them on its monthly period) with no loan's
# details, with the first 1000's and with every loan's (that last one
# skipped past 100 000 loans: it is a page of gigabytes); then has headless
# Chromium open that payroll's page (the first 1000 loans' details), as a
# clerk would, and open a page of LOANS made-up loans (10 000 by default)
# and list them sorted, against the same browser opening a page of one
# loan: the difference is what the loans cost the browser.
#   scripts/page_bench.sh [LOANS [PAYROLL]]
# For the payroll's page it tells the page's first paint and its first
# loans listed (from the browser's own paint timing and the page's
# performance marks, the browser's clock from the navigation's start), the
# time for the browser to start, read every loan and list them (wall
# clock), and the largest resident size of its renderer, which holds the
# page, sampled as it runs (the browser's own process is some 210 MB
# whatever the page).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
loans=${1:-10000}
payroll=${2:-40000}

build/release/bench/tavek_page_bench

work=$(mktemp -d "${TMPDIR:-/tmp}/tavek-page.XXXXXX")
trap 'rm -rf "$work"' EXIT

browser() {
  HOME="$work/home" chromium --headless --no-sandbox --disable-gpu --no-first-run \
    --user-data-dir="$work/profile-$1" "${@:2}" 2>/dev/null
}

# The page is written as it is made, in two passes over the period's
# loans, so its peak memory is flat whatever the period's size and
# whatever --details is.
tavek=build/release/cli/tavek
build/release/bench/tavek_bench --generate "$work/payroll.sqlite" --loans "$payroll" >/dev/null
"$tavek" liquidate --db "$work/payroll.sqlite" --period 2024-02-MEN --out /dev/null >/dev/null 2>&1
details_asked=(0 1000)
[ "$payroll" -le 100000 ] && details_asked+=(1000000)
for details in "${details_asked[@]}"; do
  /usr/bin/time -f "%e %M" -o "$work/time" "$tavek" report --db "$work/payroll.sqlite" \
    --period 2024-02-MEN --html "$work/report.html" --details "$details" 2>"$work/summary"
  read -r took peak <"$work/time"
  echo "tavek report --html --details $details, payroll of $payroll loans: $took s," \
    "peak $((peak / 1024)) MB, a page of $(stat -c %s "$work/report.html") bytes" \
    "($(awk '{print $3}' "$work/summary") loans on the page)"
done
rm -f "$work"/payroll.sqlite*

# The payroll's page (with the first 1000 loans' details) in the browser.
# A copy of it ends with a script under the page's own nonce that writes
# the timings into the DOM when the page has been read: the page as
# written is not changed.
page="$work/report.html"
nonce=$(grep -o -m1 "nonce-[0-9a-f]*" "$page" | head -1 | cut -d- -f2)
sed "s|</body>|<script nonce=\"$nonce\">document.documentElement.dataset.timing = JSON.stringify({paint: performance.getEntriesByType('paint').map((e) => [e.name, Math.round(e.startTime)]), marks: performance.getEntriesByType('mark').map((e) => [e.name, Math.round(e.startTime)]), parsed: Math.round(performance.now())});</script></body>|" \
  "$page" >"$work/timed.html"
timing=$(browser timed --dump-dom "file://$work/timed.html" | grep -o 'data-timing="[^"]*"' | head -1 |
  sed 's/&quot;/"/g')
echo "chromium, the payroll's page, in ms from the navigation's start: ${timing:-no timing}"
browser full --virtual-time-budget=600000 --dump-dom "file://$page" >"$work/dom" &
opened=$!
start=$(date +%s.%N)
largest=0
while kill -0 "$opened" 2>/dev/null; do
  rss=$(ps -eo rss,args | grep -F -- "--user-data-dir=$work/profile-full" | grep -F -- --type=renderer |
    grep -v grep | awk '{ if ($1 > m) m = $1 } END { print m + 0 }')
  [ "$rss" -gt "$largest" ] && largest=$rss
  sleep 0.05
done
end=$(date +%s.%N)
grep -q 'data-shown=' "$work/dom" || { echo "page_bench: the payroll's page listed no loans" >&2; exit 1; }
echo "chromium, the payroll's page: started, every loan read and listed in" \
  "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }') s, its renderer at" \
  "$((largest / 1024)) MB at most; $(grep -o '<span id="shown"[^<]*' "$work/dom" | sed 's/.*>//')"
rm -f "$work/report.html" "$work/timed.html" "$work/dom"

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
    browser open --dump-dom "file://$1#sort=total-desc" >"$work/dom"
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
