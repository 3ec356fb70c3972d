#!/bin/sh
# Installs the Debian packages that building and testing pixlet need, when run as root;
# otherwise says which apt-get command to run. Safe to run again: it installs only what lacks.
set -e
packages="cmake make git g++ g++-multilib g++-mingw-w64-i686 clang clang-format libclang-rt-14-dev
  googletest libstb-dev zlib1g-dev zlib1g-dev:i386 libz-mingw-w64-dev pkg-config wine wine32:i386
  python3-pil imagemagick netpbm chromium parallel libpng-dev:i386 libjpeg62-turbo-dev:i386
  libgif-dev:i386 libtiff-dev:i386 libwebp-dev:i386
  lld lintian dpkg-dev file man-db unzip libstdc++6:i386"

missing=""
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" != 0 ]; then
  echo "pixlet needs these Debian packages:$missing" >&2
  echo "Run as root: dpkg --add-architecture i386 && apt-get update && apt-get install -y$missing" >&2
  exit 1
fi
echo "Installing:$missing"
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends $missing
