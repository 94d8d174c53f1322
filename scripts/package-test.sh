#!/usr/bin/env bash
# Builds the Debian packages, checks both with lintian, installs the
# daemon's, and checks it as an operator would meet it: the binary and its
# version, the unit (systemd's
# own verification and its security exposure), one start as the service user
# on a free loopback port with a scratch data directory, and a purge that
# takes the user and the data away. Needs root; leaves the machine as it
# found it (the package purged). A purge after "systemctl enable" must leave
# no link behind.
set -euo pipefail
cd "$(dirname "$0")/.."
say() { echo "package-test: $*" >&2; }
fail() { say "FAILED: $*"; exit 1; }

[ "$(id -u)" -eq 0 ] || fail "run as root (it installs and purges the package)"
mapfile -t debs < <(scripts/package.sh)
daemon_deb=""
for deb in "${debs[@]}"; do [[ $(basename "$deb") == quillmoot_*_amd64.deb ]] && daemon_deb=$deb; done
[ -n "$daemon_deb" ] || fail "no quillmoot_<version>_amd64.deb was built"
say "built ${debs[*]}"

# Debian's package checker: no error and no warning (overrides, if any, say why).
command -v lintian >/dev/null || fail "lintian is missing (scripts/install-deps.sh installs it)"
lintian_out=$(lintian --fail-on none "${debs[@]}" 2>/dev/null || true)
if grep -E '^[EW]: ' <<<"$lintian_out"; then fail "lintian found the problems above"; fi
console_deb=""
for deb in "${debs[@]}"; do [[ $(basename "$deb") == quillmoot-console_*_amd64.deb ]] && console_deb=$deb; done
[ -n "$console_deb" ] || fail "no quillmoot-console_<version>_amd64.deb was built"
console_files=$(dpkg-deb -c "$console_deb")
for file in usr/share/applications/quillmoot.desktop usr/share/icons/hicolor/scalable/apps/quillmoot.svg \
  usr/share/man/man1/quillmoot.1.gz usr/share/doc/quillmoot-console/copyright; do
  grep -q "\./$file\$" <<<"$console_files" || fail "quillmoot-console lacks /$file"
done
say "lintian: no errors or warnings; the console package has its menu entry, icon, man page and copyright"

scratch=$(mktemp -d /tmp/qm-package.XXXXXX)
chmod 755 "$scratch"  # the service user reaches its data directory inside
server_pid=""
made_run_dir=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$scratch"
  if [ -n "$made_run_dir" ]; then rm -rf /run/quillmoot; fi
  if dpkg-query -W -f='${Status}' quillmoot 2>/dev/null | grep -q "installed"; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq quillmoot >/dev/null || true
  fi
}
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq "$daemon_deb" >"$scratch/install.log" 2>&1 || fail "installing failed: $(cat "$scratch/install.log")"
if grep -i "warning" "$scratch/install.log"; then fail "installing printed the warnings above"; fi
version=$(dpkg-query -W -f='${Version}' quillmoot)
[ "$(/usr/sbin/quillmootd --version)" = "quillmootd $version" ] || fail "quillmootd --version: $(/usr/sbin/quillmootd --version)"
getent passwd quillmoot >/dev/null || fail "the system user quillmoot was not created"
[ -d /var/lib/quillmoot ] || fail "/var/lib/quillmoot was not created"
[ "$(stat -c %U /var/lib/quillmoot)" = quillmoot ] || fail "/var/lib/quillmoot is not the service user's"
[ -f /usr/share/man/man8/quillmootd.8.gz ] || fail "the man page is missing"
for page in index.html terminal.js xterm.js addon-fit.js xterm.css; do
  [ -f "/usr/share/quillmoot/web/$page" ] || fail "the browser page's $page is missing"
done
/usr/sbin/quillmootd --help | grep -q -- "--web-dir TEXT=/usr/share/quillmoot/web" ||
  fail "quillmootd does not look for the browser page in /usr/share/quillmoot/web"
[ "$(stat -c '%U %a' /var/lib/quillmoot/Quillmoot)" = "quillmoot 750" ] ||
  fail "the preference store's folder is $(stat -c '%U %a' /var/lib/quillmoot/Quillmoot 2>&1)"
preferences=/var/lib/quillmoot/Quillmoot/preferences
[ "$(cat "$preferences")" = "LogKeepDays=90" ] || fail "a new preference store holds: $(cat "$preferences")"
[ "$(stat -c '%U %a' "$preferences")" = "quillmoot 600" ] || fail "the preference store is $(stat -c '%U %a' "$preferences")"
say "installed $version: /usr/sbin/quillmootd, /usr/bin/quillmootctl, user quillmoot, /var/lib/quillmoot and its preference store (LogKeepDays=90), quillmootd(8), the browser page"

unit=/lib/systemd/system/quillmootd.service
systemd-analyze verify "$unit" || fail "systemd-analyze verify $unit"
exposure=$(systemd-analyze security --offline=true "$unit" 2>&1 | tail -1)
say "$exposure"
# "→ Overall exposure level for quillmootd.service: 1.9 OK 🙂"
level=$(sed -E 's/.*: [0-9.]+ ([A-Z]+).*/\1/' <<<"$exposure")
case $level in SAFE | OK) ;; *) fail "exposure level $level, not OK or better" ;; esac

