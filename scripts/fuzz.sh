#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Fuzzes the inputs that reach the procedure from outside (fuzz/README.md),
# with libFuzzer under the address and undefined-behaviour sanitizers. The
# targets are built with clang++-14 into build/fuzz.
#   scripts/fuzz.sh short         each target: its kept regressions, then a fixed
#                                 number of executions from seed 1 (in scripts/test.sh)
#   scripts/fuzz.sh long [NAME]   each target, or only NAME, for TAVEK_FUZZ_SECONDS
#                                 seconds (default 600), growing the corpus kept in
#                                 build/fuzz/long/NAME/corpus
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-short}
only=${2:-}

case "$mode" in
  short | long) ;;
  *) echo "fuzz.sh: unknown mode '$mode' (short or long)" >&2; exit 2 ;;
esac

if ! command -v clang++-14 >/dev/null; then
  if [ "$mode" = short ]; then
    echo "fuzz.sh: clang++-14 not found; the fuzz targets are skipped" >&2
    exit 0
  fi
  echo "fuzz.sh: clang++-14 not found (Debian packages clang-14 and libclang-rt-14-dev)" >&2
  exit 1
fi

cmake -S fuzz -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVEK_WERROR=ON >/dev/null
ninja -C build/fuzz --quiet

if [ "$mode" = short ]; then
  ctest --test-dir build/fuzz -L fuzz --output-on-failure -j "$(nproc)"
  exit 0
fi

seconds=${TAVEK_FUZZ_SECONDS:-600}
if [ -n "$only" ] && [ ! -x "build/fuzz/${only}_fuzz" ]; then
  echo "fuzz.sh: no fuzz target '$only' (see fuzz/README.md)" >&2
  exit 2
fi
for target in build/fuzz/*_fuzz; do
  name=$(basename "$target" _fuzz)
  [ -n "$only" ] && [ "$name" != "$only" ] && continue
  work=build/fuzz/long/$name
  mkdir -p "$work/corpus" "$work/artifacts"
  dict=()
  [ -f "fuzz/$name.dict" ] && dict=("-dict=fuzz/$name.dict")
  seeds=("fuzz/corpus/$name")
  [ -d "fuzz/regressions/$name" ] && seeds+=("fuzz/regressions/$name")
  echo "== fuzz $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    "${dict[@]}" "$work/corpus" "${seeds[@]}"
done
