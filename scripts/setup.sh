#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages the project builds and tests with, when any is
# missing. Safe to run again: it installs nothing that is already there.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config clang-format clang-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libfmt-dev libcli11-dev nlohmann-json3-dev
  libsqlite3-dev sqlite3 libpq-dev postgresql-15
  python3-dev python3-venv python3-pip python3-setuptools python3-wheel python3-pytest pybind11-dev
  chromium  # the browser tests of the period's page, headless
  debhelper dh-python dpkg-dev lintian  # the Debian packages (scripts/package.sh)
  groff-base man-db bash-completion zsh  # the manual pages' and the completion's tests
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}" >&2
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
