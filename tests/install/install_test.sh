#!/bin/sh
# The installed package as a user and a host developer meet it:
#   1. cmake --install of the build into a scratch prefix, checked file by file;
#   2. the example host (host/examples) built from that prefix in a CMake project of its own
#      (find_package) and with pkg-config, each run from another folder;
#   3. the installed pxhost run from another folder;
#   4. the installed manual pages rendered, and the installed completion's commands;
#   5. the Windows SDK: pixlet.def against the DLL's export table; the Windows example
#      (host/examples/resave.c) built with mingw through find_package from the prefix and from
#      the win32 ZIP, and as C++ against libpixlet.dll.a; a client built as MSVC builds it
#      (clang for i686-pc-windows-msvc, lld-link) against the pixlet.lib that lld-link makes
#      from pixlet.def; each run under Wine and its file compared with pxhost's;
#   6. cpack's .deb (its contents, its dependencies on the libraries pxhost links, lintian when
#      installed, and its pxhost run after dpkg-deb -x), its tarball (the same tree under
#      usr/) and the win32 ZIP's file list.
#
#   install_test.sh BUILD SOURCE WORK VERSION
set -eu
build=$1 source=$2 work=$3 version=$4
rm -rf "$work"
mkdir -p "$work/elsewhere"
fail() { echo "FAIL: $*" >&2; exit 1; }
# run <log name> <command...>: a step whose output is kept, and shown when it fails.
run() {
  log="$work/$1.log"
  shift
  "$@" >"$log" 2>&1 || { cat "$log" >&2; fail "$*"; }
}

# Every file (and link) an install gives, relative to its prefix; the CMake export file of the
# build's configuration is listed as pixletTargets-CONFIG.cmake. `expected deb`: the Debian
# package's, whose documents are Debian's (copyright, changelog.gz, changelog.Debian.gz).
expected() {
  {
    printf '%s\n' bin/pxhost bin/pxwin.exe include/pixlet/pixlet.h \
      lib/cmake/pixlet/pixletConfig.cmake lib/cmake/pixlet/pixletConfigVersion.cmake \
      lib/cmake/pixlet/pixletTargets-CONFIG.cmake lib/cmake/pixlet/pixletTargets.cmake \
      lib/cmake/pixlet/pixletWindows.cmake lib/i386-linux-gnu/libpxhost_loader.a \
      lib/i386-linux-gnu/pkgconfig/pixlet-host.pc lib/pixlet/libpixlet.dll.a \
      lib/pixlet/pixlet.def lib/pixlet/pixlet.dll lib/pixlet/subst-dos.dll \
      lib/pixlet/subst-linux.dll lib/pixlet/subst-null.dll \
      share/bash-completion/completions/pxhost share/doc/pixlet/README.md \
      share/doc/pixlet/host/README.md share/man/man1/pxhost.1.gz share/man/man1/pxwin.1.gz \
      share/man/man1/pxwin.exe.1.gz
    if [ "${1-}" = deb ]; then
      printf '%s\n' share/doc/pixlet/copyright share/doc/pixlet/changelog.gz \
        share/doc/pixlet/changelog.Debian.gz share/lintian/overrides/pixlet
    else
      printf '%s\n' share/doc/pixlet/CHANGELOG.md share/doc/pixlet/LICENSE
    fi
    for header in "$source"/host/include/pxhost/*.h; do
      echo "include/pxhost/${header##*/}"
    done
  } | sort
}
# listed <prefix to strip>: the file names read on standard input, as expected() gives them.
listed() {
  sed -e "s|^$1||" -e 's|pixletTargets-[a-z]*\.cmake$|pixletTargets-CONFIG.cmake|' | sort
}
same_files() {  # same_files <what> <listing> [deb]
  expected "${3-}" >"$work/expected.txt"
  echo "$2" >"$work/listed.txt"
  diff "$work/expected.txt" "$work/listed.txt" >&2 || fail "$1: files differ from the expected"
}

# 1. The install.
prefix=$work/prefix
run install cmake --install "$build" --prefix "$prefix"
same_files "cmake --install" "$(cd "$prefix" && find . ! -type d | listed ./)"
for dll in pixlet subst-dos subst-linux subst-null; do
  cmp "$build/bin/$dll.dll" "$prefix/lib/pixlet/$dll.dll" || fail "$dll.dll differs from the build's"
