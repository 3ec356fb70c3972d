#!/bin/sh
# Runs the benchmarks of an existing build tree (it builds nothing) and prints their figures:
# the native program, then the Windows program on pixlet.dll under Wine, then every goal
# ratio of both in one table.
#
#   bench/run.sh <build tree> [pixlet_bench options, e.g. --rounds 30]
#
# Pillow and ImageMagick (when installed) are timed on the native run's 32-bit and RLE8 files and
# the PNG that its BI_PNG file embeds, beside pixlet's native times, and ImageMagick's RLE8 of the
# runs picture is set beside the size of pixlet's; bench/processes.py times whole processes
# decoding 4000 x 3000 files: a 24-bit one with pxhost load, a stb_image program and Pillow, a
# 16-bit 5-6-5 one with pxhost load, Pillow and GraphicsMagick (when installed); and a 64 x 64
# file confined and not. dos_services (host32 tree) counts the DOS-extender stand-in's services
# a second.
# bench/pictures.py times converting a 4000 x 3000 picture from PNG to BMP and back: pxhost,
# ImageMagick and Pillow. bench/batch.py converts 1,000 files of 640 x 480 (24-bit, 8-bit
# palette, 1-bit and grey) to PNG with pxhost batch -j N against a pool of N Pillow processes.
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
  grep -v '^goal	\|^time	' "$work/$label.out"
  grep '^goal	' "$work/$label.out" >>"$goals"
  grep '^time	' "$work/$label.out" >>"$work/times.txt"
  echo
}

native="$tree/native/bench/pixlet_bench"
peers="$work/peers.txt"
: >"$peers"
if [ -x "$native" ]; then
  run native "$native" "$@" --keep 1
  rounds=$(echo "$@" | sed -n 's/.*--rounds \([0-9]*\).*/\1/p')
  /usr/bin/python3 "$(dirname "$0")/peers.py" "${rounds:-30}" \
    "LoadBMP 32-bit=$work/native/input_32.bmp" "LoadBMP RLE8=$work/native/input_rle8.bmp" \
    "LoadBMP BI_PNG=$work/native/input_png.png" \
    >"$peers" || echo "bench/peers.py failed" >&2
  # pixlet's RLE8 save of the runs picture beside ImageMagick's RLE8 of the same picture: the
  # bytes of each stream (the file's length less its bfOffBits).
  saved="$work/native/saved_rle8.bmp"
  if [ -x /usr/bin/convert ] && [ -f "$saved" ] &&
    /usr/bin/convert "$work/native/input_runs8.bmp" -compress RLE "$work/magick_rle8.bmp"; then
    /usr/bin/python3 - "$saved" "$work/magick_rle8.bmp" >>"$goals" <<'SIZES'
import struct, sys
def stream(path):
    data = open(path, "rb").read()
    return len(data) - struct.unpack_from("<I", data, 10)[0]
ours, magick = stream(sys.argv[1]), stream(sys.argv[2])
sys.stderr.write("RLE8 stream of the runs picture: pixlet %d bytes, ImageMagick %d\n" % (ours, magick))
print("goal\tnative\tSaveBMP RLE8\tsize / ImageMagick's\t%.3f\t<= 1.00\t%s"
      % (ours / magick, "met" if ours <= magick else "MISSED"))
SIZES
  fi
else
  echo "no native benchmark at $native; skipped" >&2
fi

windows="$tree/pe/bench/pixlet_bench.exe"
if [ -f "$windows" ] && [ -x "$tree/pe/wine-run.sh" ] && [ -f "$tree/bin/pixlet.dll" ]; then
  run wine "$tree/pe/wine-run.sh" "$windows" --dll "$tree/bin/pixlet.dll" "$@"
else
  echo "no Windows benchmark, wine-run.sh or pixlet.dll under $tree; skipped" >&2
fi

