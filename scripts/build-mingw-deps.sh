#!/usr/bin/env bash
# Builds the static libraries that JUCE needs on Windows and that MinGW-w64 does not ship
# (zlib, libpng, libjpeg) from Debian's source packages. Usage: build-mingw-deps.sh TRIPLE;
# prints the install prefix. Results are kept under ~/.cache/zumo-mingw, keyed by the
# toolchain and the versions of the Linux development packages installed here (the sources
# come from the same distribution), so a second run does nothing.
set -euo pipefail
triple=${1:?usage: build-mingw-deps.sh x86_64-w64-mingw32|i686-w64-mingw32}
jobs=${JOBS:-$(nproc)}

version() { dpkg-query -W -f='${Version}' "$1"; }
zlib_version=$(version zlib1g-dev)
png_version=$(version libpng-dev)
jpeg_version=$(version libjpeg62-turbo-dev)
gcc_version=$("$triple-gcc-posix" -dumpfullversion)

cache=${ZUMO_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zumo-mingw}
key="$triple-gcc$gcc_version-zlib$zlib_version-png$png_version-jpeg$jpeg_version"
key=${key//[^A-Za-z0-9._-]/_}
prefix="$cache/$key"
if [[ -f "$prefix/.complete" ]]; then
    echo "$prefix"
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
mkdir -p "$prefix/include" "$prefix/lib"
log="$work/build.log"
fail() {
    echo "build-mingw-deps: $1 failed; log:" >&2
    tail -40 "$log" >&2
    exit 1
}

# Source packages through a private apt configuration with deb-src entries made from the
# system's own sources, so that the system's apt configuration stays as it is.
fetch_sources() {
    local apt="$work/apt"
    mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d"
    for f in /etc/apt/sources.list.d/*.sources; do
        [[ -f "$f" ]] || continue
        sed 's/^Types:.*/Types: deb-src/' "$f" >"$apt/sources.list.d/$(basename "$f")"
    done
    if [[ -f /etc/apt/sources.list ]]; then
        sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$apt/sources.list"
    else
        : >"$apt/sources.list"
    fi
    aptopts=(-o "Dir::Etc::SourceList=$apt/sources.list"
        -o "Dir::Etc::SourceParts=$apt/sources.list.d"
        -o "Dir::State::Lists=$apt/lists"
        -o "Dir::Cache=$apt/cache"
        -o "APT::Sandbox::User=root")
    apt-get "${aptopts[@]}" update -q >>"$log" 2>&1 || fail "apt-get update (sources)"
    (cd "$work" && apt-get "${aptopts[@]}" source -q --download-only \
        zlib/bookworm libpng1.6/bookworm libjpeg-turbo/bookworm) \
        >>"$log" 2>&1 || fail "apt-get source"
    (cd "$work" && for d in *.dsc; do dpkg-source -x --skip-patches "$d" >/dev/null; done) \
        >>"$log" 2>&1 || fail "dpkg-source"
}

fetch_sources
cc="$triple-gcc-posix"
toolchain="$work/toolchain.cmake"
cat >"$toolchain" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triple $prefix)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
EOF
cflags="-O2"

# zlib: Debian's source has no Windows makefile; the library is its top-level C files.
zdir=$(echo "$work"/zlib-*/)
mkdir -p "$work/zlib-build"
(cd "$work/zlib-build" &&
    printf '%s\n' adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast \
        inflate inftrees trees uncompr zutil |
    xargs -P "$jobs" -I{} "$cc" $cflags -c "$zdir/{}.c" -o {}.o &&
    "$triple-ar" rcs "$prefix/lib/libz.a" ./*.o) >>"$log" 2>&1 || fail zlib
cp "$zdir/zlib.h" "$zdir/zconf.h" "$prefix/include/"

# libpng
pdir=$(echo "$work"/libpng1.6-*/)
cmake -S "$pdir" -B "$work/png-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DZLIB_ROOT="$prefix" -DZLIB_LIBRARY="$prefix/lib/libz.a" -DZLIB_INCLUDE_DIR="$prefix/include" \
    -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_EXECUTABLES=ON -DSKIP_INSTALL_FILES=ON \
    >>"$log" 2>&1 || fail "libpng configure"
cmake --build "$work/png-build" -j "$jobs" >>"$log" 2>&1 || fail "libpng build"
cmake --install "$work/png-build" >>"$log" 2>&1 || fail "libpng install"

# libjpeg: static, no SIMD (no assembler needed). JUCE reads its internal header too, and
# declares `boolean` inside its own namespace, so jconfig.h must declare the type there too:
# unsigned char, as the library was built with it and as Windows' own headers have it.
jdir=$(echo "$work"/libjpeg-turbo-*/)
cmake -S "$jdir" -B "$work/jpeg-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
    -DCMAKE_SYSTEM_PROCESSOR="${triple%%-*}" \
    >>"$log" 2>&1 || fail "libjpeg configure"
cmake --build "$work/jpeg-build" -j "$jobs" --target jpeg-static >>"$log" 2>&1 ||
    fail "libjpeg build"
cp "$work/jpeg-build/libjpeg.a" "$prefix/lib/"
cp "$jdir/jpeglib.h" "$jdir/jmorecfg.h" "$jdir/jerror.h" "$jdir/jpegint.h" \
    "$work/jpeg-build/jconfig.h" "$prefix/include/"
# Unconditional, so that the typedef also lands inside JUCE's namespace after windows.h.
perl -0pi -e 's/#ifndef __RPCNDR_H__[^\n]*\n(typedef unsigned char boolean;)\n#endif/$1/' \
    "$prefix/include/jconfig.h"
grep -q '^typedef unsigned char boolean;' "$prefix/include/jconfig.h" || fail "jconfig.h boolean"

touch "$prefix/.complete"
echo "$prefix"
