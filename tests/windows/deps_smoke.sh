#!/usr/bin/env bash
# The Windows libraries that scripts/windows_deps.sh builds, each used by a small Windows program
# (tests/windows/deps_smoke/) under Wine, with only the DLLs the programs import copied beside
# them, as an installer would lay them out:
#   - SQLite: a calls database made in a folder with a Russian name, read back by the Linux sqlite3;
#   - libxlsxwriter: a workbook written under the Russian C locale, its cells checked on Linux;
#   - libpq: a real PostgreSQL 15 server on 127.0.0.1 (tests/support/pg_server.sh) with TLS on:
#     a connection that verifies the server's certificate, one without TLS, one with a wrong
#     certificate authority (refused) and one to a closed port (refused);
#   - Qt: a window under Xvfb on Wine's own display driver with the windows platform plugin,
#     the windowsvista style, Qt's Russian translation, Russian text, the program's SVG icon and
#     a chart, saved as a PNG (kept: WORK/qt_smoke.png).
# Prints one line per check and exits 1 when one fails. Qt SVG and Qt Charts are checked when the
# prefix has them; its MISSING file names what it lacks, and that is printed as NOT CHECKED.
#   deps_smoke.sh [WORK]        (WORK default: build-deps-smoke in the repository, made anew)
set -u -o pipefail  # a program's exit status passes through the "| tr -d '\r'" after it
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(realpath -m "${1:-$repo/build-deps-smoke}")
failures=0
ok() { echo "ok   $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
die() { echo "FAIL $*"; exit 1; }
now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }

for tool in wine xvfb-run python3 sqlite3 openssl; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/setup.sh installs it)"
done

# --- The libraries (a few seconds when the cache is there) and the programs.
start=$(now)
prefix=$(bash "$repo/scripts/windows_deps.sh") || die "scripts/windows_deps.sh failed"
echo "   libraries: $prefix ($(since "$start") s)"
missing=$(cat "$prefix/MISSING" 2>/dev/null)
rm -rf "$work"
mkdir -p "$work"
start=$(now)
cmake -S "$repo/tests/windows/deps_smoke" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  >"$work/cmake.log" 2>&1 || die "cmake: $(tail -n 20 "$work/cmake.log")"
nice -n 10 cmake --build "$work/build" -j 2 >"$work/build.log" 2>&1 ||
  die "build: $(tail -n 30 "$work/build.log")"
echo "   programs built ($(since "$start") s)"

# --- What Windows loads: the .exe files, the DLLs they import (found in the prefix and in
# mingw-w64's folders, recursively; the rest are Windows' own), and Qt's plugins.
app=$work/app
mkdir -p "$app"
source "$(dirname "$0")/../../packaging/windows/dll_imports.bash"
cp "$work/build/libs_smoke.exe" "$work/build/qt_smoke.exe" "$app/"
for plugin in platforms/qwindows.dll styles/qwindowsvistastyle.dll imageformats/qsvg.dll \
              iconengines/qsvgicon.dll; do
  [ -f "$prefix/plugins/$plugin" ] || continue
  mkdir -p "$app/$(dirname "$plugin")"
  cp "$prefix/plugins/$plugin" "$app/$plugin"
done
for f in "$app"/*.exe "$app"/*/*.dll; do copy_imports "$prefix" "$app" "$f"; done
mkdir -p "$app/translations"
cp "$prefix/translations/qtbase_ru.qm" "$app/translations/"
echo "   beside the programs: $(cd "$app" && ls *.dll | tr '\n' ' ')"

# --- Wine: a prefix of its own, Russian (its ANSI code page is then Windows-1251, as on the users'
# Windows), headless but for the window's Xvfb.
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
unset DISPLAY WAYLAND_DISPLAY
locale_env=()
mkdir -p "$work/locale"
if localedef -i ru_RU -f UTF-8 "$work/locale/ru_RU.UTF-8" >/dev/null 2>&1; then
  locale_env=(LOCPATH="$work/locale" LC_ALL=ru_RU.UTF-8)
