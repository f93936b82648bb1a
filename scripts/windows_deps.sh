#!/usr/bin/env bash
# Builds, once, the libraries that the Windows build of Kordel links against, from Debian's own
# source packages, with the posix-threads mingw-w64 compilers, into a cache folder outside the
# repository:
#
#   ${KORDEL_WIN_CACHE:-/var/cache/kordel-win}/<key>
#
# where <key> names the library versions and ends with the first 12 hex digits of this script's
# sha256 (every switch below is in this file, so a changed switch is a new key). The last line on
# standard output is that folder (the prefix: bin/ holds the DLLs, lib/ the import libraries,
# lib/cmake and lib/pkgconfig what CMake and pkg-config look for, plugins/ and translations/
# what Qt loads at run time); everything else goes to standard error. With the folder complete
# a run costs well under a second and builds nothing. Use it as
#
#   prefix=$(bash scripts/windows_deps.sh)
#   cmake ... -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_PREFIX_PATH="$prefix"
#
# Run as root on Debian 12: it adds a deb-src entry for the machine's own Debian archive, and
# runs scripts/setup.sh when a build tool is missing. An interrupted build goes on from the
# first part it had not finished. Everything is compiled under `nice -n 10` with at most
# KORDEL_WIN_JOBS (2) jobs. Each part's time is printed and kept in <prefix>/BUILD-TIMES, its
# output in <prefix>/logs/. docs/windows-build.md says what is built and why.
#
# Parts, in order (Debian source package and version, pinned: a new version is an edit here):
#   sqlite      sqlite3 3.40.1-2+deb12u2: sqlite3.dll from the amalgamation
#   xlsxwriter  libxlsxwriter 1.1.4-2: libxlsxwriter.dll, with Debian's libz-mingw-w64-dev
#   openssl     openssl 3.0.20-1~deb12u2: libcrypto-3-x64.dll and libssl-3-x64.dll, for libpq
#   libpq       postgresql-15 15.18-0+deb12u1: libpq.dll with TLS through that OpenSSL
#   translations qtbase_ru.qm and qt_ru.qm (see part_translations)
#   qtbase      qt6-base 6.4.2+dfsg-10: QtCore, QtGui, QtWidgets, the Windows platform plugin, the
#               windowsvista style, the gif/ico image formats (PNG is built into QtGui)
#   qtsvg       qt6-svg 6.4.2-2: QtSvg, the SVG image format and icon engine plugins
#   qtcharts    qt6-charts 6.4.2-3: QtCharts
set -euo pipefail
shopt -s inherit_errexit

QT_VERSION=6.4.2
declare -A DEB=(
  [qt6-base]=6.4.2+dfsg-10
  [qt6-svg]=6.4.2-2
  [qt6-charts]=6.4.2-3
  [sqlite3]=3.40.1-2+deb12u2
  [libxlsxwriter]=1.1.4-2
  [openssl]=3.0.20-1~deb12u2
  [postgresql-15]=15.18-0+deb12u1
)
# The small libraries first: they are ready to use minutes after a fresh start.
PARTS=(sqlite xlsxwriter openssl libpq translations qtbase qtsvg qtcharts)
# Parts that the build goes on without when the archive does not serve their source (each is
# named in <prefix>/MISSING and on every run); any other part missing is an error.
OPTIONAL_PARTS=(qtsvg qtcharts)
declare -A PACKAGE=(
  [qtbase]=qt6-base [qtsvg]=qt6-svg [qtcharts]=qt6-charts [sqlite]=sqlite3
  [xlsxwriter]=libxlsxwriter [openssl]=openssl [libpq]=postgresql-15)
TRIPLE=x86_64-w64-mingw32
JOBS=${KORDEL_WIN_JOBS:-2}

