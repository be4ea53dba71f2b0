#!/bin/sh
# Serving speed of the launcher beside nginx on loopback, both without keep-alive and over
# the same folder: small files, 1 MiB ranges of a large file at 64 connections, and the
# byte rate of whole large files. Needs wrk and nginx (Debian nginx-light).
#
#   bench/serve/run.sh [path/to/kestrum-launcher]
#
# Without a path it builds the release launcher into build/bench-serve.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
bin=${1:-}
if [ -z "$bin" ]; then
  cmake --preset release -B "$src/build/bench-serve" >/dev/null
  cmake --build "$src/build/bench-serve" --target kestrum-launcher >/dev/null
  bin="$src/build/bench-serve/crates/kestrum-launcher/kestrum-launcher"
fi
dur=${DURATION:-5}   # seconds per wrk run; ROUNDS runs per server and case (default 3)

T=$(mktemp -d)
chmod 755 "$T"
ours_pid=""; nginx_pid=""
cleanup() {
  [ -n "$ours_pid" ] && kill "$ours_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$T"
}
trap cleanup EXIT

stick="$T/stick"
mkdir -p "$stick/media/music/small" "$stick/media/video"
i=0
while [ $i -lt 100 ]; do
  head -c 4096 /dev/urandom > "$stick/media/music/small/$i.mp3"
  i=$((i + 1))
done
head -c $((256 * 1024 * 1024)) /dev/urandom > "$stick/media/video/large.mp4"
chmod -R a+rX "$stick"

# Ours.
XDG_RUNTIME_DIR="$T" "$bin" --root "$stick" --port 0 --no-open > "$T/ours.out" &
ours_pid=$!
n=0
while ! grep -q "open http" "$T/ours.out" 2>/dev/null; do
  n=$((n + 1)); [ $n -gt 100 ] && { echo "launcher did not start"; exit 1; }
  sleep 0.1
done
ours_port=$(sed -n 's/.*127\.0\.0\.1:\([0-9]*\)\/.*/\1/p' "$T/ours.out" | head -1)

# nginx on a free port, keep-alive off, sendfile on, serving the same folder.
nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$T/nginx"
cat > "$T/nginx/nginx.conf" <<EOF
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
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$nginx_port;
    root $stick;
  }
}
EOF
nginx -c "$T/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
sleep 0.5

cat > "$T/small.lua" <<'EOF'
local n = 0
request = function()
  n = (n + 1) % 100
  return wrk.format("GET", "/media/music/small/" .. n .. ".mp3")
end
EOF
cat > "$T/range.lua" <<'EOF'
local mib = 1048576
request = function()
  local first = math.random(0, 255) * mib
  return wrk.format("GET", "/media/video/large.mp4", { ["Range"] = "bytes=" .. first .. "-" .. (first + mib - 1) })
end
EOF

# Prints "requests/s bytes/s" of one wrk run.
measure() {
  out=$(wrk -t4 -c"$2" -d"${dur}s" -s "$3" "$1" 2>&1)
  reqs=$(echo "$out" | awk '/Requests\/sec/ {print $2}')
  xfer=$(echo "$out" | awk '/Transfer\/sec/ {print $2}')
  errs=$(echo "$out" | awk '/Non-2xx/ {print $5}')
  echo "$reqs $xfer ${errs:-0}"
}
cat > "$T/whole.lua" <<'EOF'
request = function() return wrk.format("GET", "/media/video/large.mp4") end
EOF

to_bytes() {
  echo "$1" | awk '{ v=$1; u=v; gsub(/[0-9.]/, "", u); gsub(/[A-Za-z]/, "", v);
    m = (u=="KB") ? 1024 : (u=="MB") ? 1048576 : (u=="GB") ? 1073741824 : 1; printf "%.0f", v*m }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

printf '%-28s %16s %16s %7s\n' "case" "kestrum" "nginx" "ratio"
for case in "small files (4 KiB, 64 conn):small:64:req" "1 MiB ranges (64 conn):range:64:req" "whole 256 MiB file (4 conn):whole:4:bytes"; do
  label=${case%%:*}; rest=${case#*:}; script=${rest%%:*}; rest=${rest#*:}; conns=${rest%%:*}; what=${rest#*:}
  # Alternating runs, best of each: a busy machine then weighs on both alike.
  o_req=0; o_x=0B; n_req=0; n_x=0B
  for round in $(seq "${ROUNDS:-3}"); do
    set -- $(measure "http://127.0.0.1:$ours_port" "$conns" "$T/$script.lua")
    if [ "$(ratio "$(to_bytes "$2")" "$(to_bytes "$o_x")")" = "-" ] || \
       awk -v a="$(to_bytes "$2")" -v b="$(to_bytes "$o_x")" 'BEGIN { exit !(a > b) }'; then o_req=$1; o_x=$2; fi
    set -- $(measure "http://127.0.0.1:$nginx_port" "$conns" "$T/$script.lua")
    if [ "$(ratio "$(to_bytes "$2")" "$(to_bytes "$n_x")")" = "-" ] || \
       awk -v a="$(to_bytes "$2")" -v b="$(to_bytes "$n_x")" 'BEGIN { exit !(a > b) }'; then n_req=$1; n_x=$2; fi
  done
  if [ "$what" = req ]; then
    printf '%-28s %12s r/s %12s r/s %7s\n' "$label" "$o_req" "$n_req" "$(ratio "$o_req" "$n_req")"
  else
    ob=$(to_bytes "$o_x"); nb=$(to_bytes "$n_x")
    printf '%-28s %14s/s %14s/s %7s\n' "$label" "$o_x" "$n_x" "$(ratio "$ob" "$nb")"
  fi
done
