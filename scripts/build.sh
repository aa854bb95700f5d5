#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Configures and builds one flavour of the project into build/NAME, with
# warnings as errors (a plain cmake build only shows them).
#   scripts/build.sh release              optimised, for running payrolls
#   scripts/build.sh release-tests        optimised, with the tests: the build a packager makes
#   scripts/build.sh clang                as release-tests, with clang++-14
#   scripts/build.sh asan                 address and undefined-behaviour sanitizers
#   scripts/build.sh tsan                 thread sanitizer
# The two test builds have the fault tests' hooks; the release build has none.
set -euo pipefail
cd "$(dirname "$0")/.."
flavour=${1:-release}
case "$flavour" in
  release) flags=(-DCMAKE_BUILD_TYPE=Release -DTAVEK_TESTS=OFF -DTAVEK_TEST_HOOKS=OFF) ;;
  release-tests) flags=(-DCMAKE_BUILD_TYPE=Release -DTAVEK_TEST_HOOKS=OFF) ;;
  clang) flags=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++-14 -DTAVEK_TEST_HOOKS=OFF) ;;
  asan) flags=(-DCMAKE_BUILD_TYPE=Debug "-DTAVEK_SANITIZE=address,undefined" -DTAVEK_TEST_HOOKS=ON) ;;
  tsan) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVEK_SANITIZE=thread -DTAVEK_TEST_HOOKS=ON) ;;
  *)
    echo "build.sh: unknown flavour '$flavour' (release, release-tests, clang, asan or tsan)" >&2
    exit 2
    ;;
esac
# The project's own builds have the benchmarks, so that they keep compiling
# (and scripts/bench.sh runs them from the release build).
cmake -S . -B "build/$flavour" -G Ninja -DTAVEK_WERROR=ON -DTAVEK_BENCH=ON "${flags[@]}" >/dev/null
# Compiler output, and so any warning, shows; the progress lines do not.
ninja -C "build/$flavour" --quiet
