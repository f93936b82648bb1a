#!/usr/bin/env bash
# The programs before they do any work: "kordel --help" and "kordel --version" print and exit 0
# without a display and without writing a file; kordel without a display, or with one that
# cannot be reached, says so in Russian and exits 1 instead of Qt's abort; kordel-cli and
# pbxsim give the same version, the one of project() in CMakeLists.txt.
#   kordel_start.sh KORDEL KORDEL_CLI PBXSIM
set -u
kordel=$1
cli=$2
sim=$3
version=$(sed -n 's/^project(kordel VERSION \([0-9.]*\) .*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
[ -n "$version" ] || { echo "FAILED: no version in CMakeLists.txt"; exit 1; }
work=$(mktemp -d)
errors=$(mktemp)
trap 'rm -rf "$work" "$errors"' EXIT
cd "$work" || exit 1
fail=0
bad() { echo "FAILED: $*"; fail=1; }
nothing_written() { [ -z "$(ls -A)" ] || bad "$1 left files behind: $(ls -A)"; rm -rf ./* ./.??*; }
no_display=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)

# --- --help and --version: stdout, exit 0, no window, no file.
for args in "--help" "-h" "-platform offscreen --help" "--version --help"; do
  # shellcheck disable=SC2086
  out=$("${no_display[@]}" timeout 30 "$kordel" $args 2>"$errors"); rc=$?
  err=$(cat "$errors")
  [ "$rc" -eq 0 ] || bad "kordel $args exited with $rc: $err"
  [ -z "$err" ] || bad "kordel $args wrote on stderr: $err"
  grep -q "^Использование: kordel " <<<"$out" || bad "kordel $args: no usage line: $out"
  grep -q "dialout" <<<"$out" || bad "kordel $args does not name the dialout group"
  nothing_written "kordel $args"
done
out=$("${no_display[@]}" timeout 30 "$kordel" --version 2>&1); rc=$?
[ "$rc" -eq 0 ] && [ "$out" = "kordel $version" ] || bad "kordel --version: exit $rc, \"$out\""
nothing_written "kordel --version"
out=$("$cli" --version 2>&1); rc=$?
[ "$rc" -eq 0 ] && [ "$out" = "kordel-cli $version" ] || bad "kordel-cli --version: exit $rc, \"$out\""
out=$("$sim" --version 2>&1); rc=$?
[ "$rc" -eq 0 ] && [ "$out" = "$(basename "$sim") $version" ] || bad "pbxsim --version: exit $rc, \"$out\""
nothing_written "the --version options"

# --- No display at all: said before Qt starts.
err=$("${no_display[@]}" timeout 30 "$kordel" 2>&1 >/dev/null); rc=$?
[ "$rc" -eq 1 ] || bad "kordel without a display exited with $rc (134 is Qt's abort): $err"
grep -q "нет графического дисплея (переменные DISPLAY и WAYLAND_DISPLAY не заданы)" <<<"$err" ||
  bad "kordel without a display: $err"
grep -q "kordel-cli" <<<"$err" || bad "kordel without a display does not name kordel-cli"
nothing_written "kordel without a display"

# --- A display named but served by nobody: Qt gives up, the program says why.
n=170
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
err=$(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY=":$n" timeout 30 "$kordel" 2>&1 >/dev/null)
rc=$?
[ "$rc" -eq 1 ] || bad "kordel with an unreachable display exited with $rc: $err"
grep -q "графический дисплей (DISPLAY=\":$n\") недоступен" <<<"$err" ||
  bad "kordel with an unreachable display: $err"
grep -q "Сообщения Qt:" <<<"$err" || bad "Qt's own reason is not shown: $err"
nothing_written "kordel with an unreachable display"

[ "$fail" -eq 0 ] && echo "kordel_start: ok (version $version)"
exit $fail