fi
w() { env "${locale_env[@]}" timeout 120 wine "$@"; }
pg_dir=
cleanup() {
  wineserver -k 2>/dev/null
  [ -n "$pg_dir" ] && bash "$repo/tests/support/pg_server.sh" stop "$pg_dir"
}
trap cleanup EXIT
start=$(now)
w wineboot --init >"$work/wineboot.log" 2>&1 || die "Wine does not start: $(tail -n 3 "$work/wineboot.log")"
echo "   Wine prefix ($(since "$start") s)"
winpath() { w winepath -w "$1" 2>/dev/null | tr -d '\r'; }

# --- SQLite
start=$(now)
folder="$work/Звонки за март"
mkdir -p "$folder"
out=$(w "$app/libs_smoke.exe" sqlite "$(winpath "$folder")\\calls.sqlite" 2>&1 | tr -d '\r')
status=$?
rows=$(sqlite3 "$folder/calls.sqlite" "SELECT line || '|' || sum(seconds) FROM calls GROUP BY line ORDER BY line" 2>&1)
if [ "$status" -eq 0 ] && [ "$rows" = $'Линия 1|75\nЛиния 2|3600' ] &&
   grep -q "^row Линия 1|75$" <<<"$out"; then
  ok "sqlite: $(head -n 1 <<<"$out"), a database in \"Звонки за март\" read back on Linux ($(since "$start") s)"
else
  fail "sqlite: exit $status: $out / Linux reads: $rows"
fi

# --- libxlsxwriter: the number 1.5 must be written "1.5" whatever the C locale.
start=$(now)
out=$(w "$app/libs_smoke.exe" xlsx "$(winpath "$folder")\\итоги.xlsx" 2>&1 | tr -d '\r')
status=$?
cells=$(python3 - "$folder/итоги.xlsx" <<'EOF' 2>&1
import re, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
sheet = z.read("xl/worksheets/sheet1.xml").decode()
strings = re.findall(r"<t>([^<]*)</t>", z.read("xl/sharedStrings.xml").decode())
names = re.findall(r'<sheet name="([^"]*)"', z.read("xl/workbook.xml").decode())
print(" ".join(names), "|", " ".join(strings), "|", " ".join(re.findall(r"<v>([^<]*)</v>", sheet)))
EOF
)
if [ "$status" -eq 0 ] && [ "$cells" = "Итоги | Линия Минуты Линия 1 | 0 1 2 1.5" ]; then
  ok "xlsx: $(tail -n 1 <<<"$out"); $(head -n 1 <<<"$out"); the sheet holds: $cells ($(since "$start") s)"
else
  fail "xlsx: exit $status: $out / the file holds: $cells"
fi

# --- libpq against a PostgreSQL 15 server on 127.0.0.1 with TLS (a certificate made here).
start=$(now)
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
tcp="-c listen_addresses=127.0.0.1 -c port=$port"
if pg_dir=$(KORDEL_PG_OPTIONS="$tcp" bash "$repo/tests/support/pg_server.sh" start) &&
   bash "$repo/tests/support/pg_server.sh" halt "$pg_dir"; then
  certs=$work/certs
  mkdir -p "$certs"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$certs/server.key" -out "$certs/server.crt" 2>/dev/null
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=other \
    -keyout "$certs/other.key" -out "$certs/other.crt" 2>/dev/null
  install -m 600 -o "$(stat -c %U "$pg_dir/data")" "$certs/server.key" "$certs/server.crt" "$pg_dir/data/"
  KORDEL_PG_OPTIONS="$tcp -c ssl=on" bash "$repo/tests/support/pg_server.sh" resume "$pg_dir" ||
    { fail "libpq: the server did not start with TLS: $(tail -n 5 "$pg_dir/log")"; pg_dir_failed=1; }
