#!/usr/bin/env bash
# Proves the README's two commands on a fresh machine: makes a minimal Debian 12 root
# (debootstrap minbase plus git and ca-certificates), reaches the package registries the way
# this machine does (its apt sources, apt settings and trusted certificates copied in), clones
# this repository into it and runs `bash tools/demo.sh` on the bare root (without a browser;
# its address is fetched with curl, then the launcher is stopped), then `bash tools/test.sh`.
# Always unmounts and removes the root, and ends with one line per command saying whether it
# passed.
# It takes many minutes and needs the package network, so CI does not run it.
# Usage: tools/fresh-root.sh [--keep] [DIR]   (DIR must not exist; --keep leaves it for a look)
set -uo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
keep=0
if [ "${1:-}" = --keep ]; then keep=1; shift; fi
[ "$(id -u)" -eq 0 ] || { echo "fresh-root: run as root (debootstrap, mount and chroot need it)" >&2; exit 2; }
root=${1:-/var/tmp/kestrum-fresh-$$}
[ -e "$root" ] && { echo "fresh-root: $root already exists; name a new folder" >&2; exit 2; }
logs=$root.logs
mkdir -p "$logs"

mounted=()
cleanup() {
  # Processes left in the root (a launcher, a wineserver) would keep its mounts busy.
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && kill -9 "${p#/proc/}" 2>/dev/null
  done
  # Network namespaces a test left behind are mounts inside the root too.
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -R -l "${mounted[i]}" 2>/dev/null; done
  # Whatever else was mounted inside (ip netns keeps /run/netns mounted), deepest first.
  awk -v r="$root/" 'index($2, r) == 1 {print $2}' /proc/mounts | sort -r | while read -r m; do umount -l "$m"; done
  if [ "$keep" = 0 ]; then
    if grep -q " $root/" /proc/mounts; then
      echo "fresh-root: mounts remain below $root; not removing it" >&2
    else
      rm -rf --one-file-system "$root"
    fi
  fi
}
trap cleanup EXIT

need() {
  command -v "$1" >/dev/null && return
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$2"; } >/dev/null 2>&1 ||
    { echo "fresh-root: cannot install $2 with apt-get" >&2; exit 1; }
}
need debootstrap debootstrap

# The first Debian archive this machine's apt sources name, so the root is fetched the same way.
mirror=$(grep -h -m1 -E '^URIs:.*/debian/?$' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}' | head -1)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $3 == "bookworm" {print $2; exit}' /etc/apt/sources.list 2>/dev/null)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian

echo "== debootstrap bookworm into $root (from $mirror)"
if ! debootstrap --variant=minbase --include=git,ca-certificates bookworm "$root" "$mirror" >"$logs/debootstrap.log" 2>&1; then
  tail -5 "$logs/debootstrap.log"
  echo "fresh-root: debootstrap failed (log: $logs/debootstrap.log)"
  exit 1
fi

# Apt as on this machine: the enabled sources, the settings, the keys they name.
rm -f "$root/etc/apt/sources.list"
[ -f /etc/apt/sources.list ] && cp /etc/apt/sources.list "$root/etc/apt/"
for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && cp "$f" "$root/etc/apt/sources.list.d/"
done
cp -r /etc/apt/apt.conf.d/. "$root/etc/apt/apt.conf.d/"
for d in /usr/share/keyrings /etc/apt/keyrings /etc/apt/trusted.gpg.d; do
  [ -d "$d" ] && mkdir -p "$root$d" && cp -rn "$d/." "$root$d/"
done
# The certificates this machine trusts beyond Debian's own.
if [ -d /usr/local/share/ca-certificates ]; then
  cp -r /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
  chroot "$root" update-ca-certificates >/dev/null 2>&1
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
echo fresh >"$root/etc/hostname"

# The root is a mount point of its own, as a machine's root is: mount propagation (ip netns)
# and the volume facts of "/" (mountinfo) need one.
mount --bind "$root" "$root" && mounted+=("$root")
for m in proc sys dev dev/pts dev/shm; do
  mkdir -p "$root/$m"
  case $m in
    proc) mount -t proc proc "$root/proc" ;;
    sys) mount -t sysfs sys "$root/sys" ;;
    *) mount --bind "/$m" "$root/$m" ;;
  esac && mounted+=("$root/$m")
done

git clone -q "$repo" "$root/root/kestrum" || { echo "fresh-root: git clone failed"; exit 1; }

# A clean environment, as a root login on a new machine has, plus what reaches the registries.
in_root() {
  local env=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TERM=dumb)
  [ -n "${NODE_EXTRA_CA_CERTS:-}" ] && env+=("NODE_EXTRA_CA_CERTS=$NODE_EXTRA_CA_CERTS")
  chroot "$root" /usr/bin/env -i "${env[@]}" bash -c "cd /root/kestrum && $1"
}

echo "== bash tools/demo.sh --no-open --port 0 (log: $logs/demo.log)"
in_root 'exec bash tools/demo.sh --no-open --port 0' </dev/null >"$logs/demo.log" 2>&1 &
demo=$!
url=
for _ in $(seq 1 1200); do
  url=$(grep -o -m1 'http://127\.0\.0\.1:[0-9]*/' "$logs/demo.log" 2>/dev/null | head -1)
  [ -n "$url" ] && break
  kill -0 "$demo" 2>/dev/null || break
  sleep 1
done
demo_ok=0
if [ -n "$url" ] && curl -fsS --max-time 130 "${url}api/library" -o "$logs/demo-library.json" \
  && grep -q '"artists"' "$logs/demo-library.json" && curl -fsS --max-time 10 -o /dev/null "$url"; then
  demo_ok=1
fi
kill "$demo" 2>/dev/null
wait "$demo" 2>/dev/null

echo "== bash tools/test.sh (log: $logs/test.log)"
in_root 'bash tools/test.sh' </dev/null >"$logs/test.log" 2>&1
test_rc=$?
tail -3 "$logs/test.log"

status=0
if [ "$test_rc" -eq 0 ] && grep -qx 'all tests passed' "$logs/test.log"; then
  echo "fresh-root: tools/test.sh passed"
else
  echo "fresh-root: tools/test.sh FAILED (exit $test_rc); see $logs/test.log"; status=1
fi
if [ "$demo_ok" = 1 ]; then
  echo "fresh-root: tools/demo.sh served the demo stick at $url"
else
  echo "fresh-root: tools/demo.sh FAILED to serve the demo stick; see $logs/demo.log"; status=1
fi
exit $status
