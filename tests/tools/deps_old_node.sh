#!/usr/bin/env bash
# tools/deps.sh meets a Node.js older than the browser tests need: one line naming the
# version found and the version needed, a non-zero exit, and nothing installed or built.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
needed=$(grep -o '"node": *">= *[0-9]*' "$repo/tests/browser/package-lock.json" | grep -o '[0-9]*$' | sort -n | tail -1)
fail=0
for version in v16.20.2 v8.17.0 v$((needed - 1)).0.0 garbage ""; do
  printf '#!/bin/sh\necho "%s"\n' "$version" >"$fake/node"
  # apt-get and npm stand-ins record any call: none may come.
  for tool in apt-get npm dpkg-query cmake; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$fake" >"$fake/$tool"
  done
  chmod +x "$fake"/*
  rm -f "$fake/calls"
  out=$(PATH="$fake:$PATH" bash "$repo/tools/deps.sh" test 2>"$fake/err")
  rc=$?
  err=$(cat "$fake/err")
  lines=$(printf '%s' "$err" | grep -c '')
  if [ "$rc" -eq 0 ] || [ -n "$out" ] || [ "$lines" -ne 1 ] || [ -e "$fake/calls" ] ||
     ! grep -q "Node.js $needed or newer" <<<"$err" || ! grep -qF -- "${version#v}" <<<"$err"; then
    echo "node '$version': exit $rc, stdout '$out', stderr '$err', calls: $(cat "$fake/calls" 2>/dev/null)"
    fail=1
  fi
done
[ "$fail" = 0 ] && echo "refused every too-old Node.js in one line"
exit $fail
