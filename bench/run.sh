#!/bin/sh
# Runs the benchmarks of an existing build tree (it builds nothing) and prints their figures:
# the native program, then the Windows program on pixlet.dll under Wine, then every goal
# ratio of both in one table.
#
#   bench/run.sh <build tree> [pixlet_bench options, e.g. --rounds 30]
#
# The build tree is a superbuild's (or one laid out like it): <tree>/native/bench/pixlet_bench,
# <tree>/pe/bench/pixlet_bench.exe with <tree>/pe/wine-run.sh, and <tree>/bin/pixlet.dll.
# Configure it as a Release build. Input and output files go to a temporary folder that is
# removed afterwards. Exit status 1 when a benchmark program fails or none could run.
set -u
if [ $# -lt 1 ] || [ ! -d "$1" ]; then
  echo "usage: bench/run.sh <build tree> [pixlet_bench options]" >&2
  exit 2
fi
tree=$(cd "$1" && pwd)
shift

work=$(mktemp -d "${TMPDIR:-/tmp}/pixlet-bench.XXXXXX") || exit 1
# Ctrl-C or a kill ends the script, and the EXIT trap removes the folder.
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
goals="$work/goals.txt"
: >"$goals"
status=0
ran=0

# run <label> <command...>: one benchmark program, its table shown, its goal lines kept.
run() {
  label=$1
  shift
  mkdir -p "$work/$label"
  if "$@" --work "$work/$label" >"$work/$label.out" 2>&1; then
    ran=$((ran + 1))
  else
    echo "pixlet_bench ($label) failed:" >&2
    status=1
  fi
  grep -v '^goal	' "$work/$label.out"
  grep '^goal	' "$work/$label.out" >>"$goals"
  echo
}

native="$tree/native/bench/pixlet_bench"
if [ -x "$native" ]; then
  run native "$native" "$@"
else
  echo "no native benchmark at $native; skipped" >&2
fi

windows="$tree/pe/bench/pixlet_bench.exe"
if [ -f "$windows" ] && [ -x "$tree/pe/wine-run.sh" ] && [ -f "$tree/bin/pixlet.dll" ]; then
  run wine "$tree/pe/wine-run.sh" "$windows" --dll "$tree/bin/pixlet.dll" "$@"
else
  echo "no Windows benchmark, wine-run.sh or pixlet.dll under $tree; skipped" >&2
fi

if [ -s "$goals" ]; then
  echo "Goals (ratios of best times)"
  awk -F'\t' '
    BEGIN { printf "%-8s %-16s %-20s %7s %9s  %s\n", "platform", "case", "ratio", "value", "goal", "verdict" }
    { printf "%-8s %-16s %-20s %7s %9s  %s\n", $2, $3, $4, $5, $6, $7 }' "$goals"
fi
[ "$ran" -gt 0 ] || status=1
exit $status
