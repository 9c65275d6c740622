#!/usr/bin/env bash
# Cross-builds the Windows programs with MinGW-w64 into build-windows/ and runs
# the Windows tests under Wine with a Wine prefix of its own.
#
# The libraries are built from Debian's source packages into a cache folder
# outside the clone and reused while their recipe is unchanged:
#   VELLOMI_WINDOWS_CACHE  (default ${XDG_CACHE_HOME:-$HOME/.cache}/vellomi-windows)
# Then it makes build-windows/Vellomi-{version}-win64.zip with cpack and,
# beside it, the installer Vellomi-{version}-setup.exe with NSIS. With
# VELLOMI_SIGN_CERT and VELLOMI_SIGN_KEY (packaging/windows/sign.sh) both
# programs, the uninstaller and the installer are signed.
# Options: --no-tests builds and packages only. VELLOMI_JOBS caps the
# parallel jobs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
CACHE=${VELLOMI_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vellomi-windows}
PREFIX=$CACHE/prefix
SRC=$CACHE/src
LOGS=$CACHE/logs
JOBS=${VELLOMI_JOBS:-$(nproc)}
MINGW=x86_64-w64-mingw32
TOOLCHAIN=$ROOT/cmake/mingw-w64-x86_64.cmake
BUILD=$ROOT/build-windows
# Bump when a recipe below changes: every library is then built again.
RECIPE=1
export VELLOMI_WINDOWS_PREFIX=$PREFIX

run_tests=1
for arg in "$@"; do
  case $arg in
    --no-tests) run_tests=0 ;;
    *) echo "unknown option: $arg" >&2; exit 2 ;;
  esac
done

started=$(date +%s)
say() { echo "windows.sh [$(($(date +%s) - started))s]: $*"; }

PACKAGES=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64
          dpkg-dev unicode-data python3-six perl cmake make curl zip unzip locales procps
          python3 xvfb xauth xdotool nsis osslsigncode openssl)

