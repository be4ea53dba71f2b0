#!/usr/bin/env bash
# The main road on a demo stick: install what is missing, build the programs, make a source
# from a preset, fill it with generated media, pack it, write it onto a folder stick
# (demo-stick/) and start the launcher from that stick through its start script.
# Extra arguments go to the launcher (e.g. --no-open, --port 0, --lan).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/deps.sh build
cmake --preset release >/dev/null
cmake --build --preset release --target kestrum-launcher kestrum-manager -j "$(nproc)"

manager=build/release/crates/kestrum-manager/kestrum-manager
work=build/demo
rm -rf "$work"
mkdir -p "$work/bin"
cp build/release/crates/kestrum-launcher/kestrum-launcher "$work/bin/"

"$manager" new "$work/source" --preset general --target-label DEMO
python3 tools/make-demo-media.py "$work/source"
"$manager" pack "$work/source" --bin "$work/bin"

# A stick carries its label in its own settings file (a blank stick gets it when it is named);
# this folder stands in for one.
mkdir -p demo-stick
[ -f demo-stick/kestrum.toml ] || cp "$work/source/kestrum.toml" demo-stick/kestrum.toml
"$manager" plan "$work/source" demo-stick
"$manager" apply "$work/source" demo-stick --target-label DEMO --yes

echo "starting the launcher from the stick (Ctrl+C stops it)"
exec sh "demo-stick/Start (Linux).sh" "$@"