# One start as the service user, on a free port, seeded from the package's
# defaults the way the service is on its first start.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
data=$scratch/data
install -d -o quillmoot -g quillmoot -m 0750 "$data"
cp /usr/share/quillmoot/qmserv.dat "$scratch/qmserv.dat"
{ echo "$port"; tail -n +2 "$scratch/qmserv.dat" | tr -d '\r'; } | sed 's/$/\r/' >"$data/qmserv.dat"
for f in /usr/share/quillmoot/*; do
  if [ -f "$f" ] && [ ! -e "$data/$(basename "$f")" ]; then cp "$f" "$data/"; fi
done
chown -R quillmoot:quillmoot "$data"
XDG_CONFIG_HOME=$data setpriv --reuid=quillmoot --regid=quillmoot --init-groups \
  /usr/sbin/quillmootd --data-dir "$data" --defaults-dir /usr/share/quillmoot >"$scratch/out" 2>"$scratch/err" &
server_pid=$!
greeting=""
for _ in $(seq 50); do
  greeting=$(timeout 2 bash -c "exec 3<>/dev/tcp/127.0.0.1/$port && timeout 1 cat <&3" 2>/dev/null | tr -d '\r' || true)
  [[ $greeting == *"Nickname: "* ]] && break
  sleep 0.1
done
[[ $greeting == *"Nickname: "* ]] || fail "no nickname prompt on port $port; log: $(tail -3 "$scratch/out") $(cat "$scratch/err")"
kill -TERM "$server_pid"
status=0
wait "$server_pid" || status=$?
server_pid=""
[ "$status" -eq 0 ] || fail "quillmootd exited with $status after SIGTERM: $(cat "$scratch/err")"
[ "$(stat -c %U "$data/user.dat")" = quillmoot ] || fail "user.dat is not the service user's"
say "started as quillmoot on port $port, greeted a client, ended with 0 on SIGTERM"

# The service as its unit starts it: the unit's own command line, its user,
# umask, runtime directory and no privileges (systemd itself is not there to
# apply the rest of the sandbox). Its control socket answers quillmootctl for
# a member of the service's group, and no one else.
exec_start=$(sed -n 's/^ExecStart=//p' "$unit" | sed 's/ *\$QUILLMOOTD_ARGS//')
[[ $exec_start == *"--control /run/quillmoot/control"* ]] || fail "the unit does not open the control socket"
# Seeded as on the first start, on the free port.
for f in /usr/share/quillmoot/*; do [ -f "$f" ] && cp "$f" /var/lib/quillmoot/; done
cp "$data/qmserv.dat" /var/lib/quillmoot/qmserv.dat
chown -R quillmoot:quillmoot /var/lib/quillmoot
install -d -o quillmoot -g quillmoot -m 0750 /run/quillmoot
made_run_dir=1
# shellcheck disable=SC2086 # the unit's command line, split as systemd splits it
(umask 0077 && XDG_CONFIG_HOME=/var/lib/quillmoot exec setpriv --reuid=quillmoot --regid=quillmoot --init-groups \
  --no-new-privs --inh-caps=-all --bounding-set=-all $exec_start >"$scratch/out" 2>"$scratch/err") &
server_pid=$!
for _ in $(seq 100); do
  [ -S /run/quillmoot/control ] && break
  sleep 0.1
done
[ -S /run/quillmoot/control ] || fail "no control socket; log: $(tail -3 "$scratch/out") $(cat "$scratch/err")"
[ "$(stat -c '%a %U %G' /run/quillmoot/control)" = "660 quillmoot quillmoot" ] ||
  fail "the control socket is $(stat -c '%a %U %G' /run/quillmoot/control), not 660 quillmoot quillmoot"
[ -x /usr/bin/quillmootctl ] || fail "quillmootctl is not installed"
[ -f /usr/share/man/man1/quillmootctl.1.gz ] || fail "the man page quillmootctl(1) is missing"
member_status=$(setpriv --reuid=nobody --regid=quillmoot --clear-groups /usr/bin/quillmootctl status) ||
  fail "quillmootctl status as a member of the group quillmoot failed"
[[ $member_status == *"Listening on "*" port $port (telnet)"* ]] || fail "quillmootctl status said: $member_status"
stranger=0
setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/bin/quillmootctl status 2>/dev/null || stranger=$?
[ "$stranger" -eq 1 ] || fail "quillmootctl status outside the group ended with $stranger, not 1 (refused)"
kill -TERM "$server_pid"
status=0
wait "$server_pid" || status=$?
server_pid=""
[ "$status" -eq 0 ] || fail "the service's quillmootd exited with $status after SIGTERM: $(cat "$scratch/err")"
[ ! -e /run/quillmoot/control ] || fail "the control socket was left behind"
rmdir /run/quillmoot
say "ran as the unit starts it: quillmootctl status answered the group quillmoot and refused others"

# Enabled, as an operator does, then purged: nothing of it may stay.
wants=/etc/systemd/system/multi-user.target.wants/quillmootd.service
systemctl enable quillmootd.service >/dev/null 2>&1 || fail "systemctl enable quillmootd.service failed"
[ -L "$wants" ] || fail "systemctl enable made no $wants"
apt-get purge -y -qq quillmoot >/dev/null
! getent passwd quillmoot >/dev/null || fail "purge left the user quillmoot"
[ ! -e /var/lib/quillmoot ] || fail "purge left /var/lib/quillmoot"
[ ! -L "$wants" ] || fail "purge left the link $wants"
say "purged after systemctl enable: the user, the data directory and the unit's link are gone"
