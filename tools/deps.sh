#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine, only what is missing.
# Usage: tools/deps.sh [build|test]
set -euo pipefail
what=${1:-test}

build_pkgs=(g++ cmake ninja-build python3)
test_pkgs=(libgtest-dev libgmock-dev g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev clang-16 libclang-rt-16-dev
  curl openssl faketime chromium zbar-tools librsvg2-bin dosfstools exfatprogs fusefat exfat-fuse
  iproute2 file binutils binutils-mingw-w64-x86-64 unicode-data e2fsprogs
  libbenchmark-dev libtag1-dev pkg-config fonts-noto-color-emoji strace wine wine64)

pkgs=("${build_pkgs[@]}")
[ "$what" = test ] && pkgs+=("${test_pkgs[@]}")
# Node.js may come from elsewhere than Debian; only ask for it when it is missing.
if [ "$what" = test ] && ! command -v npm >/dev/null; then pkgs+=(nodejs npm); fi

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  if [ "$(id -u)" -eq 0 ]; then SUDO=; else SUDO=sudo; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if [ "$what" = test ] && [ -f tests/browser/package.json ]; then
  if [ ! -d tests/browser/node_modules/playwright-core ]; then
    (cd tests/browser && npm install --no-audit --no-fund --loglevel=error)
  fi
fi
