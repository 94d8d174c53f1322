#!/usr/bin/env bash
# Counts the instructions a server executes in user space while 50 clients
# take turns to send lines, under valgrind's callgrind, and prints the total
# and the functions that cost the most. Timings on a shared machine cannot
# tell a few per cent apart; this count can, run after run.
#
# Usage: bench/instructions.sh quillmoot|limit [LINES_PER_SECOND]
#   LINES_PER_SECOND  for all clients together over 5 s (default 200: the
#                     server runs some fifty times slower under the tool)
# QM_BENCH_DAEMON=PATH counts another daemon binary (default build-bench/quillmootd).
# Only the sending is counted: instrumentation starts once every client is
# logged in. Needs a Release build in build-bench/ (bench/run.sh makes one).
set -euo pipefail
cd "$(dirname "$0")/.."

server=${1:-}
rate=${2:-200}
[[ $server == quillmoot || $server == limit ]] || { echo "usage: bench/instructions.sh quillmoot|limit [LINES_PER_SECOND]" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "bench/instructions.sh: valgrind is not installed" >&2; exit 1; }
load=build-bench/bench/qm_load
daemon=${QM_BENCH_DAEMON:-build-bench/quillmootd}
port=7190

tmp=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

grind=(valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file="$tmp/callgrind.out")
if [ "$server" = quillmoot ]; then
  mkdir -p "$tmp/xdg/Quillmoot" "$tmp/data"
  cp -r data/. "$tmp/data/"
  # The load comes from one address and sends as fast as it is told.
  printf '%s\n' MaxConnectionsPerAddress=0 MaxLoginsPerAddress=0 MaxConnectsPerAddressPerMinute=0 MaxLinesPerSecond=0 >"$tmp/xdg/Quillmoot/preferences"
  settings=("$port" 20000 "Welcome.  Please type /help for assistance"
            "Sorry.  All connections full.  Please try again later" 5)
  printf '%s\r\n' "${settings[@]}" >"$tmp/data/qmserv.dat"
  XDG_CONFIG_HOME=$tmp/xdg "${grind[@]}" "$daemon" --data-dir "$tmp/data" </dev/null >/dev/null 2>"$tmp/server.err" &
else
  cc -O2 -g -o "$tmp/limitsrv" "${QM_BENCH_LIMITSRV_SRC:-../shared/bench/limitsrv.c}"
  "${grind[@]}" "$tmp/limitsrv" "$port" >/dev/null 2>"$tmp/server.err" &
fi
pid=$!
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

"$load" --scenario rate --clients 50 --rate "$rate" --duration 5 --port "$port" --server-pid "$pid" --verbose \
  >"$tmp/load.out" 2>&1 &
loadpid=$!
# qm_load says so once the logins are over and the server has gone quiet.
for _ in $(seq 1 600); do
  grep -q "server quiet" "$tmp/load.out" && break
  sleep 0.1
done
callgrind_control -i on "$pid" >/dev/null 2>&1
wait "$loadpid" || { cat "$tmp/load.out" >&2; exit 1; }
callgrind_control -d "$pid" >/dev/null 2>&1
grep '^scenario=' "$tmp/load.out"
dump=$(ls "$tmp"/callgrind.out.* | head -1)
total=$(sed -n 's/^summary: //p' "$dump")
lines=$(grep -o ' lines=[0-9]*' "$tmp/load.out" | cut -d= -f2)
echo "instructions=$total per_line=$((total / lines))"
callgrind_annotate --inclusive=no "$dump" 2>/dev/null | grep -E '^ *[0-9,]+ \(' | sed -n '2,21p'
