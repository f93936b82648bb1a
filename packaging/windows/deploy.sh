#!/usr/bin/env bash
# Lays out the Windows program as it is installed: kordel.exe and kordel-cli.exe, the DLLs they
# import (found in the prefix of scripts/windows_deps.sh and in mingw-w64's folders, recursively;
# the rest are Windows' own), Qt's plugins (platform, style, image formats), Qt's Russian
# translations and qt.conf. The installer (kordel.nsi) packs this folder as it is, and the
# Wine tests run the programs from it.
#   deploy.sh PREFIX BUILD DEST
# PREFIX: what scripts/windows_deps.sh printed; BUILD: the mingw-w64 build folder (with
# src/app/kordel.exe and kordel-cli.exe); DEST: the folder made anew.
set -euo pipefail
prefix=$1
build=$2
dest=$3
rm -rf "$dest"
mkdir -p "$dest"
source "$(dirname "$0")/dll_imports.bash"
for exe in kordel.exe kordel-cli.exe; do
  cp "$build/src/app/$exe" "$dest/"
  x86_64-w64-mingw32-strip "$dest/$exe"
done
for plugin in platforms/qwindows.dll styles/qwindowsvistastyle.dll imageformats/qico.dll \
              imageformats/qgif.dll imageformats/qsvg.dll iconengines/qsvgicon.dll; do
  [ -f "$prefix/plugins/$plugin" ] || continue
  mkdir -p "$dest/$(dirname "$plugin")"
  cp "$prefix/plugins/$plugin" "$dest/$plugin"
done
for f in "$dest"/*.exe "$dest"/*/*.dll; do copy_imports "$prefix" "$dest" "$f"; done
# The libraries as they are built keep their symbols (Qt's alone some 40 MB): not for users.
for f in "$dest"/*.dll "$dest"/*/*.dll; do x86_64-w64-mingw32-strip --strip-unneeded "$f"; done
mkdir -p "$dest/translations"
cp "$prefix/translations/qtbase_ru.qm" "$prefix/translations/qt_ru.qm" "$dest/translations/"
# Qt looks for its plugins and translations beside the program, never in the folder the
# libraries were built in (C:\var\cache\... on Windows, which any user may create and fill).
printf '[Paths]\r\nPrefix = .\r\nPlugins = .\r\nTranslations = translations\r\n' >"$dest/qt.conf"