else
  fail "libpq: no PostgreSQL server (tests/support/pg_server.sh start)"
  pg_dir_failed=1
fi
if [ -z "${pg_dir_failed:-}" ]; then
  base="host=127.0.0.1 port=$port user=postgres dbname=postgres connect_timeout=10"
  # A backslash escapes the next character in a connection string: Windows paths go with '/'.
  server_ca=$(winpath "$certs/server.crt" | tr '\\' /)
  other_ca=$(winpath "$certs/other.crt" | tr '\\' /)
  # TLS with the server's certificate checked against its authority and its address.
  out=$(w "$app/libs_smoke.exe" pq "$base sslmode=verify-full sslrootcert=$server_ca" 2>&1 | tr -d '\r')
  status=$?
  if [ "$status" -eq 0 ] && grep -q '^tls TLSv1' <<<"$out" && grep -q 'ssl t, text Звонки$' <<<"$out"; then
    ok "libpq: verify-full: $(sed -n 2p <<<"$out"); $(sed -n 3p <<<"$out")"
  else
    fail "libpq: verify-full: exit $status: $out"
  fi
  out=$(w "$app/libs_smoke.exe" pq "$base sslmode=disable" 2>&1 | tr -d '\r')
  status=$?
  if [ "$status" -eq 0 ] && grep -q '^tls off$' <<<"$out" && grep -q 'ssl f, text Звонки$' <<<"$out"; then
    ok "libpq: sslmode=disable: $(sed -n 3p <<<"$out")"
  else
    fail "libpq: sslmode=disable: exit $status: $out"
  fi
  out=$(w "$app/libs_smoke.exe" pq "$base sslmode=verify-full sslrootcert=$other_ca" 2>&1 | tr -d '\r')
  status=$?
  if [ "$status" -eq 1 ] && grep -q 'certificate verify failed' <<<"$out"; then
    ok "libpq: a certificate of another authority is refused: $(sed -n 2p <<<"$out")"
  else
    fail "libpq: another authority: exit $status: $out"
  fi
  bash "$repo/tests/support/pg_server.sh" stop "$pg_dir"
  pg_dir=
  out=$(w "$app/libs_smoke.exe" pq "$base sslmode=prefer" 2>&1 | tr -d '\r')
  status=$?
  if [ "$status" -eq 1 ] && grep -q 'connection failed: .*127\.0\.0\.1' <<<"$out"; then
    ok "libpq: a closed port: $(sed -n 2p <<<"$out" | cut -c1-120)"
  else
    fail "libpq: a closed port: exit $status: $out"
  fi
  echo "   libpq checks ($(since "$start") s)"
fi

# --- Qt: the window on Wine's display driver under Xvfb (a Wine server of its own, started on
# that display).
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
start=$(now)
grab=$work/qt_smoke.png
report=$work/qt_smoke.txt
env "${locale_env[@]}" timeout 120 xvfb-run -a -s "-screen 0 1024x768x24" \
  wine "$app/qt_smoke.exe" "$(winpath "$grab")" "$(winpath "$report")" >"$work/qt_smoke.log" 2>&1
status=$?
if [ -s "$report" ]; then
  sed 's/^/   qt /' "$report"
  grep -q '^FAIL' "$report" && fail "qt: $(grep -c '^FAIL' "$report") check(s) failed"
  [ "$status" -eq 0 ] || fail "qt: exit $status"
  [ "$status" -eq 0 ] && ! grep -q '^FAIL' "$report" && ok "qt: window saved to $grab ($(since "$start") s)"
else
  fail "qt: no report (exit $status): $(tail -n 10 "$work/qt_smoke.log")"
fi

if [ -n "$missing" ]; then
  echo "NOT CHECKED (not in the prefix): $(tr '\n' ';' <<<"$missing")"
fi
((failures == 0)) || { echo "deps_smoke: $failures check(s) failed"; exit 1; }
echo "deps_smoke: all checks passed"
