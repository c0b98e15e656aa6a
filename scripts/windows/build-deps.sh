#!/usr/bin/env bash
# Builds static MinGW-w64 libpng and libjpeg-turbo from Debian's own source packages
# into PREFIX. Everything (apt lists, sources, objects) stays under WORK, so nothing on
# the system is touched and a fresh build folder starts from scratch.
#   build-deps.sh WORK PREFIX TOOLCHAIN_FILE [JOBS]
set -euo pipefail

work=$1
prefix=$2
toolchain=$3
jobs=${4:-$(nproc)}

mkdir -p "$work" "$prefix"
work=$(cd "$work" && pwd)
prefix=$(cd "$prefix" && pwd)

if [[ -f "$prefix/lib/libpng16.a" && -f "$prefix/lib/libjpeg.a" && -f "$prefix/include/jpegint.h" ]]; then
    echo "windows deps: already built in $prefix"
    exit 0
fi

# A private apt configuration with deb-src entries mirroring the system's main Debian
# archive; the system's own lists and settings are left alone. The security archive
# is left out: its mirror here does not carry every source it lists.
apt_dir=$work/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
: > "$apt_dir/sources.list"
for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f $f ]] || continue
    awk -v RS= -v ORS='\n\n' '/URIs:[^\n]*debian/ && !/security/' "$f" |
        sed -e 's/^Types:.*/Types: deb-src/' > "$apt_dir/sources.list.d/$(basename "$f")"
done
if [[ -f /etc/apt/sources.list ]]; then
    sed -n -e '/security/d' -e 's/^deb \(.*debian.*\)/deb-src \1/p' /etc/apt/sources.list >> "$apt_dir/sources.list"
fi
cat > "$apt_dir/apt.conf" <<CONF
Dir::Etc::SourceList "$apt_dir/sources.list";
Dir::Etc::SourceParts "$apt_dir/sources.list.d";
Dir::State "$apt_dir/state";
Dir::State::status "/var/lib/dpkg/status";
Dir::Cache "$apt_dir/cache";
APT::Sandbox::User "root";
CONF
export APT_CONFIG=$apt_dir/apt.conf
# The system's apt.conf.d (proxies, validity checks) still applies after APT_CONFIG.
apt-get -q -o Acquire::Languages=none -o APT::Get::List-Cleanup=false update >/dev/null

src=$work/src
rm -rf "$src" "$work/png-build" "$work/jpeg-build"
mkdir -p "$src"
(cd "$src" && apt-get -q source --download-only libpng1.6 libjpeg-turbo >/dev/null)
(cd "$src" && for d in *.dsc; do dpkg-source --no-check -q -x "$d" >/dev/null; done)
png_src=$(find "$src" -maxdepth 1 -type d -name 'libpng1.6-*' | head -1)
jpeg_src=$(find "$src" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -1)
[[ -d $png_src && -d $jpeg_src ]] || { echo "windows deps: source packages missing" >&2; exit 1; }

zlib_args=(-DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include
           -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a)

cmake -S "$png_src" -B "$work/png-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DSKIP_INSTALL_EXECUTABLES=ON -DSKIP_INSTALL_PROGRAMS=ON -Wno-dev \
    "${zlib_args[@]}" >/dev/null
cmake --build "$work/png-build" -j"$jobs" >/dev/null
cmake --install "$work/png-build" >/dev/null

cmake -S "$jpeg_src" -B "$work/jpeg-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
    -DWITH_JAVA=OFF -Wno-dev >/dev/null
cmake --build "$work/jpeg-build" -j"$jobs" --target jpeg-static >/dev/null
install -d "$prefix/lib" "$prefix/include"
cp "$work/jpeg-build/libjpeg.a" "$prefix/lib/libjpeg.a"
cp "$jpeg_src/jpeglib.h" "$jpeg_src/jmorecfg.h" "$jpeg_src/jerror.h" "$jpeg_src/jpegint.h" \
   "$work/jpeg-build/jconfig.h" "$prefix/include/"
# The framework compiles jpeglib.h with JPEG_INTERNALS and inside its own namespace,
# where the Windows-only guard that hides the boolean typedef from MinGW breaks it:
# keep the typedef (the library itself was built with the same unsigned char).
sed -i -e '/^#ifndef __RPCNDR_H__/{N;N;s/^#ifndef __RPCNDR_H__[^\n]*\n\(typedef unsigned char boolean;\)\n#endif/\1/}' \
    "$prefix/include/jconfig.h"
grep -q '^typedef unsigned char boolean;' "$prefix/include/jconfig.h"
! grep -q '__RPCNDR_H__' "$prefix/include/jconfig.h"
echo "windows deps: libpng and libjpeg built into $prefix"
