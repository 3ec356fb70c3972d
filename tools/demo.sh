#!/bin/sh
# The main job: the bundled images go through pixlet.dll in the reference host, bound to
# subst-dos under the DOS-extender stand-in, and come back as standard 8-bit and 15-bit BMP
# files in out/. Then the same plug-in is shown under subst-linux and subst-null, and the
# files written are checked against Windows' own kernel library (Wine) and a BMP peer (Pillow),
# and a gallery page shows the bundled images and the BMP conformance suite as pixlet reads them.
set -e
cd "$(dirname "$0")/.."
tools/deps.sh
build=${PIXLET_BUILD_DIR:-build}
out=${PIXLET_OUT_DIR:-out}
jobs=$(nproc)

echo "== Building pixlet.dll, the substitutes and pxhost"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" --target host32 >"$build/demo-build.log" 2>&1 ||
  { tail -40 "$build/demo-build.log"; exit 1; }
bin=$build/bin
pxhost=$bin/pxhost
mkdir -p "$out"
rm -f "$out"/*.bmp

step() { echo; echo "== $*"; }
run() { echo "\$ $*" | sed "s|$bin/||g"; "$@"; }

step "pixlet.dll and the library it is bound to"
run "$pxhost" exports "$bin/pixlet.dll"
run "$pxhost" exports "$bin/subst-dos.dll" | sed -n 1,4p

step "subst-dos: load the bundled images, save them back as standard BMP files"
run "$pxhost" load demo/sample8.bmp --kernel subst-dos
run "$pxhost" convert demo/sample8.bmp "$out/sample-8bit.bmp" --kernel subst-dos
run "$pxhost" load demo/sample24.bmp --kernel subst-dos
run "$pxhost" convert demo/sample24.bmp "$out/sample-15bit.bmp" --depth 15 --kernel subst-dos
run "$pxhost" convert demo/sample24.bmp "$out/sample24.png"

step "subst-dos: the kernel calls of one load"
run "$pxhost" load demo/sample8.bmp --kernel subst-dos --trace

step "subst-linux: files work, but its LocalAlloc allocates nothing (status 4, exit 4, no file)"
run "$pxhost" load demo/sample8.bmp --kernel subst-linux || echo "exit status $?"
run "$pxhost" convert demo/sample8.bmp "$out/linux-8bit.bmp" --kernel subst-linux || echo "exit status $?"
[ -e "$out/linux-8bit.bmp" ] && { echo "subst-linux left a file behind" >&2; exit 1; }

step "subst-null: fixed results only, and no ReadFile, LocalAlloc or LocalFree to bind"
echo "(its CreateFileA gives handle 0, so the load goes on to ReadFile, whose trap stops pxhost)"
run "$pxhost" load demo/sample8.bmp --kernel subst-null --trace || echo "exit status $?"

step "Check: Wine's kernel library gives the same pixels and the same bytes"
wine_run=$build/pe/wine-run.sh
here=$("$pxhost" load "$out/sample-8bit.bmp" --kernel subst-dos | sed 's/^.*: //')
there=$("$wine_run" "$bin/pxwin.exe" convert demo/sample8.bmp "$out/wine-8bit.bmp" | sed -n 1p |
  sed 's/^.*: //')
echo "pxhost + subst-dos: $here"
echo "pxwin + Wine:       $there"
[ "$here" = "$there" ] || { echo "the two kernel libraries disagree" >&2; exit 1; }
cmp "$out/sample-8bit.bmp" "$out/wine-8bit.bmp" ||
  { echo "sample-8bit.bmp differs from the file written under Wine" >&2; exit 1; }
echo "sample-8bit.bmp: byte-identical to Wine's"
rm -f "$out/wine-8bit.bmp"

step "Check: a BMP peer (Pillow) opens the files written"
/usr/bin/python3 - "$out" <<'EOF'
import sys
from PIL import Image
for name in ("sample-8bit.bmp", "sample-15bit.bmp", "sample24.png"):
    with Image.open(f"{sys.argv[1]}/{name}") as image:
        image.load()
        print(f"{name}: {image.format} {image.mode} {image.size[0]}x{image.size[1]}")
EOF

step "Galleries: every BMP file of a folder as pixlet reads it, in a page that opens from disk"
run "$pxhost" gallery demo "$out/gallery-demo"
suite=${PIXLET_SUITE_DIR:-tests/data/bmpsuite}
if [ -d "$suite" ]; then
  run "$pxhost" gallery "$suite" "$out/gallery-bmpsuite" -j 8
else
  echo "(no BMP conformance suite at $suite: set PIXLET_SUITE_DIR)"
fi
echo
echo "Written: $out/sample-8bit.bmp $out/sample-15bit.bmp $out/sample24.png"
echo "Open $out/gallery-demo/index.html and $out/gallery-bmpsuite/index.html in a browser."
