#!/usr/bin/env bash
# Builds the benchmarks (Release, build-bench/), runs every benchmark
# program there and prints one table of the figures they record: each of
# our times beside its anchor measured in the same run, the ratio, the aim
# and whether it is met. Every program's full output is kept in
# build-bench/bench-logs/. A new program is picked up by being built
# into build-bench/bin/ as *_bench.
#
#   scripts/bench.sh                 # every program, 3 repetitions each
#   scripts/bench.sh lua host        # only the programs whose names hold one of these words
#   ZYM_BENCH_REPETITIONS=1 scripts/bench.sh   # quicker, noisier
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --bench
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$(nproc)"

logs=build-bench/bench-logs
mkdir -p "$logs"
rm -f "$logs"/*.log "$logs"/*.tsv
repetitions="${ZYM_BENCH_REPETITIONS:-3}"
failed=0
for program in build-bench/bin/*_bench; do
  name=$(basename "$program")
  if [ $# -gt 0 ]; then
    wanted=0
    for word in "$@"; do case "$name" in *"$word"*) wanted=1 ;; esac; done
    [ "$wanted" -eq 1 ] || continue
  fi
  echo "bench: running $name" >&2
  : >"$logs/$name.tsv"
  if ! ZYM_BENCH_FIGURES="$PWD/$logs/$name.tsv" "$program" --benchmark_repetitions="$repetitions" \
      >"$logs/$name.log" 2>&1; then
    echo "bench: $name failed, see $logs/$name.log" >&2
    echo "FAILED" >"$logs/$name.failed"
    failed=1
  else
    rm -f "$logs/$name.failed"
  fi
done

python3 - "$logs" <<'EOF'
import glob, os, sys

logs = sys.argv[1]
rows, quiet, failed = [], [], []
for tsv in sorted(glob.glob(os.path.join(logs, "*.tsv"))):
    program = os.path.basename(tsv)[:-4]
    if os.path.exists(os.path.join(logs, program + ".failed")):
        failed.append(program)
    lines = [l.rstrip("\n").split("\t") for l in open(tsv) if l.strip()]
    if not lines and program not in failed:
        quiet.append(program)
    for figure, ours, anchor, aim, unit in lines:
        rows.append((figure, float(ours), float(anchor), float(aim), unit))

width = max([len("figure")] + [len(r[0]) for r in rows])
print()
print(f"{'figure':<{width}} {'ours':>14} {'anchor':>14} {'ratio':>8} {'aim':>6}  result")
met = missed = 0
for figure, ours, anchor, aim, unit in rows:
    ratio = ours / anchor if anchor > 0 else float("inf")
    if aim <= 0:
        result, shown_aim = "-", "-"
    elif ratio <= aim:
        result, shown_aim = "met", f"{aim:g}x"
        met += 1
    else:
        result, shown_aim = f"missed by {ratio / aim:.2f}x", f"{aim:g}x"
        missed += 1
    print(f"{figure:<{width}} {ours:>11.1f} {unit:<2} {anchor:>11.1f} {unit:<2} {ratio:>7.2f}x {shown_aim:>6}  {result}")
print()
print(f"aims: {met} met, {missed} missed")
for program in quiet:
    print(f"{program}: ran, records no figures (its own output is in {logs}/{program}.log)")
for program in failed:
    print(f"{program}: FAILED (see {logs}/{program}.log)")
EOF
exit "$failed"
