#!/usr/bin/env bash
# Installs what is missing, builds, and starts the daemon on run/ (seeded with
# the shipped defaults): telnet on 2121, telnet over TLS on 2122, SSH on 2222,
# the browser page on 8080, and the operators' control socket at run/control. Its
# preference store is run/config/Quillmoot/preferences, never the user's own.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
mkdir -p run/config/Quillmoot
export XDG_CONFIG_HOME="$PWD/run/config"
preferences=run/config/Quillmoot/preferences
touch "$preferences"
grep -q '^TlsPort=' "$preferences" || echo 'TlsPort=2122' >>"$preferences"
grep -q '^SshPort=' "$preferences" || echo 'SshPort=2222' >>"$preferences"
grep -q '^WebPort=' "$preferences" || echo 'WebPort=8080' >>"$preferences"
cat <<'TEXT'
Connect with:
  telnet localhost 2121                              (or nc localhost 2121, or PuTTY in Telnet mode)
  openssl s_client -quiet -connect localhost:2122    (telnet over TLS; any MUD client with TLS works too)
  ssh -p 2222 localhost                              (SSH, any user name; or PuTTY in SSH mode)
  http://localhost:8080/                             (a terminal in the browser)
The TLS certificate is self-signed: compare its fingerprint with the
"TLS certificate ... SHA-256 fingerprint" line below. On your first SSH
connection, compare the fingerprint ssh shows with the "SSH host key" line.
TEXT
exec build/quillmootd --data-dir run --control run/control "$@"
