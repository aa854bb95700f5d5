#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The whole test suite, from a fresh machine: installs what is missing,
# checks the formatting, builds and runs every test under the address and
# undefined-behaviour sanitizers, and the threaded tests under the thread
# sanitizer, then every test again in optimised builds with g++ and with
# clang++-14 (what a packager builds: the optimiser finds warnings and faults
# a debug build does not), then the load test against the optimised program,
# then a short run of each fuzz target (scripts/fuzz.sh). Every build treats
# warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

scripts/setup.sh
echo "== format"
scripts/format-check.sh

echo "== build (address, undefined)"
scripts/build.sh asan
echo "== build (thread)"
scripts/build.sh tsan
echo "== build (release with tests, g++; its program for the load test)"
scripts/build.sh release-tests
echo "== build (release with tests, clang++-14)"
scripts/build.sh clang
# The module as it ships: needs the C and C++ runtimes and nothing else.
echo "== module (release)"
cmake -DMODULE=build/release-tests/capi/libtavek.so -DSONAME=libtavek.so.1 -DSANITIZED=OFF \
  -P tests/module/check_module.cmake

echo "== PostgreSQL test cluster"
eval "$(scripts/pg_cluster.sh start)"
export TAVEK_TEST_PG_URI
trap 'scripts/pg_cluster.sh stop "$TAVEK_TEST_PG_DIR" || true' EXIT

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

echo "== tests (address, undefined)"
ctest --test-dir build/asan --output-on-failure -j "$jobs" -LE load
echo "== threaded tests (thread)"
ctest --test-dir build/tsan --output-on-failure -j "$jobs" -R 'Thread'
echo "== tests (release, g++)"
ctest --test-dir build/release-tests --output-on-failure -j "$jobs" -LE load
echo "== tests (release, clang++-14)"
ctest --test-dir build/clang --output-on-failure -j "$jobs" -LE load
# The test program is the sanitized one; the program under load is not, so
# that its speed and its memory are the program's own.
echo "== load (release program)"
TAVEK_LOAD_BINARY="$PWD/build/release-tests/cli/tavek" \
  ctest --test-dir build/asan --output-on-failure -L load
# The Python package, installed offline with Debian's tools into a
# throwaway environment, tested with Debian's pytest against the release
# program. pytest exits 5 when it collects no test: that fails the run too.
echo "== python package"
python_env=$(mktemp -d "${TMPDIR:-/tmp}/tavek-python.XXXXXX")
trap 'rm -rf "$python_env"; scripts/pg_cluster.sh stop "$TAVEK_TEST_PG_DIR" || true' EXIT
/usr/bin/python3 -m venv --system-site-packages "$python_env/venv"
"$python_env/venv/bin/pip" install --quiet --no-index --no-build-isolation ./python
(cd "$python_env" && TAVEK_BINARY="$OLDPWD/build/release-tests/cli/tavek" \
  TAVEK_C_HOST="$OLDPWD/build/release-tests/examples/c_host/c_host" \
  "$python_env/venv/bin/python" -m pytest -q -p no:cacheprovider "$OLDPWD/python/tests")
echo "== fuzz (short)"
scripts/fuzz.sh short
