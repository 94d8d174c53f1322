#!/usr/bin/env bash
# Takes a PNG of every console window into docs/screenshots/ (or the directory
# given as $1): builds console_screenshots into build/ and runs it under Xvfb
# on a 1280x800 screen with openbox managing the windows (so the pictures
# show their title bars), against a real core on a free loopback port, real
# chat users and (for the IRC link window) a real ngircd it starts itself.
# The windows open as they do the first time: their remembered places go to
# a scratch folder. The test run never builds or runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-docs/screenshots}")
scripts/install-deps.sh
for tool in xvfb-run Xvfb openbox; do
  if ! command -v "$tool" >/dev/null; then
    echo "screenshots.sh: $tool is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
  fi
done
cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j2 --target console_screenshots
mkdir -p "$out"
# The X server's own platform, not the offscreen one the tests use: the
# pictures should show what an operator's desktop shows.
config=$(mktemp -d)
trap 'rm -rf "$config"' EXIT
XDG_CONFIG_HOME=$config QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x800x24" \
  sh -c 'openbox >/dev/null 2>&1 & sleep 1; exec "$0" "$1"' build/tests/console/console_screenshots "$out"
