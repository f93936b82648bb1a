#!/usr/bin/env bash
# The Windows program, kordel.exe and kordel-cli.exe as they are installed (the folder
# packaging/windows/deploy.sh lays out, or an installed one), under Wine against pbxsim:
#   1. kordel.exe, on Wine's own display driver under Xvfb, finds the PBX on COM1 (Wine's port
#      mapping to the simulator's pseudo-terminal), reads it in the start-up mode AUTOSTART_1
#      and ends by itself; its data file is byte for byte the Linux kordel's read of the same
#      simulated PBX (the same simulator options, the PBX clock fixed);
#   2. the same in a folder with a Russian name, named in KordelOut.cfg in Windows-1251;
#   3. kordel.exe pictures every window (KORDEL_SCREENSHOT_DIR) and the analysis window over
#      that data file, whose picture holds the charts' bars and line;
#   4. kordel-cli.exe db import fills an SQLite calls database with the data file's calls (read
#      back by Linux's sqlite3), and kordel-cli.exe analyze reads that database and writes an
#      XLSX workbook whose sheets are the Linux kordel-cli's of the same calls.
# Prints a line per check with its time; exits 1 at the first failure.
# With SETUP (kordel-setup-VERSION.exe), the program is first installed silently into the
# fresh Wine prefix and the checks run the installed programs; then:
#   5. the collection service: kordel-cli.exe service install registers it with Wine's service
#      manager, net start starts it, it collects from the simulator on COM1, net stop ends it
#      cleanly with every record the PBX handed over once in its data file, service remove
#      removes it;
#   6. the silent uninstaller leaves no program file, shortcut or entry behind, and a file a
#      user put in the program's folder, and the user's settings and data files, where they were;
#      it stops and removes the service "Kordel" and leaves that service's folder.
# With KORDEL_WINDOWS_SHOTS set, the pictures of the main and analysis windows are copied there
# as windows_main_window.png and windows_analysis.png (scripts/screenshots.sh).
#   kordel_exe.sh APP KORDEL KORDEL_CLI PBXSIM [WINE_DIR [SETUP]]
# APP: the folder with kordel.exe and kordel-cli.exe (unused with SETUP); KORDEL, KORDEL_CLI,
# PBXSIM: the Linux programs; WINE_DIR: where the Wine prefix is made anew (default: a temporary
# folder).
set -u
APP=$(realpath -m "$1")
SETUP=${6:+$(realpath "$6")}
KORDEL=$(realpath "$2")
CLI=$(realpath "$3")
SIM=$(realpath "$4")
REPO=$(cd "$(dirname "$0")/../.." && pwd)
source "$(dirname "$0")/../scripts/lib/sim.bash"
PREFIX_DIR=$(realpath -m "${5:-$WORK/wine}")
cd "$WORK" || exit 1

