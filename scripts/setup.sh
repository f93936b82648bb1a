#!/usr/bin/env bash
# Installs what one purpose needs on Debian 12 (run as root), and only what is missing, so that
# a second run costs a few seconds:
#   setup.sh build    building the programs (scripts/package.sh and scripts/run.sh build with
#                     the tests left out): the compiler, CMake, Qt 6 with Qt Charts, CLI11,
#                     libxlsxwriter, SQLite, libpq, and rsvg-convert for the icon's sizes;
#   setup.sh package  that, and what making the Debian package needs (scripts/package.sh):
#                     dpkg-buildflags and dpkg-shlibdeps, and file for CPack;
#   setup.sh run      that of build, and what the desktop program loads when it runs: Qt's
#                     Russian translations and its SVG plugin (scripts/run.sh);
#   setup.sh test     everything above, and what the test command uses (scripts/test.sh): the
#                     tests' libraries, a PostgreSQL server, mingw-w64 and Wine (and what
#                     scripts/windows_deps.sh builds the Windows libraries with; icotool for
#                     the .exe's icon and NSIS for the Windows installer), clang for the
#                     fuzzing, Xvfb, the PDF and network tools, lintian and the other checks of
#                     the package, and ccache, with which scripts/package.sh takes the objects
#                     of an earlier run again. This is the default; --test is an old spelling
#                     of it.
# With --print after the purpose, the packages are listed, one a line, and nothing installed.
set -euo pipefail
build=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev libgl-dev qt6-charts-dev libqt6opengl6-dev
  libcli11-dev
  libxlsxwriter-dev
  libsqlite3-dev
  libpq-dev
  librsvg2-bin
)
package=(dpkg-dev file)
run=(qt6-qpa-plugins qt6-translations-l10n libqt6svg6)
test=(
  libgtest-dev libgmock-dev
  sqlite3 postgresql
  g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  make perl tcl openssl
  wine wine64 locales
  icoutils nsis
  clang libclang-rt-14-dev
  xvfb xauth
  poppler-utils
  ser2net iproute2 python3
  lintian desktop-file-utils bash-completion
  ccache
)
purpose=${1:-test}
case $purpose in
  build) packages=("${build[@]}") ;;
  package) packages=("${build[@]}" "${package[@]}") ;;
  run) packages=("${build[@]}" "${run[@]}") ;;
  test | --test) packages=("${build[@]}" "${package[@]}" "${run[@]}" "${test[@]}") ;;
  *) echo "usage: $0 [build|package|run|test]" >&2; exit 2 ;;
esac
if [ "${2:-}" = --print ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
