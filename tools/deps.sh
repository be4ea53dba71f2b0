#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine, only what is missing.
# Usage: tools/deps.sh [build|test|bench]
set -euo pipefail
what=${1:-test}
case $what in build | test | bench) ;; *) echo "usage: tools/deps.sh [build|test|bench]" >&2; exit 2 ;; esac
cd "$(dirname "$0")/.."

# Each package is here for what calls it; keep the comment true when a list changes.
build_pkgs=(g++ cmake ninja-build
  python3)                                          # tools/make-demo-media.py, the Wine run, fuzz seeds
test_pkgs=(libgtest-dev libgmock-dev                # the unit tests
  clang-format                                      # the format check
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev   # the Windows preset
  binutils binutils-mingw-w64-x86-64 file           # readelf, objdump and file in the static and DLL checks
  wine wine64                                       # tools/wine-run.sh
  clang-16 libclang-rt-16-dev                       # tools/fuzz.sh
  curl openssl                                      # cover lookups and their test server's certificate
  faketime strace                                   # receipt times; one write per output line
  dosfstools exfatprogs fusefat exfat-fuse e2fsprogs  # FAT, exFAT and ext4 stick images
  iproute2                                          # network namespaces for the local-network share
  chromium fonts-noto-color-emoji                   # the browser tests (emoji in names drawn, not as boxes)
  zbar-tools librsvg2-bin                           # the share's QR code, drawn and decoded
  libbenchmark-dev libtag1-dev pkg-config)          # the release build compiles bench/ too (TagLib: the peer)
bench_pkgs=(libbenchmark-dev libtag1-dev pkg-config
  nginx-light wrk rdfind rsync chromium)            # the peers of bench/serve, bench/doctor, bench/copy; bench/page

lock=tests/browser/package-lock.json

# The oldest Node.js major version the pinned browser-test modules run on, from their
# "engines" fields in the lockfile (">=18" gives 18).
node_needed() {
  grep -o '"node": *">= *[0-9]*' "$lock" | grep -o '[0-9]*$' | sort -n | tail -1
}

# Stops before anything is installed or built when the Node.js on PATH is too old: another
# Node.js already stands where Debian's would go, so this script cannot mend it.
check_node() {
  command -v node >/dev/null || return 0
  local found needed major
  found=$(node --version 2>/dev/null | head -1 | sed 's/^v//')
  needed=$(node_needed)
  major=${found%%.*}
  case $major in '' | *[!0-9]*) major=0 ;; esac
  if [ "$major" -lt "${needed:-0}" ]; then
    echo "tools/deps.sh: Node.js ${found:-of unknown version} found at $(command -v node), but the browser tests need Node.js $needed or newer" >&2
    exit 1
  fi
}

pkgs=("${build_pkgs[@]}")
[ "$what" = bench ] && pkgs+=("${bench_pkgs[@]}")
if [ "$what" = test ]; then
  pkgs+=("${test_pkgs[@]}")
  check_node
  # Node.js may come from elsewhere than Debian; only ask for Debian's when there is none.
  command -v node >/dev/null || pkgs+=(nodejs)
  command -v npm >/dev/null || pkgs+=(npm)
fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then SUDO=; else SUDO=sudo; fi
  # apt's chatter is kept out of the way, but shown whole when it fails.
  log=$(mktemp)
  if ! { $SUDO apt-get update -qq &&
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "tools/deps.sh: apt-get could not install: ${missing[*]}" >&2
    exit 1
  fi
  rm -f "$log"
fi

if [ "$what" = test ]; then
  check_node
  # Exactly what the lockfile pins; a folder left by another version is replaced.
  pinned=$(grep -A1 '"node_modules/playwright-core"' "$lock" | grep -o '"version": *"[^"]*"' | cut -d'"' -f4)
  have=
  if [ -f tests/browser/node_modules/playwright-core/package.json ]; then
    have=$(grep -o -m1 '"version": *"[^"]*"' tests/browser/node_modules/playwright-core/package.json | cut -d'"' -f4)
  fi
  if [ "$have" != "$pinned" ]; then
    (cd tests/browser && npm ci --engine-strict --no-audit --no-fund --loglevel=error)
  fi
fi
