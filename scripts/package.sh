#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The Debian packages, built as a packager builds them: from a copy of the
# tree (dpkg-buildpackage writes beside the source), with
# `dpkg-buildpackage -us -uc -b` and without the tests. Then lintian (an
# error fails the run; its warnings are shown), the packages' contents, and
# the packages at work: unpacked into a throwaway root and run from there,
# and, when run as root, installed on this machine, used as a user would
# (tavek init --demo, liquidate, man tavek-close, bash completion, a C
# consumer by pkg-config and by find_package, import tavek) and purged again.
#   scripts/package.sh [DIR]   leaves the packages in DIR (default: none kept)
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
keep=${1:-}
packages=(libtavek2 libtavek-dev tavek python3-tavek)

for tool in dpkg-buildpackage dpkg-checkbuilddeps lintian; do
  if ! command -v "$tool" >/dev/null; then
    echo "package: skipped: $tool is missing (scripts/setup.sh installs it)"
    exit 0
  fi
done
dpkg-checkbuilddeps -Pnocheck debian/control

work=$(mktemp -d "${TMPDIR:-/tmp}/tavek-package.XXXXXX")
installed=()
cleanup() {
  if [ ${#installed[@]} -gt 0 ]; then
    echo "package: purging ${installed[*]}"
    dpkg --purge "${installed[@]}" >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "package: $*" >&2
  exit 1
}

echo "package: building"
mkdir "$work/tavek"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    tar --null -T - -cf - | tar -xf - -C "$work/tavek"
else
  tar --exclude=./build --exclude=./.git -cf - . | tar -xf - -C "$work/tavek"
fi
if ! (cd "$work/tavek" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" \
  dpkg-buildpackage -us -uc -b >"$work/build.log" 2>&1); then
  tail -n 40 "$work/build.log" >&2
  fail "dpkg-buildpackage failed"
fi
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb() { echo "$work/${1}_${version}_${arch}.deb"; }

echo "package: lintian"
lintian --fail-on error --info "$work/tavek_${version}_${arch}.changes" ||
  fail "lintian found errors"

echo "package: contents"
expect_in() {
  local package=$1 path
  shift
  local listing
  listing=$(dpkg-deb -c "$(deb "$package")" | awk '{ print $6 }')
  for path in "$@"; do
    grep -qx "./$path" <<<"$listing" || fail "$package lacks $path"
  done
}
expect_in libtavek2 "usr/lib/$multiarch/libtavek.so.2"
dpkg-deb -I "$(deb libtavek2)" symbols >/dev/null || fail "libtavek2 has no symbols file"
expect_in libtavek-dev usr/include/tavek/tavek.h "usr/lib/$multiarch/libtavek.so" \
  "usr/lib/$multiarch/pkgconfig/tavek.pc" "usr/lib/$multiarch/cmake/tavek/tavekConfig.cmake"
expect_in tavek usr/bin/tavek usr/share/man/man1/tavek.1.gz usr/share/man/man1/tavek-close.1.gz \
  usr/share/bash-completion/completions/tavek usr/share/zsh/vendor-completions/_tavek \
  usr/share/doc/tavek/NEWS.gz usr/share/doc/tavek/copyright
expect_in python3-tavek usr/lib/python3/dist-packages/tavek/__init__.py
grep -q 'dist-packages/tavek/_tavek\..*\.so$' <<<"$(dpkg-deb -c "$(deb python3-tavek)")" ||
  fail "python3-tavek lacks its extension module"

# A consumer of the library in C, built by pkg-config and by find_package.
mkdir "$work/consumer"
cat >"$work/consumer/consumer.c" <<'EOF'
#include <stdio.h>
#include <tavek/tavek.h>

int main(void) {
  printf("interface %u\n", tavek_abi_version());
  return tavek_abi_version() == TAVEK_ABI_VERSION ? 0 : 1;
}
EOF
cat >"$work/consumer/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(tavek 2 CONFIG REQUIRED)
add_executable(consumer consumer.c)
target_link_libraries(consumer PRIVATE tavek::tavek)
EOF

# consumers PREFIX: both consumers built against the library under PREFIX
# and run.
consumers() {
  local prefix=$1 out=$work/consumer/out
  rm -rf "$out"
  mkdir -p "$out"
  # shellcheck disable=SC2046
  cc -o "$out/by-pkg-config" "$work/consumer/consumer.c" \
    $(PKG_CONFIG_PATH="$prefix/lib/$multiarch/pkgconfig" pkg-config --cflags --libs tavek) ||
    fail "a consumer by pkg-config does not build"
  LD_LIBRARY_PATH="$prefix/lib/$multiarch" "$out/by-pkg-config" >/dev/null ||
    fail "a consumer by pkg-config does not run"
  cmake -S "$work/consumer" -B "$out/cmake" -DCMAKE_PREFIX_PATH="$prefix" >"$out/cmake.log" 2>&1 &&
    cmake --build "$out/cmake" >>"$out/cmake.log" 2>&1 ||
    { cat "$out/cmake.log" >&2; fail "a consumer by find_package does not build"; }
  LD_LIBRARY_PATH="$prefix/lib/$multiarch" "$out/cmake/consumer" >/dev/null ||
    fail "a consumer by find_package does not run"
  echo "package: a C consumer by pkg-config and one by find_package run"
}

# used PREFIX: the program, its manual page, its bash completion and the
# Python module under PREFIX, used as a user would.
used() {
  local prefix=$1 run=$work/run
  rm -rf "$run"
  mkdir "$run"
  local tavek=$prefix/bin/tavek
  [ "$("$tavek" --version)" = "tavek ${version}" ] || fail "tavek --version is not tavek $version"
  (cd "$run" && "$tavek" init --db demo.db --demo >/dev/null) || fail "tavek init --demo failed"
  (cd "$run" && "$tavek" liquidate --db demo.db --period 2024-02-MEN --format csv >entries.csv 2>liquidate.log) ||
    fail "tavek liquidate failed"
  [ "$(wc -l <"$run/entries.csv")" -gt 1 ] || fail "tavek liquidate printed no entries"
  if ! command -v man >/dev/null; then
    echo "package: man tavek-close skipped: man is missing (Debian: man-db)"
  elif [ "$prefix" = /usr ]; then
    MANWIDTH=80 man -P cat tavek-close >"$run/page" 2>/dev/null || true
  else
    MANWIDTH=80 man -l -P cat "$prefix/share/man/man1/tavek-close.1.gz" >"$run/page" 2>/dev/null || true
  fi
  [ ! -f "$run/page" ] || grep -q -- '--period' "$run/page" || fail "man tavek-close shows no page"
  # As bash finds it: by bash-completion's loader where it is installed.
  local loader=/usr/share/bash-completion/bash_completion
  [ "$prefix" = /usr ] && [ -f "$loader" ] || loader=
  local offered
  offered=$(PATH="$prefix/bin:$PATH" bash -c '
    if [ -n "$1" ]; then source "$1"; _completion_loader tavek; else source "$2"; fi
    COMP_WORDS=(tavek liquidate --f); COMP_CWORD=2; COMPREPLY=()
    _tavek; echo "${COMPREPLY[*]}"' bash "$loader" "$prefix/share/bash-completion/completions/tavek")
  [ "$offered" = --format ] || fail "bash completes tavek liquidate --f with '$offered'"
  local module
  module=$(cd "$run" && PYTHONPATH=${2:-} /usr/bin/python3 -s -c \
    'import tavek; print(tavek.__version__, tavek.__file__)') || fail "python3 cannot import tavek"
  [ "${module%% *}" = "$version" ] || fail "the Python module says ${module%% *}"
  echo "package: tavek init --demo, liquidate, man, completion and import tavek work (${prefix})"
}

echo "package: unpacked into a throwaway root"
root=$work/root
for package in "${packages[@]}"; do dpkg-deb -x "$(deb "$package")" "$root"; done
# A page for each command the program has.
for command in $("$root/usr/bin/tavek" --help | sed -n '/^Subcommands:/,/^$/p' |
  awk 'NR > 1 && NF { print $1 }'); do
  expect_in tavek "usr/share/man/man1/tavek-$command.1.gz"
done
consumers "$root/usr"
used "$root/usr" "$root/usr/lib/python3/dist-packages"

if [ "$(id -u)" -ne 0 ]; then
  echo "package: install on this machine skipped: not root"
elif dpkg-query -W -f='${Status}\n' "${packages[@]}" 2>/dev/null | grep -q ' installed$'; then
  echo "package: install on this machine skipped: a tavek package is installed already"
else
  echo "package: installed on this machine"
  # The library and its development files alone first: an embedder's
  # find_package needs no program.
  installed=(libtavek-dev libtavek2)
  dpkg -i "$(deb libtavek2)" "$(deb libtavek-dev)" >/dev/null || fail "dpkg -i of the library failed"
  consumers /usr
  installed=(python3-tavek tavek libtavek-dev libtavek2)
  dpkg -i "$(deb tavek)" "$(deb python3-tavek)" >/dev/null || fail "dpkg -i of the program failed"
  used /usr
fi

if [ -n "$keep" ]; then
  mkdir -p "$keep"
  cp "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$keep"/
  echo "package: the packages are in $keep"
fi
echo "package: done"
