#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
start=$SECONDS
# The load generators are not tests: bench/run.sh builds them for a
# measurement, and CI builds them with the sanitizers.
scripts/build.sh build -DQM_WERROR=ON -DQM_BENCH=OFF
built=$SECONDS
# Most tests wait on sockets and timers, not on a CPU: four at a time.
ctest --test-dir build --output-on-failure -j4
echo "test.sh: built in $((built - start)) s, tested in $((SECONDS - built)) s"