install_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  say "installing ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# A deb-src entry for the mirror this machine already uses for its packages.
add_deb_src() {
  local list=/etc/apt/sources.list.d/vellomi-windows-src.sources
  [ -f "$list" ] && return 0
  grep -rqs '^ *\(Types:.*deb-src\|deb-src \)' /etc/apt/sources.list /etc/apt/sources.list.d/ && return 0
  local uri
  uri=$(sed -n 's/^ *URIs: *\([^ ]*\).*/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security | head -n 1)
  if [ -z "$uri" ]; then
    uri=$(sed -n 's/^ *deb \(\[[^]]*\] \)\{0,1\}\([^ ]*\) bookworm .*/\2/p' /etc/apt/sources.list 2>/dev/null | head -n 1)
  fi
  [ -n "$uri" ] || { echo "no bookworm mirror found in the apt sources" >&2; exit 1; }
  cat >"$list" <<LIST
Types: deb-src
URIs: $uri
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
LIST
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
}

# Unpacks Debian's source package $1 (with its patches) once; prints its folder.
source_dir() {
  local pkg=$1 dir
  dir=$(find "$SRC" -maxdepth 1 -type d -name "$pkg-[0-9]*" | head -n 1)
  if [ -z "$dir" ]; then
    (cd "$SRC" && apt-get source -qq "$pkg" >"$LOGS/$pkg-source.log" 2>&1)
    dir=$(find "$SRC" -maxdepth 1 -type d -name "$pkg-[0-9]*" | head -n 1)
  fi
  [ -n "$dir" ] || { echo "no source for $pkg" >&2; exit 1; }
  echo "$dir"
}

cmake_lib() {  # cmake_lib SOURCE BUILD-NAME ARGS...
  local src=$1 name=$2; shift 2
  rm -rf "$CACHE/build/$name"
  cmake -S "$src" -B "$CACHE/build/$name" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POSITION_INDEPENDENT_CODE=OFF "$@"
  cmake --build "$CACHE/build/$name" -j"$JOBS"
  cmake --install "$CACHE/build/$name"
}

build_openssl() {
  local src; src=$(source_dir openssl)
  rm -rf "$CACHE/build/openssl" && cp -a "$src" "$CACHE/build/openssl"
  cd "$CACHE/build/openssl"
  ./Configure mingw64 no-shared no-tests no-engine no-module \
    --cross-compile-prefix=$MINGW- --prefix="$PREFIX" --libdir=lib
  make -j"$JOBS" build_libs
  make install_dev
}

build_curl() {
  local src; src=$(source_dir curl)
  cmake_lib "$src" curl -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DHTTP_ONLY=ON -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DENABLE_UNICODE=ON \
    -DCURL_ZLIB=ON -DZLIB_LIBRARY=/usr/$MINGW/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$MINGW/include
}

build_re2() {
  local src; src=$(source_dir re2)
  # The dfsg source leaves the Unicode tables out; make them from Debian's data.
  (cd "$src" && perl re2/make_perl_groups.pl >re2/perl_groups.cc &&
     python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc &&
     python3 re2/make_unicode_groups.py >re2/unicode_groups.cc)
  cmake_lib "$src" re2 -DRE2_BUILD_TESTING=OFF
  mkdir -p "$PREFIX/lib/pkgconfig"
  cat >"$PREFIX/lib/pkgconfig/re2.pc" <<PC
prefix=$PREFIX
Name: re2
Description: RE2 is a fast, safe, thread-friendly regular expression engine.
Version: 0.0.0
Libs: -L\${prefix}/lib -lre2
Cflags: -I\${prefix}/include
PC
}

build_libzip() {
  local src; src=$(source_dir libzip)
  cmake_lib "$src" libzip -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF \
    -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
    -DENABLE_ZSTD=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
    -DZLIB_LIBRARY=/usr/$MINGW/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$MINGW/include
}

build_xlsxwriter() {
  local src; src=$(source_dir libxlsxwriter)
  # Its own MD5 (only for telling images apart) would clash with libcrypto.
  cmake_lib "$src" xlsxwriter -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DUSE_NO_MD5=ON \
    -DZLIB_LIBRARY=/usr/$MINGW/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$MINGW/include
}

build_simdjson() {
  local src; src=$(source_dir simdjson) out=$CACHE/build/simdjson
  rm -rf "$out" && mkdir -p "$out" "$PREFIX/include" "$PREFIX/lib/pkgconfig"
  $MINGW-g++-posix -std=c++17 -O2 -c "$src/singleheader/simdjson.cpp" -I"$src/singleheader" -o "$out/simdjson.o"
  $MINGW-gcc-ar-posix rcs "$PREFIX/lib/libsimdjson.a" "$out/simdjson.o"
  cp "$src/singleheader/simdjson.h" "$PREFIX/include/"
  local version; version=$(basename "$src" | sed 's/^simdjson-//')
  cat >"$PREFIX/lib/pkgconfig/simdjson.pc" <<PC
prefix=$PREFIX
Name: simdjson
Description: JSON parser (single file build)
Version: $version
Libs: -L\${prefix}/lib -lsimdjson
Cflags: -I\${prefix}/include
PC
}

# libarchive reads the .tar.xz ffmpeg archives; xz's liblzma goes first.
build_libarchive() {
  local xz; xz=$(source_dir xz-utils)
  cmake_lib "$xz" xz -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Intl=ON
  local src; src=$(source_dir libarchive)
  cmake_lib "$src" libarchive -DENABLE_TEST=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_NETTLE=OFF -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_ZSTD=OFF \
    -DENABLE_BZip2=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF -DENABLE_PCREPOSIX=OFF -DENABLE_ICONV=OFF \
    -DENABLE_CNG=OFF -DENABLE_ACL=OFF -DENABLE_XATTR=OFF -DENABLE_LZMA=ON \
    -DZLIB_LIBRARY=/usr/$MINGW/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$MINGW/include \
    -DLIBLZMA_LIBRARY="$PREFIX/lib/liblzma.a" -DLIBLZMA_INCLUDE_DIR="$PREFIX/include"
  # Only the static library: the import library would make libarchive.dll a dependency.
  rm -f "$PREFIX/lib/libarchive.dll.a" "$PREFIX/bin/libarchive.dll"
  [ ! -f "$PREFIX/lib/libarchive_static.a" ] || mv "$PREFIX/lib/libarchive_static.a" "$PREFIX/lib/libarchive.a"
  # The static library needs liblzma's static declarations.
  sed -i 's|^Cflags: \(.*\)|Cflags: \1 -DLIBARCHIVE_STATIC -DLZMA_API_STATIC|' "$PREFIX/lib/pkgconfig/libarchive.pc"
}

# SQLite keeps the download history: the amalgamation is made from Debian's
# source tree on the host (its generators run here), then cross-compiled
# with the full-text index the history's search needs.
build_sqlite3() {
  local src; src=$(source_dir sqlite3) out=$CACHE/build/sqlite3
  rm -rf "$out" && mkdir -p "$out/amalgamation" "$PREFIX/include" "$PREFIX/lib/pkgconfig"
  (cd "$out/amalgamation" && "$src/configure" --disable-tcl && make -j"$JOBS" sqlite3.c)
  $MINGW-gcc-posix -O2 -DSQLITE_ENABLE_FTS5 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION \
    -c "$out/amalgamation/sqlite3.c" -o "$out/sqlite3.o"
  $MINGW-gcc-ar-posix rcs "$PREFIX/lib/libsqlite3.a" "$out/sqlite3.o"
  cp "$out/amalgamation/sqlite3.h" "$PREFIX/include/"
  local version; version=$(cat "$src/VERSION")
  cat >"$PREFIX/lib/pkgconfig/sqlite3.pc" <<PC
prefix=$PREFIX
Name: SQLite
Description: SQL database engine (amalgamation build)
Version: $version
Libs: -L\${prefix}/lib -lsqlite3
Cflags: -I\${prefix}/include
PC
}

build_gtest() {
  cmake_lib /usr/src/googletest gtest -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=OFF
}

# The header-only libraries: Debian's own headers through a folder of their
# own, so the host's /usr/include never reaches the cross compiler.
link_headers() {
  mkdir -p "$PREFIX/include" "$PREFIX/share/cmake"
  ln -sfn /usr/include/boost "$PREFIX/include/boost"
  ln -sfn /usr/include/nlohmann "$PREFIX/include/nlohmann"
  rm -rf "$PREFIX/share/cmake/nlohmann_json"
  cp -r /usr/share/cmake/nlohmann_json "$PREFIX/share/cmake/nlohmann_json"
}

# Static linking needs each library's private dependencies on its own line.
static_pkgconfig() {
  local pc
  for pc in "$PREFIX"/lib/pkgconfig/*.pc; do
    grep -q '^Libs.private:' "$pc" || continue
    local private; private=$(sed -n 's/^Libs.private: *//p' "$pc")
    sed -i -e '/^Libs.private:/d' -e "s|^\(Libs:.*\)|\1 $private|" "$pc"
  done
  # The import library would make zlib1.dll a dependency.
  sed -i "s|-lz\b|/usr/$MINGW/lib/libz.a|g" "$PREFIX"/lib/pkgconfig/*.pc
}

# Libraries added after the first recipe, each with a stamp of its own, so a
# cache made before them gains them without a rebuild of the rest.
LATER_LIBS="libarchive sqlite3"

build_later_libraries() {
  local lib
  for lib in $LATER_LIBS; do
    [ "$(cat "$PREFIX/.built-$lib" 2>/dev/null)" = "$RECIPE" ] && continue
    say "building $lib into $CACHE"
    add_deb_src
    if ! ( "build_$lib" >"$LOGS/$lib.log" 2>&1 ); then
      echo "building $lib failed; see $LOGS/$lib.log" >&2
      tail -n 30 "$LOGS/$lib.log" >&2
      exit 1
    fi
    static_pkgconfig
    echo "$RECIPE" >"$PREFIX/.built-$lib"
  done
}

build_libraries() {
  mkdir -p "$PREFIX" "$SRC" "$LOGS" "$CACHE/build"
  local stamp=$PREFIX/.recipe
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$RECIPE" ]; then
    say "libraries cached in $CACHE"
    link_headers
    build_later_libraries
    return 0
  fi
  say "building the libraries into $CACHE"
  rm -rf "$PREFIX" && mkdir -p "$PREFIX"
  add_deb_src
  local lib pids=() names=()
  for lib in openssl curl re2 libzip xlsxwriter simdjson gtest; do
    ( "build_$lib" >"$LOGS/$lib.log" 2>&1 ) &
    pids+=($!); names+=("$lib")
  done
  local i failed=0
  for i in "${!pids[@]}"; do
    if ! wait "${pids[$i]}"; then
      echo "building ${names[$i]} failed; see $LOGS/${names[$i]}.log" >&2
      tail -n 30 "$LOGS/${names[$i]}.log" >&2
      failed=1
    fi
  done
  [ $failed -eq 0 ] || exit 1
  link_headers
  static_pkgconfig
  echo "$RECIPE" >"$stamp"
  build_later_libraries
  say "libraries built"
}

build_programs() {
  say "building the programs into $BUILD"
  PKG_CONFIG_LIBDIR=$PREFIX/lib/pkgconfig PKG_CONFIG_SYSROOT_DIR= \
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_BUILD_TYPE=Release \
      -DVELLOMI_WINDOWS_PREFIX="$PREFIX" -DVELLOMI_BENCH=OFF >"$LOGS/configure.log" 2>&1 ||
    { tail -n 40 "$LOGS/configure.log" >&2; exit 1; }
  cmake --build "$BUILD" -j"$JOBS"
}

# The ZIP, and what must be in it.
package_zip() {
  (cd "$BUILD" && cpack -G ZIP >"$LOGS/cpack.log" 2>&1) || { tail -n 20 "$LOGS/cpack.log" >&2; return 1; }
  local zip version listing entry missing=0
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
  # The packages folder the install rules name, or the build folder itself.
  zip=$BUILD/Vellomi-$version-win64.zip
  listing=$(unzip -Z1 "$zip")
  for entry in vellomi.exe vellomi-serve.exe 설명서.html web/index.html web/app.js bin/; do
    grep -qx "Vellomi-$version-win64/$entry" <<<"$listing" || { echo "missing in the ZIP: $entry" >&2; missing=1; }
  done
  # Only system DLLs: every import is one that Windows itself ships.
  local exe dll
  for exe in vellomi.exe vellomi-serve.exe; do
    for dll in $($MINGW-objdump -p "$BUILD/bin/$exe" | sed -n 's/^\s*DLL Name: //p'); do
      case ${dll,,} in
        kernel32.dll|user32.dll|gdi32.dll|advapi32.dll|shell32.dll|ole32.dll|ws2_32.dll|crypt32.dll|\
        bcrypt.dll|msvcrt.dll|comctl32.dll|dwmapi.dll|comdlg32.dll|oleaut32.dll|uuid.dll|wldap32.dll|\
        normaliz.dll|secur32.dll|iphlpapi.dll|mswsock.dll) ;;
        *) echo "$exe imports $dll" >&2; missing=1 ;;
      esac
    done
  done
  [ $missing -eq 0 ] && say "packaged $zip"
  return $missing
}

# Both programs signed in place (when a certificate is given), before the
# ZIP and the installer take them.
sign_programs() {
  bash "$ROOT/packaging/windows/sign.sh" "$BUILD/bin/vellomi.exe" "$BUILD/bin/vellomi-serve.exe"
}

# The installer, from the same install layout as the ZIP.
package_installer() {
  local version stage out
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
  stage=$BUILD/installer-stage
  out=$BUILD/Vellomi-$version-setup.exe
  rm -rf "$stage"
  cmake --install "$BUILD" --prefix "$stage" >"$LOGS/stage.log" 2>&1 || { tail -n 20 "$LOGS/stage.log" >&2; return 1; }
  make_installer "$version" "$stage" "$out" || return 1
  say "packaged $out"
}

# make_installer VERSION STAGE OUT: makensis over the staged tree.
make_installer() {
  local defines=(-DVERSION="$1" -DSTAGE="$2" -DOUTFILE="$3" -DICON="$ROOT/res/icon/vellomi.ico")
  [ -n "${VELLOMI_SIGN_CERT:-}" ] && defines+=(-DSIGN="$ROOT/packaging/windows/sign.sh")
  makensis -V2 -INPUTCHARSET UTF8 "${defines[@]}" "$ROOT/packaging/windows/vellomi.nsi" >"$LOGS/makensis.log" 2>&1 ||
    { tail -n 30 "$LOGS/makensis.log" >&2; return 1; }
}

# timed NAME COMMAND...: runs a test stage and says how long it took.
timed() {
  local name=$1 begun=$SECONDS rc=0; shift
  "$@" || rc=$?
  say "$name tests took $((SECONDS - begun))s"
  return $rc
}

# A Wine prefix of the build's own, made once: the user's ~/.wine is never touched.
run_tests() {
  export WINEPREFIX=$BUILD/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    say "making the Wine prefix"
    wineboot -i >"$LOGS/wineboot.log" 2>&1 || { tail -n 20 "$LOGS/wineboot.log" >&2; return 1; }
  fi
  # The Korean locale, for a Wine whose ANSI code page is 949, made beside
  # the libraries when the system has not generated it.
  if ! locale -a 2>/dev/null | grep -qi '^ko_KR\.utf-\?8$'; then
    mkdir -p "$CACHE/locale"
    [ -d "$CACHE/locale/ko_KR.UTF-8" ] || localedef -i ko_KR -f UTF-8 "$CACHE/locale/ko_KR.UTF-8"
    export LOCPATH=$CACHE/locale
  fi
  local status=0
  say "running the Windows tests under Wine"
  # The update window's test needs a desktop: it runs below, on a display.
  ctest --test-dir "$BUILD" --output-on-failure -j"$JOBS" -E '^windows\.update_window$' || status=1
  bash "$ROOT/tests/windows/serve_test.sh" "$BUILD/bin" || status=1
  timed "tool install" bash "$ROOT/tests/windows/tool_install_test.sh" "$BUILD/bin" || status=1
  local version; version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
  python3 "$ROOT/tests/windows/resources_test.py" "$BUILD/bin" || status=1
  timed "installer" bash "$ROOT/tests/windows/installer_test.sh" "$BUILD/Vellomi-$version-setup.exe" || status=1
  timed "signing" bash "$ROOT/tests/windows/signing_test.sh" "$BUILD" || status=1
  # Wine's desktop belongs to the prefix's running session, so the session
  # without a display ends before one with a display starts.
  wineserver -w
  xvfb-run -a -s "-screen 0 1280x800x24" \
    ctest --test-dir "$BUILD" --output-on-failure -R '^windows\.update_window$' || status=1
  # The program with its small window needs a display of its own.
  timed "self-update" xvfb-run -a -s "-screen 0 1280x800x24" bash "$ROOT/tests/windows/self_update_test.sh" "$BUILD" ||
    status=1
  wineserver -w
  timed "window" xvfb-run -a -s "-screen 0 1280x800x24" bash "$ROOT/tests/windows/window_test.sh" "$BUILD/bin" || status=1
  wineserver -w
  return $status
}

install_packages
build_libraries
build_programs
status=0
sign_programs || status=1
package_zip || status=1
package_installer || status=1
if [ $run_tests -eq 1 ]; then run_tests || status=1; fi
say "done"
exit $status