pxhost="$tree/bin/pxhost"
stb="$tree/native/bench/stb_decode"
if [ -x "$pxhost" ] && [ -x "$stb" ]; then
  rounds=$(echo "$@" | sed -n 's/.*--rounds \([0-9]*\).*/\1/p')
  mkdir -p "$work/processes"
  if /usr/bin/python3 "$(dirname "$0")/processes.py" "${rounds:-30}" "$work/processes" "$pxhost" \
    "$stb" >"$work/processes.out"; then
    echo "Whole processes: 4000 x 3000 files, 24-bit and 16-bit 5-6-5 (best ms); a 64 x 64 file (median ms)"
    awk -F'\t' '$1 == "process" { printf "%-42s %9s\n", $2, $3 }' "$work/processes.out"
    echo
    grep '^goal	' "$work/processes.out" >>"$goals"
  else
    echo "bench/processes.py failed" >&2
    status=1
  fi
else
  echo "no pxhost or stb_decode under $tree; whole processes skipped" >&2
fi

services="$tree/host32/bench/dos_services"
if [ -x "$services" ]; then
  if "$services" >"$work/services.out"; then
    awk -F'\t' '$1 == "services" {
      printf "DOS-extender stand-in: %s services a second (%s us each, int 10h 02h)\n\n", $2, $3 }
    ' "$work/services.out"
  else
    echo "dos_services failed" >&2
    status=1
  fi
else
  echo "no dos_services under $tree/host32; services a second skipped" >&2
fi

if [ -x "$pxhost" ]; then
  rounds=$(echo "$@" | sed -n 's/.*--rounds \([0-9]*\).*/\1/p')
  mkdir -p "$work/pictures"
  # Each conversion takes seconds: a tenth of the rounds, at least three.
  if /usr/bin/python3 "$(dirname "$0")/pictures.py" "$(( (${rounds:-30} + 9) / 10 < 3 ? 3 : (${rounds:-30} + 9) / 10 ))" \
    "$work/pictures" "$pxhost" >"$work/pictures.out"; then
    echo "Whole processes converting a 4000 x 3000 picture (best ms, PNG bytes)"
    awk -F'\t' '$1 == "picture" { printf "%-12s %-9s %9s %10s\n", $2, $3, $4, $5 }' "$work/pictures.out"
    echo
    grep '^goal	' "$work/pictures.out" >>"$goals"
  else
    echo "bench/pictures.py failed" >&2
    status=1
  fi
fi

if [ -x "$pxhost" ]; then
  mkdir -p "$work/batch"
  # A thousand files a round: a tenth of the rounds, at least three.
  if /usr/bin/python3 "$(dirname "$0")/batch.py" "$(( (${rounds:-30} + 9) / 10 < 3 ? 3 : (${rounds:-30} + 9) / 10 ))" \
    "$work/batch" "$pxhost" >"$work/batch.out"; then
    echo "A batch of 1,000 files of 640 x 480 to PNG (best ms, PNG bytes)"
    awk -F'\t' '$1 == "batch" { printf "%-20s %9s %12s\n", $2, $3, $4 }' "$work/batch.out"
    echo
    grep '^goal	' "$work/batch.out" >>"$goals"
  else
    echo "bench/batch.py failed" >&2
    status=1
  fi
fi

# Each peer's time beside pixlet's native time of the same case: pixlet must be faster.
if [ -s "$peers" ]; then
  echo "Peers on the native run's files (best ms)"
  awk -F'\t' -v goals="$goals" '
    FILENAME == ARGV[1] { if ($2 == "native") pixlet[$3] = $4; next }
    { printf "%-16s %-12s %9s  pixlet %9s\n", $2, $3, $4, pixlet[$2]
      if ($2 in pixlet) printf "goal\tnative\t%s\t%s / pixlet\t%.2f\t>= 1.00\t%s\n", $2, $3,
        $4 / pixlet[$2], ($4 >= pixlet[$2]) ? "met" : "MISSED" >> goals }
  ' "$work/times.txt" "$peers"
  echo
fi

if [ -s "$goals" ]; then
  echo "Goals (ratios of best times)"
  awk -F'\t' '
    BEGIN { printf "%-8s %-16s %-20s %7s %9s  %s\n", "platform", "case", "ratio", "value", "goal", "verdict" }
    { printf "%-8s %-16s %-20s %7s %9s  %s\n", $2, $3, $4, $5, $6, $7 }' "$goals"
fi
[ "$ran" -gt 0 ] || status=1
exit $status
