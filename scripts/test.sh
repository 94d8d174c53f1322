#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
start=$SECONDS
scripts/build.sh build -DQM_WERROR=ON
built=$SECONDS
ctest --test-dir build --output-on-failure -j2
echo "test.sh: built in $((built - start)) s, tested in $((SECONDS - built)) s"
