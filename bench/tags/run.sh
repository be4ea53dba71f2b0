#!/bin/sh
# Usage: bench/tags/run.sh BUILD/bench/tags/bench_tags [files]
# Makes the templates in a temporary folder, runs the benchmark on a library made from them,
# and removes everything again.
set -eu
here=$(dirname "$0")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$here/make-templates.sh" "$tmp/templates"
"$1" "${2:-10000}" "$tmp/templates"
