#!/bin/sh
# The launcher against careless and hostile clients, beside nginx on the same files, all on
# loopback and each run bounded: the share of normal requests served while 64 clients ask
# for a video and never read, and while 200 clients trickle a byte every 2 s; and the
# launcher's peak memory under 64 parallel requests for a 15 MiB embedded cover and for a
# 5 MiB junk subtitle file, with what it keeps afterwards; then how long normal requests take
# on the launcher (loopback and the share), the manager and nginx while 200 clients trickle
# their heads and 64 more connect and send nothing. Needs python3 and nginx (Debian
# nginx-light).
#
#   bench/hostile/run.sh [path/to/kestrum-launcher [path/to/kestrum-manager]]
#
# Without paths it builds the release programs into build/bench-hostile. SECONDS_EACH sets
# how long normal requests are counted per case (default 20).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
bin=${1:-}
mgr=${2:-}
if [ -z "$bin" ] || [ -z "$mgr" ]; then
  cmake --preset release -B "$src/build/bench-hostile" >/dev/null
  cmake --build "$src/build/bench-hostile" --target kestrum-launcher kestrum-manager -j6 >/dev/null
  bin=${bin:-"$src/build/bench-hostile/crates/kestrum-launcher/kestrum-launcher"}
  mgr=${mgr:-"$src/build/bench-hostile/crates/kestrum-manager/kestrum-manager"}
fi
secs=${SECONDS_EACH:-20}
clients="python3 $here/clients.py"

T=$(mktemp -d)
chmod 755 "$T"
ours_pid=""; nginx_pid=""; mgr_pid=""
cleanup() {
  [ -n "$ours_pid" ] && kill "$ours_pid" 2>/dev/null || true
  [ -n "$mgr_pid" ] && kill "$mgr_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$T"
}
trap cleanup EXIT

stick="$T/stick"
mkdir -p "$stick/media/music" "$stick/media/video"
printf 'song' > "$stick/media/music/a.mp3"
head -c $((64 * 1024 * 1024)) /dev/zero > "$stick/media/video/big.mp4"
head -c $((5 * 1024 * 1024)) /dev/urandom > "$stick/media/video/junk.srt"
python3 - "$stick/media/music/cover.mp3" <<'PY'
import struct, sys
pic = b"\xff\xd8\xff" + bytes(15 * 1024 * 1024)
apic = b"\x00image/jpeg\x00\x03\x00" + pic
frame = b"APIC" + struct.pack(">I", len(apic)) + b"\x00\x00" + apic
n = len(frame)
size = bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])
open(sys.argv[1], "wb").write(b"ID3\x03\x00\x00" + size + frame + bytes(4096))
PY
chmod -R a+rX "$stick"

# Waits for the line a program prints once it serves, then prints the loopback port in it.
port_of() {
  n=0
  while ! grep -q "$2" "$1" 2>/dev/null; do
    n=$((n + 1)); [ $n -gt 100 ] && { echo "no line '$2' in $1" >&2; exit 1; }
    sleep 0.1
  done
  sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/.*/\1/p' "$1" | head -1
}
start_ours() {
  XDG_RUNTIME_DIR="$T" "$bin" --root "$stick" --port 0 --no-open "$@" > "$T/ours.out" &
  ours_pid=$!
  ours_port=$(port_of "$T/ours.out" "open http")
}
stop_ours() { kill "$ours_pid"; wait "$ours_pid" 2>/dev/null || true; ours_pid=""; }
mem() { sed -n "s/^$1:[[:space:]]*//p" "/proc/$ours_pid/status"; }

nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$T/nginx"
cat > "$T/nginx/nginx.conf" <<NGX
worker_processes auto;
pid $T/nginx/nginx.pid;
error_log $T/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  keepalive_timeout 0;
  client_body_temp_path $T/nginx;
  proxy_temp_path $T/nginx;
  fastcgi_temp_path $T/nginx;
  uwsgi_temp_path $T/nginx;
  scgi_temp_path $T/nginx;
  server {
    listen 127.0.0.1:$nginx_port;
    root $stick;
    location = /api/state { return 200 "{}"; }
  }
}
NGX
nginx -c "$T/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
sleep 0.5

echo "case                              launcher          nginx"
start_ours
r_ours=$($clients readers "$ours_port" /media/video/big.mp4 "$secs")
r_nginx=$($clients readers "$nginx_port" /media/video/big.mp4 "$secs")
printf '%-33s %-17s %s\n' "64 clients that never read" "$r_ours" "$r_nginx"
s_ours=$($clients senders "$ours_port" "$secs")
s_nginx=$($clients senders "$nginx_port" "$secs")
printf '%-33s %-17s %s\n' "200 slow senders" "$s_ours" "$s_nginx"
stop_ours

for route in /cover/media/music/cover.mp3 /sub/media/video/junk.srt; do
  start_ours
  before=$(mem VmRSS)
  ok=$($clients burst "$ours_port" "$route" 64)
  peak=$(mem VmHWM)
  sleep 2
  after=$(mem VmRSS)
  printf '%-33s answered %s of 64; rss before %s, peak %s, after %s\n' "64 x $route" "$ok" "$before" "$peak" "$after"
  stop_ours
done

# Slow heads and silent connections: normal requests, one after another, while 200 clients
# trickle a head and 64 connect and say nothing.
echo
echo "normal requests under 200 trickling heads and 64 silent connections"
d_nginx=$($clients delays 127.0.0.1 "$nginx_port" /media/music/a.mp3 200 64 "$secs")
printf '%-33s %s\n' "nginx" "$d_nginx"
start_ours --lan
d_ours=$($clients delays 127.0.0.1 "$ours_port" /media/music/a.mp3 200 64 "$secs")
printf '%-33s %s\n' "launcher, loopback" "$d_ours"
lan=$(sed -n 's|.*LAN: open http://\([0-9.]*\):\([0-9]*\)/.*|\1 \2|p' "$T/ours.out" | head -1)
if [ -n "$lan" ]; then
  # The crowd comes from this computer's own address, one device; the share refuses that
  # device's connections past its quarter, so the normal requests come from another one
  # (any 127.x source reaches the local address).
  d_lan=$($clients delays $lan /media/music/a.mp3 200 64 "$secs" 127.0.0.2)
  printf '%-33s %s\n' "launcher, share ${lan% *}" "$d_lan"
else
  printf '%-33s %s\n' "launcher, share" "no network address here"
fi
stop_ours
"$mgr" --no-open --port 0 > "$T/mgr.out" &
mgr_pid=$!
mgr_port=$(port_of "$T/mgr.out" "manager API on")
d_mgr=$($clients delays 127.0.0.1 "$mgr_port" / 200 64 "$secs")
printf '%-33s %s\n' "manager page" "$d_mgr"
d_idle=$($clients delays 127.0.0.1 "$mgr_port" / 0 64 "$secs")
printf '%-33s %s\n' "manager page, 64 silent only" "$d_idle"
