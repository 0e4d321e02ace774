#!/bin/sh
# Builds the Debian packages (cmake/packaging.cmake) into OUTPUT: a build
# tree of their own, configured for the prefix /usr (GNUInstallDirs then puts
# the library into lib/x86_64-linux-gnu) with Debian's build flags
# (dpkg-buildflags with all hardening, immediate binding included:
# optimisation, debugging information that the packaging strips), without
# the tests, without an install rpath (the library
# lies on the loader's path); then CPack's DEB generator.
#   build.sh TREE OUTPUT JOBS
set -eu
tree=$1
out=$2
jobs=$3
command -v dpkg-buildflags >/dev/null 2>&1 ||
  { echo "make package: dpkg-buildflags is missing (dpkg-dev, cmake/deb/packages.list)" >&2; exit 1; }
mkdir -p "$out"
out=$(cd "$out" && pwd)
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)
# The flags as cache values, so that a tree made earlier takes them too.
cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr -DBUILD_TESTING=OFF \
  -DCMAKE_SKIP_INSTALL_RPATH=ON -DVELMAR_PACKAGE_DIR="$out" \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" -DCMAKE_SHARED_LINKER_FLAGS="$ldflags"
cmake --build "$tree" -j "$jobs"
rm -f "$out"/*.deb
(cd "$tree" && cpack -G DEB)

# CPack gives a package with a library a postinst and a postrm that call
# ldconfig; the library's triggers file (activate-noawait ldconfig) has dpkg
# renew the loader's cache once after its run instead, as Debian's libraries
# do, so the two scripts are taken out (when they hold nothing else).
for deb in "$out"/libvelmario-v20-2_*.deb; do
  work=$(mktemp -d)
  dpkg-deb -R "$deb" "$work/p"
  for script in postinst postrm; do
    f=$work/p/DEBIAN/$script
    [ -f "$f" ] || continue
    # shellcheck disable=SC2016
    if grep -Ev '^(#!/bin/sh|set -e|if \[ "\$1" = "(configure|remove)" \]; then|[[:space:]]*ldconfig|fi|)$' "$f" >/dev/null; then
      echo "make package: $script of $(basename "$deb") does more than call ldconfig; kept" >&2
    else
      rm "$f"
    fi
  done
  grep -qx 'activate-noawait ldconfig' "$work/p/DEBIAN/triggers" ||
    { echo "make package: $(basename "$deb") has no ldconfig trigger" >&2; rm -rf "$work"; exit 1; }
  dpkg-deb --root-owner-group -Zgzip -b "$work/p" "$deb" >/dev/null
  rm -rf "$work"
done
ls "$out"/*.deb
