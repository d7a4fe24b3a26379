#!/usr/bin/env bash
# The prompt on a terminal keeps its history in $ZYM_HISTORY line by line,
# so a session that ends without reaching end of input (os.exit here, Ctrl-C
# or a crash alike) still leaves its lines for the next run.
set -u
zym=$1
command -v script >/dev/null || { echo "no script(1) to make a terminal"; exit 77; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export ZYM_HISTORY=$dir/history
{ sleep 0.5; printf 'x = 41\n'; sleep 0.3; printf 'os.exit(0)\n'; sleep 1; } |
  timeout 20 script -qec "$zym" /dev/null >"$dir/out" 2>&1
status=$?
if [ "$status" -ne 0 ] || [ "$(cat "$ZYM_HISTORY" 2>/dev/null)" != $'x = 41\nos.exit(0)' ]; then
  echo "status $status, history:"
  cat "$ZYM_HISTORY" 2>/dev/null
  echo "output:"
  cat "$dir/out"
  exit 1
fi
echo "history kept"