self=$(readlink -f "${BASH_SOURCE[0]}")
cache=${KORDEL_WIN_CACHE:-/var/cache/kordel-win}
upstream() { local v=${1#*:}; v=${v%-*}; echo "${v%+dfsg}"; }
key="qt$QT_VERSION-sqlite$(upstream "${DEB[sqlite3]}")-xlsxwriter$(upstream "${DEB[libxlsxwriter]}")"
key+="-pq$(upstream "${DEB[postgresql-15]}")-openssl$(upstream "${DEB[openssl]}")"
key+="-$(sha256sum "$self" | cut -c1-12)"
prefix=$cache/$key

log() { echo "windows_deps: $*" >&2; }
die() { log "$*"; exit 1; }

# The cache hit: nothing to do but say where it is (and what it lacks, if anything).
if [ -f "$prefix/COMPLETE" ]; then
  if [ -s "$prefix/MISSING" ]; then
    log "WARNING: this prefix was built without:"
    sed 's/^/windows_deps:   /' "$prefix/MISSING" >&2
    log "(remove $prefix to try again)"
  fi
  echo "$prefix"
  exit 0
fi

# ---------------------------------------------------------------------------------------------
# Tools, sources and the toolchain

ensure_tools() {
  # scripts/setup.sh installs them (g++-mingw-w64-x86-64-posix, libz-mingw-w64-dev, tcl, ...).
  local tool
  for tool in $TRIPLE-gcc-posix $TRIPLE-g++-posix cmake ninja make perl tclsh dpkg-source; do
    command -v "$tool" >/dev/null || { bash "$(dirname "$self")/setup.sh" >&2; break; }
  done
  [ -f "/usr/$TRIPLE/lib/pkgconfig/zlib.pc" ] && [ -f /usr/share/qt6/translations/qtbase_ru.qm ] ||
    bash "$(dirname "$self")/setup.sh" >&2
  # The host's Qt tools (moc, rcc, uic, Qt6HostInfo) must be the version built here.
  local host
  host=$(dpkg-query -W -f='${Version}' qt6-base-dev)
  [ "$(upstream "$host")" = "$QT_VERSION" ] ||
    die "the host's Qt is $host, the Windows Qt built here $QT_VERSION: they must be the same"
}

# apt-get source needs a deb-src entry for each Debian archive the machine already uses (the
# same URIs and suites as its deb entries, in /etc/apt/sources.list and sources.list.d).
ensure_deb_src() {
  local list=/etc/apt/sources.list.d/kordel-deb-src.sources
  [ -f "$list" ] && return 0
  log "adding $list (deb-src for the machine's own Debian archives) and running apt-get update"
  {
    # deb822 files: each stanza of Types: deb for a Debian archive becomes one of deb-src.
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] && [ "$f" != "$list" ] || continue
      awk 'BEGIN { RS = ""; ORS = "\n\n" }
        { n = split($0, line, "\n"); deb = 0; debian = 0; off = 0; out = ""
          for (i = 1; i <= n; i++) {
            if (line[i] ~ /^Types:/ && (" " substr(line[i], 7) " ") ~ /[ \t]deb[ \t]/) {
              deb = 1; line[i] = "Types: deb-src" }
            if (line[i] ~ /^URIs:.*debian/) debian = 1
            if (line[i] ~ /^Enabled:[ \t]*no/) off = 1
            if (line[i] !~ /^#/) out = out (out == "" ? "" : "\n") line[i] }
          if (deb && debian && !off) print out }' "$f"
    done
    # one-line files: "deb [options] URI suite components" becomes a deb822 stanza
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      awk '$1 == "deb" && $0 ~ /debian/ {
             i = 2; opts = ""; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
             printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:", $i, $(i + 1)
             for (j = i + 2; j <= NF; j++) printf " %s", $j
             printf "\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\n" }'
  } >"$list.new"
  if ! grep -q '^Types: deb-src' "$list.new"; then
    rm -f "$list.new"
    die "no Debian archive found in /etc/apt/sources.list*"
  fi
  mv "$list.new" "$list"
  apt-get update -qq >&2
}

# Unpacks (with Debian's patches applied) the pinned version of a source package into
# $cache/src/<package>_<version>/tree, downloading it first beside that folder, and prints the
# folder. Returns NOT_SERVED when the archive does not serve that source.
NOT_SERVED=99
source_of() {
  local pkg=$1 ver=${DEB[$1]} dir="$cache/src/$1_${DEB[$1]}"
  if [ ! -f "$dir/tree/.unpacked" ]; then
    ensure_deb_src
    mkdir -p "$dir"
    log "apt-get source $pkg=$ver"
    if ! (cd "$dir" && apt-get source -qq --download-only "$pkg=$ver" >&2); then
      log "the archive does not serve $pkg=$ver; versions it lists:"
      apt-cache showsrc "$pkg" | awk '/^Version:/ { print "  " $2 }' >&2
      return "$NOT_SERVED"
    fi
    rm -rf "$dir/tree"
    dpkg-source --no-check -x "$dir/${pkg}_${ver#*:}.dsc" "$dir/tree" >/dev/null || return 1
    touch "$dir/tree/.unpacked" || return 1
  fi
  echo "$dir/tree"
}

write_toolchain() {
  mkdir -p "$prefix/share/kordel"
  # Kept in the prefix: Qt's installed qt.toolchain.cmake loads it.
  cat >"$prefix/share/kordel/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $TRIPLE-gcc-posix)
set(CMAKE_CXX_COMPILER $TRIPLE-g++-posix)
set(CMAKE_RC_COMPILER $TRIPLE-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$TRIPLE "$prefix")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF
}

build() { nice -n 10 "$@"; }
cmake_build() { build cmake --build "$1" --parallel "$JOBS" && build cmake --install "$1"; }

# ---------------------------------------------------------------------------------------------
# The parts. Each builds in $work/<part> and installs into $prefix.

part_qtbase() {
  local src
  src=$(source_of qt6-base) || exit $?
  # Qt 6.4.2 compiles the DirectWrite font database into QtGui only with Direct2D, but the
  # Windows platform plugin refers to it whenever DirectWrite 3 is there: without Direct2D the
  # plugin does not link (undefined QWindowsDirectWriteFontDatabase). The plugin is made to ask
  # for both; it then uses its default GDI font database, as it does with Direct2D on.
  sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' \
    "$src/src/plugins/platforms/windows/qwindowsintegration.cpp"
  [ "$(grep -c '^#if QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)$' \
    "$src/src/plugins/platforms/windows/qwindowsintegration.cpp")" = 2 ]
  # Switches: the host's Qt tools build the Windows Qt (QT_HOST_PATH; QT_HOST_PATH_CMAKE_DIR
  # because the cross find root hides /usr/lib/x86_64-linux-gnu/cmake). Debian's source leaves
  # out src/3rdparty/wintab, so no tablet events. Modules the program does not use are off:
  # network (its sockets are Winsock's own), sql, dbus, testlib, printsupport (QPdfWriter is in
  # QtGui), xml, concurrent, and OpenSSL with network. Vulkan and zstd have no mingw-w64 build
  # here. JPEG is off (the program reads and writes no JPEG; PNG is built into QtGui), and so is
  # FreeType (the Windows platform draws text with DirectWrite or GDI), and the Direct2D platform
  # plugin (the program uses the default one, "windows"). Markdown and ODF in QTextDocument are
  # off: the program's texts are plain. OpenGL stays on, as dynamic OpenGL: without it the Windows
  # platform plugin of 6.4.2 does not compile.
  build cmake -S "$src" -B "$work/qtbase" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/share/kordel/toolchain.cmake" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DBUILD_SHARED_LIBS=ON -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
    -DFEATURE_tabletevent=OFF \
    -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_testlib=OFF \
    -DFEATURE_printsupport=OFF -DFEATURE_xml=OFF -DFEATURE_concurrent=OFF -DINPUT_openssl=no \
    -DFEATURE_vulkan=OFF -DFEATURE_zstd=OFF -DFEATURE_jpeg=OFF -DFEATURE_freetype=OFF \
    -DFEATURE_direct2d=OFF -DFEATURE_textmarkdownreader=OFF -DFEATURE_textmarkdownwriter=OFF \
    -DFEATURE_textodfwriter=OFF
  cmake_build "$work/qtbase"
}

# Qt SVG and Qt Charts build as Qt's own add-on modules against the Qt just installed, with the
# toolchain file that Qt installed (what its qt-cmake does).
qt_module() {
  local pkg=$1 dir=$2 src
  src=$(source_of "$pkg") || exit $?
  build cmake -S "$src" -B "$work/$dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF "${@:3}"
  cmake_build "$work/$dir"
}

part_qtsvg() { qt_module qt6-svg qtsvg; }

# Without Qt Quick and Qt OpenGL Widgets (not built here) Qt Charts builds its widgets only.
part_qtcharts() { qt_module qt6-charts qtcharts; }

part_translations() {
  # Qt's Russian texts: Debian's qt6-translations-l10n .qm files of the same Qt version, copied
  # rather than made again with lrelease from the qt6-translations source: a .qm file is the same
  # on every system (it is architecture-independent data), and the host's package is the one the
  # Linux program loads, so both programs show the same texts. (Qt's linguist tools are not
  # needed either.) qt_ru.qm loads qtbase_ru.qm; either name works.
  local v
  v=$(dpkg-query -W -f='${Version}' qt6-translations-l10n)
  [ "$(upstream "$v")" = "$QT_VERSION" ] || die "qt6-translations-l10n is $v, not $QT_VERSION"
  mkdir -p "$prefix/translations"
  cp /usr/share/qt6/translations/qtbase_ru.qm /usr/share/qt6/translations/qt_ru.qm "$prefix/translations/"
  echo "qt6-translations-l10n $v (binary package, .qm files)" >>"$prefix/VERSIONS"
}

part_sqlite() {
  local src b=$work/sqlite
  src=$(source_of sqlite3) || exit $?
  # The amalgamation (one sqlite3.c) is made on the build machine from Debian's source tree with
  # its own tools (tclsh), then compiled with mingw-w64 as sqlite3.dll. The compile-time options
  # are Debian's (debian/rules), so that a database behaves the same on both systems.
  mkdir -p "$b/host"
  (cd "$b/host" && build "$src/configure" --disable-tcl >/dev/null && build make -j"$JOBS" sqlite3.c)
  local defs=(
    -DSQLITE_SECURE_DELETE -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS3
    -DSQLITE_ENABLE_FTS3_PARENTHESIS -DSQLITE_ENABLE_RTREE=1 -DSQLITE_SOUNDEX=1
    -DSQLITE_ENABLE_UNLOCK_NOTIFY -DSQLITE_OMIT_LOOKASIDE=1 -DSQLITE_ENABLE_DBSTAT_VTAB
    -DSQLITE_ALLOW_ROWID_IN_VIEW -DSQLITE_ENABLE_UPDATE_DELETE_LIMIT=1
    -DSQLITE_ENABLE_LOAD_EXTENSION -DSQLITE_ENABLE_JSON1 -DSQLITE_LIKE_DOESNT_MATCH_BLOBS
    -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_FTS3_TOKENIZER=1 -DSQLITE_USE_URI=1
    -DSQLITE_MAX_SCHEMA_RETRY=25 -DSQLITE_ENABLE_PREUPDATE_HOOK -DSQLITE_ENABLE_SESSION
    -DSQLITE_ENABLE_STMTVTAB -DSQLITE_MAX_VARIABLE_NUMBER=250000
    -DSQLITE_API=__declspec\(dllexport\))
  build "$TRIPLE-gcc-posix" -O2 -fno-strict-aliasing "${defs[@]}" -shared -o "$b/sqlite3.dll" \
    "$b/host/sqlite3.c" -Wl,--out-implib,"$b/libsqlite3.dll.a"
  mkdir -p "$prefix/bin" "$prefix/lib/pkgconfig" "$prefix/include"
  cp "$b/sqlite3.dll" "$prefix/bin/"
  cp "$b/libsqlite3.dll.a" "$prefix/lib/"
  cp "$b/host/sqlite3.h" "$src/src/sqlite3ext.h" "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/sqlite3.pc" <<EOF
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: SQLite
Description: SQL database engine
Version: $(upstream "${DEB[sqlite3]}")
Libs: -L\${libdir} -lsqlite3
Cflags: -I\${includedir}
EOF
}

part_xlsxwriter() {
  local src
  src=$(source_of libxlsxwriter) || exit $?
  # As Debian builds it (a shared library), except for minizip and MD5: Debian takes them from
  # libminizip and OpenSSL, which have no mingw-w64 packages, so the copies the source carries
  # (third_party/) are used. zlib is Debian's libz-mingw-w64-dev (zlib1.dll). Two changes:
  # - Numbers are written with the source's own locale-free conversion (USE_DTOA_LIBRARY):
  #   without it a number is printed with "%.16G", which under a Russian C locale (setlocale)
  #   writes "1,5" into the sheet, a file that Excel reports as damaged.
  # - File names: the source hides _WIN32 from MinGW (packager.c, utility.c) and compiles
  #   minizip's Win32 file functions for MSVC only, so with MinGW a workbook is opened with
  #   fopen(), in the ANSI code page: a UTF-8 name with Russian letters is not found. Here MinGW
  #   takes the MSVC path (UTF-8 names to UTF-16, CreateFileW/_wfopen).
  mkdir -p "$work/xlsxwriter"
  cp -a "$src/." "$work/xlsxwriter/src"
  sed -i '/^#ifdef __MINGW32__$/,/^#endif$/d' "$work/xlsxwriter/src/src/packager.c" \
    "$work/xlsxwriter/src/src/utility.c"
  perl -0pi -e 's/if\(MSVC\)(\s*list\(APPEND LXW_SOURCES third_party\/minizip\/iowin32\.c\))/if(WIN32)$1/' \
    "$work/xlsxwriter/src/CMakeLists.txt"
  grep -q 'if(WIN32)' "$work/xlsxwriter/src/CMakeLists.txt" && ! grep -q __MINGW32__ \
    "$work/xlsxwriter/src/src/packager.c" "$work/xlsxwriter/src/src/utility.c"
  build cmake -S "$work/xlsxwriter/src" -B "$work/xlsxwriter/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/share/kordel/toolchain.cmake" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DUSE_SYSTEM_MINIZIP=OFF -DUSE_OPENSSL_MD5=OFF -DUSE_DTOA_LIBRARY=ON \
    -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF
  cmake_build "$work/xlsxwriter/build"
  sed -i 's|^prefix=.*|prefix=${pcfiledir}/../..|' "$prefix/lib/pkgconfig/xlsxwriter.pc"
  cp "/usr/$TRIPLE/lib/zlib1.dll" "$prefix/bin/"
}

part_openssl() {
  local src stage=$work/openssl-stage
  src=$(source_of openssl) || exit $?
  # OpenSSL's own target for 64-bit mingw; libraries only (no openssl.exe, tests or manuals).
  # The folders compiled into the DLLs, where OpenSSL looks for openssl.cnf (which libpq loads)
  # and for engines and providers, are its Windows defaults under C:\Program Files, which only an
  # administrator can write: a folder outside it (such as this prefix, C:\var\... on Windows)
  # could be made by any user, and a configuration put there would be loaded by every program
  # using libpq, the collection service among them. The files are staged (install_dev installs
  # the DLLs too) and copied here.
  mkdir -p "$work/openssl"
  cp -a "$src/." "$work/openssl/"
  (cd "$work/openssl" &&
    CC=gcc-posix build ./Configure mingw64 --cross-compile-prefix="$TRIPLE-" \
      --prefix="C:/Program Files/OpenSSL" --openssldir="C:/Program Files/Common Files/SSL" \
      --libdir=lib shared no-tests &&
    # Configure takes a drive letter for a relative folder and puts the prefix before it.
    sed -i 's|^OPENSSLDIR=.*|OPENSSLDIR=C:/Program Files/Common Files/SSL|' Makefile &&
    build make -j"$JOBS" build_libs &&
    build make DESTDIR="$stage/" install_dev)
  cp -a "$stage/C:/Program Files/OpenSSL/." "$prefix/"
  strings "$prefix/bin/libcrypto-3-x64.dll" |
    grep -x 'OPENSSLDIR: "C:/Program Files/Common Files/SSL"' >/dev/null
  sed -i 's|^prefix=.*|prefix=${pcfiledir}/../..|' "$prefix"/lib/pkgconfig/{libcrypto,libssl,openssl}.pc
}

part_libpq() {
  local src
  src=$(source_of postgresql-15) || exit $?
  # libpq alone: configure for the mingw-w64 host, then make only src/interfaces/libpq (which
  # builds the pieces of src/port and src/common it needs). TLS through the OpenSSL above; no
  # readline, zlib, ICU, GSSAPI, LDAP or NLS: libpq uses none of them for a plain connection
  # (without NLS its messages are in English). The folder of pg_service.conf compiled into it is
  # one only an administrator can write (see part_openssl), not this prefix.
  mkdir -p "$work/libpq"
  (cd "$work/libpq" &&
    build "$src/configure" --host="$TRIPLE" --prefix="$prefix" --with-ssl=openssl \
      --sysconfdir="C:/Program Files/Kordel/etc" \
      --without-readline --without-zlib --without-icu --without-gssapi --without-ldap \
      --disable-nls CC="$TRIPLE-gcc-posix" \
      CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" &&
    build make -j"$JOBS" -C src/interfaces/libpq &&
    build make -C src/interfaces/libpq install &&
    cp src/include/pg_config_ext.h "$src/src/include/postgres_ext.h" "$prefix/include/")
  # PostgreSQL's make puts the DLL beside its import library (lib/libpq.a); Windows finds DLLs
  # in bin/ with the others.
  mv "$prefix/lib/libpq.dll" "$prefix/bin/"
  sed -i 's|^prefix=.*|prefix=${pcfiledir}/../..|' "$prefix/lib/pkgconfig/libpq.pc"
}

# ---------------------------------------------------------------------------------------------

main() {
  ensure_tools
  mkdir -p "$prefix"
  work=$cache/build/$key
  mkdir -p "$work" "$prefix/.done" "$prefix/logs"
  write_toolchain
  log "building into $prefix ($JOBS jobs, nice 10)"
  total=0
  for part in "${PARTS[@]}"; do
    [ -f "$prefix/.done/$part" ] && continue
    log "== $part"
    start=$(date +%s)
    # Each part runs in a subshell of its own so that its first failing command ends it. Its
    # output goes to <prefix>/logs/<part>.log.
    set +e
    (set -e; "part_$part") >"$prefix/logs/$part.log" 2>&1
    status=$?
    set -e
    seconds=$(($(date +%s) - start))
    pkg=${PACKAGE[$part]:-}
    if ((status == NOT_SERVED)) && [[ " ${OPTIONAL_PARTS[*]} " == *" $part "* ]]; then
      # The program can be built without these (with less): said plainly, kept in MISSING.
      log "WARNING: $part NOT BUILT: the Debian archive does not serve $pkg=${DEB[$pkg]}"
      echo "$part ($pkg ${DEB[$pkg]}: source not served by the archive)" >>"$prefix/MISSING"
    elif ((status)); then
      tail -n 40 "$prefix/logs/$part.log" >&2
      die "$part failed after $seconds s (above: the end of $prefix/logs/$part.log;" \
        "its build folder $work/$part is kept)"
    elif [ -n "$pkg" ]; then
      echo "$pkg ${DEB[$pkg]}" >>"$prefix/VERSIONS"
    fi
    total=$((total + seconds))
    printf '%-13s %5d s\n' "$part" "$seconds" | tee -a "$prefix/BUILD-TIMES" >&2
    touch "$prefix/.done/$part"
  done
  # The unpacked sources go too (the downloads stay: a new key unpacks them again in a minute).
  rm -rf "$work" "$cache"/src/*/tree
  log "done in $total s; $(du -sh "$prefix" | cut -f1) in $prefix"
  touch "$prefix/COMPLETE"
  echo "$prefix"
}

# All of the file is read before anything runs (an edit during a build cannot change it).
main "$@"; exit $?
