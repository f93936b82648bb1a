#!/usr/bin/env bash
# The Windows program's checks: builds kordel.exe and kordel-cli.exe with mingw-w64 against the
# libraries of scripts/windows_deps.sh, lays them out (packaging/windows/deploy.sh), makes the
# installer (packaging/windows/installer.sh) and runs tests/windows/kordel_exe.sh with it under
# Wine. Registered in ctest (test windows_program).
#
# The libraries are built once into a cache (about an hour from nothing); the checks run only
# when that cache is there, and otherwise say so in one line and exit 77 (ctest: skipped).
#   windows_checks.sh --cache            prints the prefix, or the line saying it is absent (exit 77)
#   windows_checks.sh WORK KORDEL KORDEL_CLI PBXSIM
# WORK: the folder for the Windows build (WORK/build), the laid-out program (WORK/app), the
# installer (WORK/setup) and the Wine prefix (WORK/wine).
set -u
repo=$(cd "$(dirname "$0")/../.." && pwd)
now() { echo "$EPOCHREALTIME"; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.0f", b - a }'; }

# The cache: the folder whose name ends with the first 12 hex digits of windows_deps.sh's
# sha256 (the key the script itself uses), complete.
cache=${KORDEL_WIN_CACHE:-/var/cache/kordel-win}
sha=$(sha256sum "$repo/scripts/windows_deps.sh" | cut -c1-12)
prefix=
for dir in "$cache"/*-"$sha"; do
  [ -f "$dir/COMPLETE" ] && prefix=$dir
done
if [ -z "$prefix" ]; then
  echo "The Windows program's checks were NOT run: the Windows libraries are not built in" \
       "$cache (about an hour, once: bash scripts/windows_deps.sh; docs/windows-build.md)."
  exit 77
fi
if [ "${1:-}" = --cache ]; then
  echo "$prefix"
  exit 0
fi

set -e
work=$(realpath -m "$1")
kordel=$2
cli=$3
sim=$4
mkdir -p "$work"
version=$(sed -n 's/^project(kordel VERSION \([0-9.]*\) .*/\1/p' "$repo/CMakeLists.txt")

# ccache, where it is, keeps the objects of an earlier run (as scripts/package.sh does).
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
start=$(now)
cmake -S "$repo" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/cmake.log" 2>&1 || { tail -n 30 "$work/cmake.log"; exit 1; }
nice -n 10 cmake --build "$work/build" -j 2 >"$work/build.log" 2>&1 ||
  { grep -A 12 FAILED "$work/build.log" | head -n 60; exit 1; }
echo "kordel.exe and kordel-cli.exe built in $(since "$start") s"
start=$(now)
bash "$repo/packaging/windows/deploy.sh" "$prefix" "$work/build" "$work/app"
setup=$(bash "$repo/packaging/windows/installer.sh" "$work/app" "$version" "$work/setup" \
  "$work/build/src/app/icons/kordel.ico")
echo "$(basename "$setup") made in $(since "$start") s ($(du -h "$setup" | cut -f1))"
set +e
bash "$repo/tests/windows/kordel_exe.sh" "$work/app" "$kordel" "$cli" "$sim" "$work/wine" "$setup"
