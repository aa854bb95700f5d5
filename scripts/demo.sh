#!/usr/bin/env bash
# The main job: builds the program and runs a loan through it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh release
build/release/cli/tavek simulate examples/loan.json