done
[ -x "$prefix/bin/pxhost" ] || fail "pxhost is not executable"
grep -qx "Version: $version" "$prefix/lib/i386-linux-gnu/pkgconfig/pixlet-host.pc" ||
  fail "pixlet-host.pc: version"

# What the build tree's pxhost prints for the demo image, which every installed host must match.
cp "$source/demo/sample8.bmp" "$work/elsewhere/"
cd "$work/elsewhere"
reference=$("$build/bin/pxhost" load sample8.bmp)
case $reference in
  "sample8.bmp: status=0 width=157 height=100 bpp=8 "*) ;;
  *) fail "the build tree's pxhost: $reference" ;;
esac
decoded="status=0 width=157 height=100 bpp=8 kernel calls="
check_example() {  # check_example <program>
  out=$("$1" sample8.bmp) || fail "$1 sample8.bmp: exit status $?"
  case $out in "$decoded"[1-9]*) ;; *) fail "$1: $out" ;; esac
}

# 2. The example host against the prefix: find_package, then pkg-config. It finds the DLLs
# through the folder the package names.
run find_configure cmake -S "$source/host/examples" -B "$work/find" -DCMAKE_PREFIX_PATH="$prefix"
run find_build cmake --build "$work/find"
check_example "$work/find/decode"
export PKG_CONFIG_PATH="$prefix/lib/i386-linux-gnu/pkgconfig"
dlls=$(pkg-config --variable=dlldir pixlet-host)
# shellcheck disable=SC2046 # the flags are words
run pkgconfig_build g++ -o "$work/decode-pc" "$source/host/examples/decode.cpp" \
  "-DPIXLET_DLL_DIR=\"$dlls\"" $(pkg-config --cflags --libs pixlet-host)
check_example "$work/decode-pc"

# 3. The installed pxhost from another folder.
# run_pxhost <root>: pxhost of an installed tree, loading the demo image through the DLLs it
# finds in ../lib/pixlet beside itself, and through the ones named.
run_pxhost() {
  out=$("$1/bin/pxhost" load sample8.bmp) || fail "$1/bin/pxhost: exit status $?"
  [ "$out" = "$reference" ] || fail "$1/bin/pxhost: '$out', the build's gives '$reference'"
  "$1/bin/pxhost" --version >"$work/version.txt" || fail "$1/bin/pxhost --version"
  [ "$(head -1 "$work/version.txt")" = "pxhost $version" ] || fail "$1/bin/pxhost --version"
  grep -qx "plug-in: .*/lib/pixlet/pixlet.dll" "$work/version.txt" ||
    fail "$1/bin/pxhost --version names another plug-in"
  out=$("$1/bin/pxhost" load sample8.bmp --plugin "$1/lib/pixlet/pixlet.dll" \
    --kernel "$1/lib/pixlet/subst-dos.dll") || fail "$1/bin/pxhost: exit status $?"
  [ "$out" = "$reference" ] || fail "$1/bin/pxhost: '$out', the build's gives '$reference'"
}
run_pxhost "$prefix"

