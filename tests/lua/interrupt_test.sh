#!/usr/bin/env bash
# Ctrl-C stops running Lua code, also inside a Lua routine the host called:
# the command reports "interrupted" and ends with status 1.
set -u
zym=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$zym" -e 'zym.procedure("SPIN", function() print("ready") io.stdout:flush() while true do end end) zym.call("SPIN")' \
  >"$out/stdout" 2>"$out/stderr" &
pid=$!
for _ in $(seq 100); do
  grep -q ready "$out/stdout" 2>/dev/null && break
  sleep 0.1
done
kill -INT "$pid"
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  kill -KILL "$pid"
  echo "still running after the interrupt"
  exit 1
fi
wait "$pid"
status=$?
if [ "$status" -ne 1 ] || ! grep -q "^zym: interrupted" "$out/stderr"; then
  echo "status $status, stderr:"
  cat "$out/stderr"
  exit 1
fi
echo "interrupted cleanly"