now() { echo "$EPOCHREALTIME"; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
part() {
  [ -n "${PART:-}" ] && echo "ok   $PART ($(since "$PART_START") s)"
  PART=$1
  PART_START=$(now)
}
same() { cmp -s "$1" "$2" || fail "$3: $1 and $2 differ: $(diff <(tr -d '\r' <"$1" | iconv -f cp1251 -t utf-8) <(tr -d '\r' <"$2" | iconv -f cp1251 -t utf-8) 2>&1 | head -6)"; }

for tool in wine wineserver xvfb-run sqlite3 python3 iconv; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done

# --- The Wine prefix: Russian (ANSI code page Windows-1251), headless but for Xvfb, without
# the Mono and Gecko installers; COM1 is the simulator's link.
TOTAL_START=$(now)
part "Wine prefix"
export WINEPREFIX=$PREFIX_DIR/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
# Wine links the user's Documents and Desktop to the home folder: a home of the test's own, so
# that nothing is written into the real one.
export HOME=$PREFIX_DIR/home
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
wine_cleanup() { wineserver -k 2>/dev/null; }
trap 'wine_cleanup; cleanup' EXIT
rm -rf "$PREFIX_DIR"
mkdir -p "$PREFIX_DIR/locale" "$HOME"
WINE_LOCALE=()
if localedef -i ru_RU -f UTF-8 "$PREFIX_DIR/locale/ru_RU.UTF-8" >/dev/null 2>&1; then
  WINE_LOCALE=(LOCPATH="$PREFIX_DIR/locale" LC_ALL=ru_RU.UTF-8)
fi
w() { env "${WINE_LOCALE[@]}" timeout 120 wine "$@"; }
w wineboot --init >"$PREFIX_DIR/wineboot.log" 2>&1 ||
  fail "Wine does not start: $(tail -3 "$PREFIX_DIR/wineboot.log")"
w reg add 'HKLM\Software\Wine\Ports' /v COM1 /t REG_SZ /d "$WORK/pbx" /f >/dev/null ||
  fail "the port mapping could not be written"
wineserver -k
wineserver -w
env "${WINE_LOCALE[@]}" wineserver -p >"$PREFIX_DIR/wineserver.log" 2>&1
for _ in $(seq 100); do
  w cmd /c exit >/dev/null 2>&1
  [ "$(readlink "$WINEPREFIX/dosdevices/com1")" = "$WORK/pbx" ] && break
  sleep 0.1
done
[ "$(readlink "$WINEPREFIX/dosdevices/com1")" = "$WORK/pbx" ] ||
  fail "COM1 is not mapped to the simulator: $(ls -l "$WINEPREFIX/dosdevices/")"
winpath() { w winepath -w "$1" 2>/dev/null | tr -d '\r'; }

# --- 0. The installer, silent, into Program Files.
program_files="$WINEPREFIX/drive_c/Program Files/Kordel"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Kordel"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Kordel'
if [ -n "$SETUP" ]; then
  part "silent install ($(basename "$SETUP"))"
  w "$SETUP" /S >install.out 2>&1 || fail "the installer exited with $?: $(cat install.out)"
  APP=$program_files
  for f in kordel.exe kordel-cli.exe uninstall.exe qt.conf Qt6Core.dll platforms/qwindows.dll \
           styles/qwindowsvistastyle.dll translations/qtbase_ru.qm; do
    [ -f "$APP/$f" ] || fail "the installer put no $f in Program Files\\Kordel: $(ls "$APP" 2>&1)"
  done
  [ -f "$menu/Kordel.lnk" ] || fail "no Start menu shortcut: $(ls "$menu" 2>&1)"
  w reg query "$uninstall_key" /v UninstallString >reg.out 2>&1 ||
    fail "no entry in Programs and Features: $(cat reg.out)"
fi
[ -f "$APP/kordel.exe" ] && [ -f "$APP/kordel-cli.exe" ] || fail "no kordel.exe and kordel-cli.exe in $APP"

# The settings of a read in the start-up mode AUTOSTART_1 into FOLDER/calls.txt: Kordel.cfg
# (COM1, title lines) and KordelOut.cfg with the data file's name as the program sees it.
settings() {  # FOLDER DATA_FILE_NAME
  mkdir -p "$1"
  printf '\001\001' >"$1/Kordel.cfg"
  head -c 28 /dev/zero >>"$1/Kordel.cfg"
  printf 'TARIF_FNAME=%s\r\nREALTIME_FNAME=\r\nAUTO=AUTOSTART_1\r\n' \
    "$(iconv -f utf-8 -t cp1251 <<<"$2")" >"$1/KordelOut.cfg"
}
file_calls() { LC_ALL=C grep -a '^[0-9]' "$1" | tr -d '\r' | LC_ALL=C sort; }
db_calls() { sqlite3 "$1" "SELECT CAST(line AS TEXT) FROM calls" | LC_ALL=C sort; }
clock=(--clock "2024-03-05 10:20:30")
sim_options=(--records 120 --capacity 400 --seed 11 "${clock[@]}")

# --- 1. kordel.exe reads COM1 in AUTOSTART_1 and ends by itself.
part "kordel.exe AUTOSTART_1 on COM1"
settings linux "$WORK/linux/calls.txt"
start_sim "${sim_options[@]}"
# COM1 of the Linux program is the simulator's link.
(cd linux && KORDEL_COM1="$WORK/pbx" QT_QPA_PLATFORM=offscreen timeout 60 "$KORDEL" >out.txt 2>&1)
rc=$?
[ $rc -eq 0 ] || fail "the Linux kordel exited with $rc: $(cat linux/out.txt)"
[ "$(LC_ALL=C grep -ac '^[0-9]' linux/calls.txt)" -ge 100 ] ||
  fail "the Linux kordel read too few calls: $(wc -l <linux/calls.txt)"
read_windows() {  # FOLDER
  start_sim "${sim_options[@]}"
  local started
  started=$(now)
  (cd "$1" && env "${WINE_LOCALE[@]}" timeout 120 xvfb-run -a -s "-screen 0 1280x1024x24" \
    wine "$APP/kordel.exe" >out.txt 2>&1)
  local rc=$?
  [ $rc -ne 124 ] || fail "kordel.exe did not end by itself within 120 s: $(cat "$1/out.txt")"
  [ $rc -eq 0 ] || fail "kordel.exe exited with $rc: $(cat "$1/out.txt")"
  echo "   kordel.exe ran $(since "$started") s"
}
mkdir -p win
settings win "$(winpath "$WORK/win")\\calls.txt"
read_windows win
same linux/calls.txt win/calls.txt "the data file of kordel.exe"
[ "$(wc -l <taken.txt)" -eq 120 ] || fail "the PBX handed over $(wc -l <taken.txt) records"
# The calls database: SQLite beside the data file, as on Linux.
[ -f win/kordel.sqlite ] || fail "kordel.exe made no kordel.sqlite beside the data file: $(ls win)"
cmp -s <(file_calls win/calls.txt) <(db_calls win/kordel.sqlite) ||
  fail "kordel.exe's database differs from its data file: $(diff <(file_calls win/calls.txt) <(db_calls win/kordel.sqlite) | head -5)"

# --- 2. A folder with a Russian name, written in KordelOut.cfg in Windows-1251.
if [ ${#WINE_LOCALE[@]} -gt 0 ]; then
  part "kordel.exe into a folder with a Russian name"
  folder="$WORK/Звонки за март"
  mkdir -p "$folder"
  settings "$folder" "$(winpath "$folder")\\звонки.txt"
  read_windows "$folder"
  same linux/calls.txt "$folder/звонки.txt" "the data file in \"Звонки за март\""
fi

# --- 3. Every window, pictured, and the analysis window over the data file read above with
# its charts (drawn by the QPainter backend on Windows); the program ends by itself.
part "kordel.exe: every window and the analysis window with its charts"
mkdir -p shots analysis/data
cp linux/calls.txt analysis/data/calls.txt
cp "$REPO/docs/examples/tariffs.csv" "$REPO/docs/examples/directory.csv" analysis/
start_sim "${sim_options[@]}"
(cd win && env "${WINE_LOCALE[@]}" KORDEL_SCREENSHOT_DIR="$(winpath "$WORK/shots")" \
  KORDEL_SCREENSHOT_ANALYSIS="$(winpath "$WORK/analysis")" \
  timeout 120 xvfb-run -a -s "-screen 0 1280x1024x24" wine "$APP/kordel.exe" >shots.out 2>&1) ||
  fail "kordel.exe with its pictures exited with $?: $(cat win/shots.out)"
for picture in main_window settings about report file_dialog analysis; do
  [ -s "shots/$picture.png" ] || fail "kordel.exe made no $picture.png: $(ls shots)"
done
# scripts/screenshots.sh keeps the main window and the analysis window for the README.
if [ -n "${KORDEL_WINDOWS_SHOTS:-}" ]; then
  mkdir -p "$KORDEL_WINDOWS_SHOTS"
  cp shots/main_window.png "$KORDEL_WINDOWS_SHOTS/windows_main_window.png"
  cp shots/analysis.png "$KORDEL_WINDOWS_SHOTS/windows_analysis.png"
fi
# The analysis window's picture holds the bars of the calls (the painter's first colour) and the
# minutes' line (its second), not only an empty frame.
python3 - shots/analysis.png >colours.txt 2>&1 <<'EOF'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n"
pos, idat, width, height, kind = 8, b"", 0, 0, 0
while pos < len(data):
    size, tag = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + size]
    if tag == b"IHDR":
        width, height, depth, kind = struct.unpack(">IIBB", body[:10])
    elif tag == b"IDAT":
        idat += body
    pos += 12 + size
raw = zlib.decompress(idat)
bpp = {2: 3, 6: 4}[kind]
stride = width * bpp
rows, prev, i = [], bytearray(stride), 0
for _ in range(height):
    f, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
    i += 1 + stride
    for x in range(stride):
        a = line[x - bpp] if x >= bpp else 0
        b, c = prev[x], prev[x - bpp] if x >= bpp else 0
        if f == 1: line[x] = (line[x] + a) & 255
        elif f == 2: line[x] = (line[x] + b) & 255
        elif f == 3: line[x] = (line[x] + (a + b) // 2) & 255
        elif f == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    rows.append(line)
    prev = line
def count(rgb):
    return sum(1 for line in rows for x in range(0, stride, bpp) if tuple(line[x:x + 3]) == rgb)
bars, minutes = count((0x20, 0x9f, 0xdf)), count((0x99, 0xca, 0x53))
print("bars %d, minutes %d" % (bars, minutes))
sys.exit(0 if bars > 200 and minutes > 50 else 1)
EOF
[ $? -eq 0 ] || fail "the analysis window shows no chart: $(cat colours.txt)"

# --- 4. kordel-cli.exe: db import into SQLite, analyze from it to XLSX.
part "kordel-cli.exe db import and analyze --format xlsx"
cp linux/calls.txt calls.txt
(w "$APP/kordel-cli.exe" db import --db calls_win.sqlite calls.txt >import.out 2>&1) ||
  fail "kordel-cli.exe db import failed: $(cat import.out)"
[ -f calls_win.sqlite ] || fail "kordel-cli.exe db import made no database: $(cat import.out)"
cmp -s <(file_calls calls.txt) <(db_calls calls_win.sqlite) ||
  fail "the database differs from the data file: $(diff <(file_calls calls.txt) <(db_calls calls_win.sqlite) | head -5)"
"$CLI" db import --db calls_linux.sqlite calls.txt >/dev/null 2>&1 || fail "the Linux import failed"
w "$APP/kordel-cli.exe" analyze --db calls_win.sqlite --format xlsx --output calls_win.xlsx \
  >analyze.out 2>&1 || fail "kordel-cli.exe analyze failed: $(cat analyze.out)"
"$CLI" analyze --db calls_linux.sqlite --format xlsx --output calls_linux.xlsx >/dev/null 2>&1 ||
  fail "the Linux analyze failed"
# The sheets and their strings, as Excel reads them (the workbook's dates of making differ).
# Numbers are compared as numbers: Debian's Linux libxlsxwriter prints 16 digits ("%.16G"), the
# Windows build the shortest form that reads back to the same double (up to 17 digits).
python3 - calls_linux.xlsx calls_win.xlsx >xlsx_diff.txt 2>&1 <<'EOF'
import re, sys, zipfile
number = re.compile(r"<v>([-0-9.eE+]+)</v>")
def sheets(path):
    z = zipfile.ZipFile(path)
    return {name: z.read(name).decode() for name in z.namelist()
            if name.startswith("xl/worksheets/") or name in ("xl/sharedStrings.xml", "xl/workbook.xml")}
linux, win = sheets(sys.argv[1]), sheets(sys.argv[2])
if sorted(linux) != sorted(win) or len(win) < 3:
    sys.exit("parts: %s / %s" % (sorted(linux), sorted(win)))
for name in sorted(linux):
    a, b = linux[name], win[name]
    if number.sub("<v/>", a) != number.sub("<v/>", b):
        sys.exit("%s differs beyond its numbers" % name)
    for x, y in zip(number.findall(a), number.findall(b)):
        if abs(float(x) - float(y)) > 1e-14 * max(1.0, abs(float(x))):
            sys.exit("%s: %s and %s" % (name, x, y))
print("%d parts the same" % len(win))
EOF
[ $? -eq 0 ] || fail "the workbooks differ: $(cat xlsx_diff.txt)"

# --- 5. The collection service under Wine's service manager (services.exe, net.exe).
part "kordel-cli.exe service: install, net start, collect, net stop, remove"
# The records the simulator handed over and the data file's calls, as "time duration" keys (the
# same comparison as tests/scripts/service_dry.sh).
taken_keys() {
  cat "$@" | awk 'function hex(s,  i, n) { n = 0; for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789ABCDEF", substr(s, i, 1)) - 1; return n }
       $1 != "0F" || $2 != "FF" {
         t = (hex($3) + 256 * hex($4)) * 6 % 86400
         printf "%02d:%02d:%02d %d\n", int(t / 3600), int(t / 60) % 60, t % 60, hex($7) + 256 * hex($8)
       }'
}
file_keys() {
  LC_ALL=C awk '/^[0-9]/ { s = substr($0, 34); sub(/\(.*/, "", s); print substr($0, 12, 8), s + 0 }' "$1"
}
service_key='HKLM\System\CurrentControlSet\Services'
svc_dir="$WINEPREFIX/drive_c/ProgramData/Kordel/Office 1"
svc_log="$svc_dir/kordel-service.log"
service_says() {  # PATTERN: the service's log says it within 60 s
  for _ in $(seq 600); do grep -q "$1" "$svc_log" 2>/dev/null && return 0; sleep 0.1; done
  fail "the service did not say \"$1\": $(cat "$svc_log" 2>&1)"
}
start_sim --records 30 --capacity 400 --seed 21 --calls-per-minute 60 "${clock[@]}"
w "$APP/kordel-cli.exe" service install --name "Office 1" --port COM1 --data звонки.txt \
  --max-retry 2 >svc_install.out 2>&1 || fail "service install exited with $?: $(cat svc_install.out)"
[ -d "$svc_dir" ] || fail "service install made no folder ProgramData\\Kordel\\Office 1: $(cat svc_install.out)"
w reg query "$service_key\\Office 1" /v ImagePath >svc_reg.out 2>&1 || fail "no service in the registry: $(cat svc_reg.out)"
# (reg prints in the console's code page: only the ASCII part is looked for.)
grep -aq 'kordel-cli.exe" service run --name "Office 1" --dir ' svc_reg.out ||
  fail "the service's command line: $(cat svc_reg.out)"
w reg query "$service_key\\Office 1" /v Start 2>&1 | tr -d '\r' | grep -q 'REG_DWORD *0x2$' ||
  fail "the service does not start automatically: $(w reg query "$service_key\\Office 1" /v Start 2>&1)"
w net start "Office 1" >svc_start.out 2>&1 || fail "net start exited with $?: $(cat svc_start.out) $(cat "$svc_log" 2>&1)"
service_says 'Связь с АТС установлена'
service_says 'Сохранено записей'
# The PBX goes on taking calls (one a second): a few more passes, then the stop.
for _ in $(seq 300); do [ "$(wc -l <"$WORK/taken.txt")" -ge 34 ] && break; sleep 0.1; done
[ "$(wc -l <"$WORK/taken.txt")" -ge 34 ] || fail "the service took only $(wc -l <"$WORK/taken.txt") records: $(cat "$svc_log")"
w net stop "Office 1" >svc_stop.out 2>&1 || fail "net stop exited with $?: $(cat svc_stop.out) $(cat "$svc_log")"
service_says 'Сбор данных остановлен; сохранено записей'
taken_keys "$WORK/taken.txt" >svc_want.txt
file_keys "$svc_dir/звонки.txt" >svc_got.txt
cmp -s svc_want.txt svc_got.txt ||
  fail "the service's data file is not the records taken: $(diff svc_want.txt svc_got.txt | head -5)"
# Every line of the log starts with its date and time.
! grep -qv '^20[0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9:]\{8\} ' "$svc_log" ||
  fail "a log line without its time: $(grep -v '^20' "$svc_log" | head -3)"
echo "   the service collected $(wc -l <svc_want.txt) records; its log: $(wc -l <"$svc_log") lines"
sed 's/^/     log: /' "$svc_log"
w "$APP/kordel-cli.exe" service remove --name "Office 1" >svc_remove.out 2>&1 ||
  fail "service remove exited with $?: $(cat svc_remove.out)"
! w reg query "$service_key\\Office 1" >/dev/null 2>&1 || fail "service remove left the service registered"
[ -f "$svc_dir/звонки.txt" ] || fail "service remove took the service's data file"
# A wrong option is refused before anything is registered.
w "$APP/kordel-cli.exe" service install --name Kordel --port COM1 --no-such-option >svc_bad.out 2>&1
[ $? -eq 2 ] || fail "service install with a wrong collect option did not exit with 2: $(cat svc_bad.out)"
! w reg query "$service_key\\Kordel" >/dev/null 2>&1 || fail "a service with a wrong option was registered"

if [ -n "$SETUP" ]; then
  # --- 6. Uninstall: the program goes, a file a user put in its folder and the data stay.
  part "silent uninstall"
  echo "a user's note" >"$APP/заметки.txt"
  # The service "Kordel", registered as the installer's /SERVICE=COM1 registers it: the
  # uninstaller removes it and leaves its folder.
  w "$APP/kordel-cli.exe" service install --port COM1 --data calls.txt >svc_install2.out 2>&1 ||
    fail "service install of Kordel exited with $?: $(cat svc_install2.out)"
  # The uninstaller copies itself to a temporary folder and goes on from there.
  w "$APP/uninstall.exe" /S >uninstall.out 2>&1 || fail "the uninstaller exited with $?: $(cat uninstall.out)"
  for _ in $(seq 300); do [ -e "$APP/kordel.exe" ] || [ -e "$APP/uninstall.exe" ] || break; sleep 0.2; done
  sleep 1
  left=$(cd "$APP" && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' ')
  [ "$left" = "./заметки.txt " ] || fail "after the uninstall Program Files\\Kordel holds: $left"
  [ ! -e "$menu" ] || fail "the Start menu folder was left behind: $(ls "$menu")"
  ! w reg query "$uninstall_key" >/dev/null 2>&1 || fail "the entry in Programs and Features is left"
  ! w reg query "$service_key\\Kordel" >/dev/null 2>&1 || fail "the uninstaller left the service Kordel"
  [ -d "$WINEPREFIX/drive_c/ProgramData/Kordel/Kordel" ] || fail "the uninstaller removed the service's folder"
  for f in win/Kordel.cfg win/KordelOut.cfg win/calls.txt win/kordel.sqlite calls_win.sqlite; do
    [ -f "$f" ] || fail "the uninstaller removed the user's $f"
  done
fi
part ""
echo "   kordel_exe: all checks passed in $(since "$TOTAL_START") s"