# 4. The manual pages render without a warning, and the completion offers pxhost's commands.
for page in pxhost pxwin pxwin.exe; do
  rendered=$(MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1.gz" 2>"$work/man.err") ||
    fail "man -l $page.1.gz: exit status $?"
  [ ! -s "$work/man.err" ] || { cat "$work/man.err" >&2; fail "man -l $page.1.gz: warnings"; }
  title=$(echo "$page" | sed 's/\.exe$//' | tr a-z A-Z)
  echo "$rendered" | grep -q "^$title(1) " || fail "man -l $page.1.gz: no $title(1) title"
  echo "$rendered" | grep -q "^SYNOPSIS" || fail "man -l $page.1.gz: no synopsis"
done
offered=$(bash -c '. "$1"; COMP_WORDS=(pxhost ""); COMP_CWORD=1; _pxhost
  printf "%s\n" "${COMPREPLY[@]}"' - "$prefix/share/bash-completion/completions/pxhost")
for command in load convert batch gallery exports imports; do
  echo "$offered" | grep -qx "$command" || fail "the installed completion does not offer $command"
done

# 5. The Windows SDK.
wine_run=$build/pe/wine-run.sh
# The DLL's export names, from its export table, and the names pixlet.def gives lib /def.
exports() {  # exports <dll>: the names of its export table, sorted
  i686-w64-mingw32-objdump -p "$1" |
    sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/{/^\[Ordinal/d; s/^.*\] //p}' | sort
}
exports "$prefix/lib/pixlet/pixlet.dll" >"$work/dll-exports.txt"
[ -s "$work/dll-exports.txt" ] || fail "pixlet.dll: no exports read"
sed -n '/^EXPORTS/,$p' "$prefix/lib/pixlet/pixlet.def" | sed '1d; s/^ *//; s/ .*//' | sort \
  >"$work/def-exports.txt"
diff "$work/dll-exports.txt" "$work/def-exports.txt" >&2 ||
  fail "pixlet.def names other exports than pixlet.dll's"

# What pxhost writes for the two demo images, which every Windows host must write too.
cp "$source/demo/sample24.bmp" "$work/elsewhere/"
"$build/bin/pxhost" convert sample24.bmp "$work/reference16.bmp" --depth 16 >/dev/null ||
  fail "pxhost convert sample24.bmp --depth 16"
"$build/bin/pxhost" convert sample8.bmp "$work/reference8.bmp" >/dev/null ||
  fail "pxhost convert sample8.bmp"
# imports_by_name <object> <nm>: the object calls the four exports through the import table.
imports_by_name() {
  for name in _ConfigBMP@8 _FreeBMP@4 _LoadBMP@8 _SaveBMP@12; do
    "$2" "$1" | grep -q " U __imp_$name\$" || fail "$1 does not import $name (dllimport)"
  done
}
# resave_under_wine <folder with resave.exe and pixlet.dll>: the 24-bit image at 16 bits and
# the 8-bit one at 8, each the same file as pxhost's.
resave_under_wine() {
  for case in sample24.bmp:16:reference16.bmp sample8.bmp:8:reference8.bmp; do
    image=${case%%:*} bits=${case#*:} bits=${bits%%:*} same_as=${case##*:}
    (cd "$1" && cp "$work/elsewhere/$image" . && "$wine_run" resave.exe "$image" out.bmp "$bits") \
      >"$work/resave.log" 2>&1 || { cat "$work/resave.log" >&2; fail "$1/resave.exe $image $bits"; }
    cmp "$1/out.bmp" "$work/$same_as" || fail "$1/resave.exe $image $bits: not pxhost's file"
  done
}
# The example through find_package, from the prefix and from the unzipped win32 ZIP; the
# build puts pixlet.dll (pixlet::pixlet's location) beside the program.
cd "$build"
run cpack_zip cpack -G ZIP -B "$work/cpack"
zip=$work/cpack/pixlet-$version-win32.zip
mkdir "$work/sdk" && (cd "$work/sdk" && unzip -q "$zip") || fail "$zip: cannot unzip"
for root in "$prefix" "$work/sdk"; do
  tree=$work/resave-$(basename "$root")
  run resave_configure cmake -S "$source/host/examples" -B "$tree" -DCMAKE_PREFIX_PATH="$root" \
    -DCMAKE_TOOLCHAIN_FILE="$source/cmake/toolchain-mingw-i686.cmake"
  run resave_build cmake --build "$tree"
  cmp "$tree/pixlet.dll" "$build/bin/pixlet.dll" || fail "$tree: pixlet.dll is not the build's"
  imports_by_name "$tree/CMakeFiles/resave.dir/resave.c.obj" i686-w64-mingw32-nm
  resave_under_wine "$tree"
done
# The same source as C++, on mingw's command line (with the compiler's runtime linked in).
mkdir "$work/resave-cxx" && cp "$prefix/lib/pixlet/pixlet.dll" "$work/resave-cxx/"
run resave_cxx i686-w64-mingw32-g++ -x c++ -Wall -c "$source/host/examples/resave.c" \
  -I "$prefix/include/pixlet" -o "$work/resave-cxx/resave.o"
imports_by_name "$work/resave-cxx/resave.o" i686-w64-mingw32-nm
run resave_cxx_link i686-w64-mingw32-g++ -static-libgcc -static-libstdc++ "$work/resave-cxx/resave.o" \
  -o "$work/resave-cxx/resave.exe" \
  -L "$prefix/lib/pixlet" -lpixlet
resave_under_wine "$work/resave-cxx"
# As MSVC builds it: pixlet.lib from pixlet.def (what `lib /def:pixlet.def /machine:x86` does),
# then a client of no runtime, as C and as C++.
msvc=$work/msvc
mkdir "$msvc" && cp "$prefix/lib/pixlet/pixlet.dll" "$work/elsewhere/sample24.bmp" "$msvc/"
(cd "$msvc" && mv sample24.bmp in.bmp && mkdir lib &&
  lld-link "/def:$prefix/lib/pixlet/pixlet.def" /machine:x86 /out:lib/pixlet.dll) \
  >"$work/msvc-lib.log" 2>&1 || { cat "$work/msvc-lib.log" >&2; fail "lld-link /def:pixlet.def"; }
for lang in c c++; do
  run "msvc_$lang" clang --target=i686-pc-windows-msvc -ffreestanding -O2 -Wall -Werror \
    -x "$lang" -c "$source/tests/install/msvc_client.c" -I "$prefix/include/pixlet" \
    -o "$msvc/client.obj"
  imports_by_name "$msvc/client.obj" llvm-nm
  run "msvc_${lang}_link" lld-link /entry:client_main /subsystem:console /nodefaultlib \
    "$msvc/client.obj" "$msvc/lib/pixlet.lib" "/out:$msvc/client.exe"
  rm -f "$msvc/out.bmp"
  (cd "$msvc" && "$wine_run" client.exe) >"$work/msvc.log" 2>&1 ||
    { cat "$work/msvc.log" >&2; fail "the MSVC-built $lang client: exit status $?"; }
  cmp "$msvc/out.bmp" "$work/reference16.bmp" || fail "the MSVC-built $lang client: not pxhost's file"
done

# 6. The packages.
run cpack_deb cpack -G DEB -B "$work/cpack"
run cpack_tgz cpack -G TGZ -B "$work/cpack"
deb=$(ls "$work"/cpack/pixlet_"$version"-*_i386.deb)
tgz=$(ls "$work"/cpack/pixlet-"$version"-*.tar.gz)
same_files "$deb" "$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | listed ./usr/)" deb
same_files "$tgz" "$(tar -tzf "$tgz" | grep -v '/$' | listed usr/)"
unzip -Z1 "$zip" | grep -v '/$' | sed 's|pixletTargets-[a-z]*\.cmake$|pixletTargets-CONFIG.cmake|' |
  sort >"$work/zip.txt"
printf '%s\n' CHANGELOG.md LICENSE README.md bin/pixlet.dll include/pixlet/pixlet.h \
  lib/cmake/pixlet/pixletConfig.cmake lib/cmake/pixlet/pixletConfigVersion.cmake \
  lib/cmake/pixlet/pixletTargets.cmake lib/cmake/pixlet/pixletWindows.cmake \
  lib/libpixlet.dll.a lib/pixlet.def | sort >"$work/zip-expected.txt"
diff "$work/zip-expected.txt" "$work/zip.txt" >&2 || fail "$zip: files differ from the expected"
[ "$(dpkg-deb -f "$deb" Architecture)" = i386 ] || fail "$deb: not Architecture: i386"
# Every library pxhost links is a dependency: the i386 package that holds it is named.
depends=$(dpkg-deb -f "$deb" Depends)
dpkg-deb -x "$deb" "$work/deb"
for soname in $(objdump -p "$work/deb/usr/bin/pxhost" | sed -n 's/^ *NEEDED *//p'); do
  owner=$(dpkg -S "/lib/i386-linux-gnu/$soname" "/usr/lib/i386-linux-gnu/$soname" 2>/dev/null |
    sed -n '1s/:i386:.*//p')
  [ -n "$owner" ] || fail "pxhost links $soname, which no installed i386 package holds"
  echo "$depends" | tr ',' '\n' | grep -q "^ *$owner\( \|$\)" ||
    fail "$deb: pxhost links $soname ($owner), Depends: $depends"
done
if readelf -S "$work/deb/usr/bin/pxhost" | grep -q ' \.symtab \| \.debug_'; then
  fail "$deb: pxhost is not stripped"
fi
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb" >"$work/lintian.txt" 2>&1 ||
    { cat "$work/lintian.txt" >&2; fail "lintian: $deb has errors or warnings"; }
fi
cd "$work/elsewhere"
run_pxhost "$work/deb/usr"
echo "install, find_package, pkg-config, pxhost, manual pages, completion, Windows SDK, .deb, lintian, tarball and ZIP: as expected"
