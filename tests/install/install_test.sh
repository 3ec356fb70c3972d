#!/bin/sh
# The installed package as a user and a host developer meet it:
#   1. cmake --install of the build into a scratch prefix, checked file by file;
#   2. the example host (host/examples) built from that prefix in a CMake project of its own
#      (find_package) and with pkg-config, each run from another folder;
#   3. the installed pxhost run from another folder;
#   4. cpack's .deb (its contents and dependencies, and its pxhost run after dpkg-deb -x) and
#      its tarball (the same tree under usr/).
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

# Every file an install gives, relative to its prefix; the CMake export file of the build's
# configuration is listed as pixletTargets-CONFIG.cmake.
expected() {
  {
    printf '%s\n' bin/pxhost bin/pxwin.exe include/pixlet/pixlet.h \
      lib/cmake/pixlet/pixletConfig.cmake lib/cmake/pixlet/pixletConfigVersion.cmake \
      lib/cmake/pixlet/pixletTargets-CONFIG.cmake lib/cmake/pixlet/pixletTargets.cmake \
      lib/libpxhost_loader.a lib/pixlet/pixlet.dll lib/pixlet/subst-dos.dll \
      lib/pixlet/subst-linux.dll lib/pixlet/subst-null.dll lib/pkgconfig/pixlet-host.pc \
      share/doc/pixlet/CHANGELOG.md share/doc/pixlet/LICENSE share/doc/pixlet/README.md \
      share/doc/pixlet/host/README.md
    for header in "$source"/host/include/pxhost/*.h; do
      echo "include/pxhost/${header##*/}"
    done
  } | sort
}
# listed <prefix to strip>: the file names read on standard input, as expected() gives them.
listed() {
  sed -e "s|^$1||" -e 's|pixletTargets-[a-z]*\.cmake$|pixletTargets-CONFIG.cmake|' | sort
}
same_files() {  # same_files <what> <listing>
  expected >"$work/expected.txt"
  echo "$2" >"$work/listed.txt"
  diff "$work/expected.txt" "$work/listed.txt" >&2 || fail "$1: files differ from the expected"
}

# 1. The install.
prefix=$work/prefix
run install cmake --install "$build" --prefix "$prefix"
same_files "cmake --install" "$(cd "$prefix" && find . -type f | listed ./)"
for dll in pixlet subst-dos subst-linux subst-null; do
  cmp "$build/bin/$dll.dll" "$prefix/lib/pixlet/$dll.dll" || fail "$dll.dll differs from the build's"
done
[ -x "$prefix/bin/pxhost" ] || fail "pxhost is not executable"
grep -qx "Version: $version" "$prefix/lib/pkgconfig/pixlet-host.pc" || fail "pixlet-host.pc: version"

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
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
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

# 4. The packages.
cd "$build"
run cpack_deb cpack -G DEB -B "$work/cpack"
run cpack_tgz cpack -G TGZ -B "$work/cpack"
deb=$(ls "$work"/cpack/pixlet_"$version"_*.deb)
tgz=$(ls "$work"/cpack/pixlet-"$version"-*.tar.gz)
same_files "$deb" "$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | listed ./usr/)"
dpkg-deb -f "$deb" Depends | grep -q 'lib32stdc++6' || fail "$deb: no 32-bit C++ runtime dependency"
same_files "$tgz" "$(tar -tzf "$tgz" | grep -v '/$' | listed usr/)"
dpkg-deb -x "$deb" "$work/deb"
cd "$work/elsewhere"
run_pxhost "$work/deb/usr"
echo "install, find_package, pkg-config, pxhost, .deb and tarball: as expected"
