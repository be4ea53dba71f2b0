#!/usr/bin/env bash
# Installs what is missing, checks the C++ format, builds everything and runs every test:
# unit tests under AddressSanitizer and UndefinedBehaviorSanitizer, the release build (static
# Linux programs, the launcher started in an empty tree) and the Windows build, the Windows
# builds under Wine against the Linux ones, the fuzz targets briefly on their seed corpora,
# and the real-browser tests.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash tools/deps.sh test

echo "== format"
bash tools/check-format.sh

echo "== unit tests (sanitizers)"
cmake --preset asan -DKESTRUM_WERROR=ON >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

echo "== release build"
cmake --preset release -DKESTRUM_WERROR=ON >/dev/null
cmake --build --preset release -j "$jobs"
bash tools/check-static.sh build/release

echo "== windows build"
cmake --preset windows -DKESTRUM_WERROR=ON >/dev/null
cmake --build --preset windows -j "$jobs"
bash tools/check-windows.sh build/windows

echo "== windows builds under wine, beside the linux builds"
bash tools/wine-run.sh build/windows build/release

echo "== fuzz targets"
bash tools/fuzz.sh 20

if [ -f tests/browser/package.json ]; then
  echo "== browser tests"
  (cd tests/browser && KESTRUM_BUILD="$PWD/../../build/release" node --test --test-concurrency=4 *.test.mjs)
fi
echo "all tests passed"
