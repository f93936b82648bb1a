#!/usr/bin/env bash
# kordel-cli analyze: data files read from pbxsim (a copied file counted once), the costs and
# departments of known calls with the example tariffs and directory, and the CSV, XLSX and
# JSON read back with Python.
# Arguments: the kordel-cli and pbxsim programs.
set -u
CLI=$1
SIM=$2
source "$(dirname "$0")/lib/sim.bash"
examples="$(cd "$(dirname "$0")/../../docs/examples" && pwd)"
cd "$WORK" || exit 1

# 1. Records read from the simulated PBX, in a folder with a copy of the same file.
mkdir -p year
start_sim --model 4 --records 150 --seed 11
"$CLI" read --port "$WORK/pbx" --data "$WORK/year/jan.txt" --titles >/dev/null 2>err.txt ||
  fail "read failed: $(cat err.txt)"
cp year/jan.txt "year/jan copy.txt"
# Nothing named: the data file of KordelOut.cfg here; without that file, a wrong command line.
"$CLI" analyze >/dev/null 2>err.txt
[ $? -eq 2 ] && grep -q "KordelOut.cfg в этой папке не называет файла данных" err.txt ||
  fail "analyze with nothing to read: $(cat err.txt)"
printf 'TARIF_FNAME=year/jan.txt\r\nREALTIME_FNAME=\r\nAUTO=' >KordelOut.cfg
"$CLI" analyze --format json --output own.json 2>err.txt || fail "analyze of KordelOut.cfg's file: $(cat err.txt)"
python3 -c 'import json,sys; s = json.load(open("own.json"))["summary"][0]; sys.exit(not (s["files"] == 1 and s["calls"] == int(sys.argv[1])))' \
  "$(grep -c '^[0-9]' year/jan.txt)" || fail "analyze of KordelOut.cfg's file: $(head -c 300 own.json)"
rm KordelOut.cfg own.json
"$CLI" analyze year --format json --output all.json 2>err.txt || fail "analyze failed: $(cat err.txt)"
call_lines=$(grep -c '^[0-9]' year/jan.txt)
seconds=$(LC_ALL=C awk '/^[0-9]/ { s += substr($0, 23, 2) * 3600 + substr($0, 26, 2) * 60 + substr($0, 29, 2) }
                        END { print s }' year/jan.txt)
python3 - "$call_lines" "$seconds" <<'EOF' || fail "the pbxsim data did not add up"
import json, sys
lines, seconds = int(sys.argv[1]), int(sys.argv[2])
s = json.load(open("all.json"))["summary"][0]
assert s["bad_lines"] == 0, s
assert s["calls"] == lines, (s["calls"], lines)
assert s["duplicates"] == lines, s
assert s["files"] == 2, s
assert s["duration"] == seconds, (s["duration"], seconds)
EOF

# 2. Known calls in March, priced by the example tariffs, named by the example directory.
line() {  # DATE TIME SECONDS HW PRG TRUNK DIALED
  printf '%s %s   %02d:%02d:%02d   %s(%4s)   %5s     %-21s\r\n' "$1" "$2" $(($3 / 3600)) \
    $(($3 / 60 % 60)) $(($3 % 60)) "$4" "$5" "$6" "$7"
}
{
  line 29-02-2024 23:59:59 60 101 201 1 92000000         # February: not counted
  line 05-03-2024 09:00:00 61 101 201 1 984951234567     # Москва 1,80 x 2 = 3,60
  line 05-03-2024 09:10:00 125 102 202 1 92345678        # Местная 0,50 x 3 = 1,50
  line 05-03-2024 10:00:00 90 103 203 7 089161234567     # operator B per second: 2,55
  line 05-03-2024 11:00:00 300 110 210 1 ""              # incoming: 0
  line 05-03-2024 11:30:00 120 110 210 7 ""              # incoming on 7: 1,20 x 2 = 2,40
  line 06-03-2024 12:00:00 30 121 221 1 9810441234567    # Международная 18,00 + 0,50
  line 06-03-2024 12:05:00 40 130 230 1 95550000         # no tariff
  line 06-03-2024 12:10:00 2 199 299 1 989161234567      # within the free seconds: 0
  line 31-03-2024 23:59:50 100 101 201 1 92000000        # into April, counted: 1,00
  line 01-04-2024 00:00:00 60 101 201 1 92000000         # April: not counted
} >march.txt
run() { "$CLI" analyze march.txt --from 2024-03-01 --to 2024-03-31 --tariffs "$examples/tariffs.csv" \
          --directory "$examples/directory.csv" "$@"; }
run --format json --hide-digits 4 --table summary,extensions,departments,directions,longest,costliest,hours,days \
  >march.json 2>err.txt || fail "analyze failed: $(cat err.txt)"
python3 <<'EOF' || fail "the March JSON is wrong"
import json
d = json.load(open("march.json"))
s = d["summary"][0]
assert (s["calls"], s["cost"], s["unpriced"], s["incoming"]) == (9, 29.55, 1, 2), s
deps = {r["department"]: r["cost"] for r in d["departments"]}
assert deps == {"Отдел продаж / Москва": 6.10, "Отдел продаж / Тверь": 2.55, "Бухгалтерия": 2.40,
                "Дирекция": 18.50, "без отдела": 0.0, "вне справочника": 0.0}, deps
ext = {r["extension"]: (r["name"], r["cost"]) for r in d["extensions"]}
assert ext["201"] == ("Иванова Анна Сергеевна", 4.60), ext
dirs = {r["direction"]: r["calls"] for r in d["directions"]}
assert dirs["Мобильная (оператор Б)"] == 1 and dirs["без тарифа"] == 1, dirs
assert d["costliest"][0]["number"] == "981044123xxxx", d["costliest"][0]
assert d["longest"][0]["start"] == "2024-03-05T11:00:00", d["longest"][0]
assert [h["calls"] for h in d["hours"]][9:13] == [2, 1, 2, 3], d["hours"]
assert [day["date"] for day in d["days"]] == ["2024-03-05", "2024-03-06", "2024-03-31"], d["days"]
EOF

run --group top-department --format text >march.txt.out 2>err.txt || fail "text: $(cat err.txt)"
grep -q '^  Стоимость: *29,55$' march.txt.out || fail "no total in the text: $(head -20 march.txt.out)"
grep -Eq '^  Отдел продаж +3 +4 +4 +0 +00:06:16 +8,65 +0$' march.txt.out ||
  fail "no top department row: $(grep -A8 'верхнего' march.txt.out)"

run --format csv --table departments --output deps.csv 2>err.txt || fail "csv: $(cat err.txt)"
python3 <<'EOF' || fail "the CSV does not read back"
import csv
raw = open("deps.csv", "rb").read()
assert raw.startswith(b"\xef\xbb\xbf") and b"\r\n" in raw
rows = list(csv.reader(open("deps.csv", encoding="utf-8-sig", newline=""), delimiter=";"))
assert rows[0] == ["Отдел", "Абонентов", "Звонков", "Исходящих", "Входящих", "Длительность",
                   "Стоимость", "Без тарифа"], rows[0]
by = {r[0]: r for r in rows[1:]}
assert by["Отдел продаж / Москва"][6] == "6,10", by
assert by["Отдел продаж / Москва"][5] == "00:04:46", by
assert by["вне справочника"][7] == "0", by
EOF

run --format xlsx --output march.xlsx 2>err.txt || fail "xlsx: $(cat err.txt)"
python3 <<'EOF' || fail "the XLSX does not read back"
import re, zipfile
z = zipfile.ZipFile("march.xlsx")
book = z.read("xl/workbook.xml").decode()
names = re.findall(r'<sheet name="([^"]+)"', book)
assert names[:3] == ["Итого", "По абонентам", "По направлениям"], names
strings = re.findall(r"<t[^>]*>([^<]*)</t>", z.read("xl/sharedStrings.xml").decode())
summary = z.read("xl/worksheets/sheet1.xml").decode()
values = re.findall(r'<c r="([A-Z]+)2"[^>]*>(?:<f>[^<]*</f>)?<v>([^<]*)</v>', summary)
header = [strings[int(v)] for _, v in re.findall(r'<c r="([A-Z]+)1"[^>]*t="s"[^>]*><v>([^<]*)</v>', summary)]
cells = dict(values)
cost = cells[chr(ord("A") + header.index("Стоимость"))]
assert abs(float(cost) - 29.55) < 1e-9, cost
assert cells[chr(ord("A") + header.index("Звонков"))] == "9"
assert "Иванова Анна Сергеевна" in strings
EOF

# 3. Failures are reported with their exit status.
printf 'Префикс;Направление;Цена за минуту\r\n8;Межгород;abc\r\n' >bad.csv
"$CLI" analyze march.txt --tariffs bad.csv >/dev/null 2>err.txt
[ $? -eq 8 ] || fail "a wrong tariff file did not give exit 8"
grep -q 'строка 2: цена за минуту "abc"' err.txt || fail "the tariff row is not named: $(cat err.txt)"
"$CLI" analyze march.txt --format xlsx >/dev/null 2>&1
[ $? -eq 2 ] || fail "xlsx without --output did not give exit 2"
"$CLI" analyze missing.txt >/dev/null 2>&1
[ $? -eq 8 ] || fail "a missing data file did not give exit 8"
mkdir empty
"$CLI" analyze empty >/dev/null 2>err.txt
[ $? -eq 8 ] || fail "a folder without data files did not give exit 8"
grep -q 'В названных папках нет файлов данных' err.txt || fail "no reason for an empty folder: $(cat err.txt)"
"$CLI" analyze march.txt --output "$WORK/no/such/dir/out.txt" >/dev/null 2>&1
[ $? -eq 9 ] || fail "an unwritable output did not give exit 9"
# The analysis only reads a database: one that is not there (or a folder) is not made. A
# database that cannot be read is exit 10, the status of the database, with what to do.
mkdir folder.sqlite
for db in missing.sqlite folder.sqlite; do
  "$CLI" analyze --db "$db" >/dev/null 2>err.txt
  rc=$?
  [ $rc -eq 10 ] || fail "a database $db that is not a file gave exit $rc, not 10"
  grep -q "\"$db\"" err.txt && grep -q 'анализ только читает базу данных и не создает ее' err.txt &&
    grep -q 'Укажите в --db существующий файл' err.txt || fail "no reason for $db: $(cat err.txt)"
done
grep -q 'это папка, а не файл базы данных SQLite' err.txt || fail "a folder is not said: $(cat err.txt)"
[ ! -e missing.sqlite ] || fail "the analysis made a database file"
"$CLI" analyze march.txt --from 2024-02-30 >/dev/null 2>&1
[ $? -eq 2 ] || fail "an impossible date did not give exit 2"
# Wrong values that the option parser lets through are refused in Russian, with what to give.
while IFS='|' read -r args expected; do
  # shellcheck disable=SC2086
  "$CLI" analyze march.txt $args >/dev/null 2>err.txt
  rc=$?
  [ $rc -eq 2 ] && grep -qF -- "$expected" err.txt || fail "analyze $args: exit $rc, $(cat err.txt)"
  ! grep -qE '\b(takes|not a date|needs|no table|digits only)\b' err.txt ||
    fail "analyze $args answers in English: $(cat err.txt)"
done <<'CASES'
--to 31.02.2024|--to: не дата: "31.02.2024" (укажите 2024-03-01 или 01.03.2024
--prefix 8-495|--prefix принимает только цифры.
--table nosuch|--table: нет таблицы "nosuch".
--format pdf|для --format pdf нужен файл отчета: укажите --output ФАЙЛ.
CASES
# An output over a data file read (by another name, or found in a folder) is refused; the file
# keeps its bytes.
cp march.txt keep.txt
ln -s march.txt link.txt
for out in link.txt ./march.txt; do
  "$CLI" analyze march.txt --output "$out" >/dev/null 2>err.txt
  [ $? -eq 2 ] || fail "an output over the data file ($out) was not refused"
  grep -q 'это файл данных' err.txt || fail "no reason for the refusal: $(cat err.txt)"
done
"$CLI" analyze year --format csv --output "$(ls year/*.txt | head -1)" >/dev/null 2>&1
[ $? -eq 2 ] || fail "an output over a data file of the folder was not refused"
cmp -s march.txt keep.txt || fail "the data file changed"
# So is an output over the tariff or directory file it read, in every format, by any name.
cp "$examples/tariffs.csv" t.csv
cp "$examples/directory.csv" d.csv
ln -s d.csv d-link.csv
for format in csv text json xlsx; do
  for out in t.csv ./t.csv d-link.csv; do
    "$CLI" analyze march.txt --tariffs t.csv --directory d.csv --format $format --output "$out" \
      >/dev/null 2>err.txt
    [ $? -eq 2 ] || fail "an output ($format) over an input ($out) was not refused"
  done
done
grep -q 'это справочник' err.txt || fail "no reason for the directory: $(cat err.txt)"
"$CLI" analyze march.txt --tariffs t.csv --output t.csv >/dev/null 2>err.txt
grep -q 'это файл тарифов' err.txt || fail "no reason for the tariffs: $(cat err.txt)"
cmp -s t.csv "$examples/tariffs.csv" || fail "the tariff file changed"
cmp -s d.csv "$examples/directory.csv" || fail "the directory file changed"

# 4. File names in letters Windows-1251 lacks are used as they are: a folder holding
# "été.txt", a data file, tariffs and an output in Japanese.
mkdir unicode
cp march.txt "unicode/été.txt"
cp march.txt "unicode/東京.txt"
cp "$examples/tariffs.csv" "料金.csv"
"$CLI" analyze unicode --format json --table summary --output "結果.json" 2>err.txt ||
  fail "a folder with a name outside Windows-1251 was not analysed: $(cat err.txt)"
python3 -c 'import json; s = json.load(open("結果.json"))["summary"][0]; assert (s["files"], s["duplicates"]) == (2, 11), s' ||
  fail "not both files were read: $(cat 結果.json)"
"$CLI" analyze "unicode/東京.txt" --tariffs "料金.csv" --format csv --output "結果.csv" 2>err.txt ||
  fail "Japanese names were refused: $(cat err.txt)"
[ -s "結果.csv" ] && [ ! -e "??.csv" ] || fail "the output is not under its name: $(ls)"
"$CLI" analyze "unicode/大阪.txt" >/dev/null 2>err.txt
[ $? -eq 8 ] || fail "a missing Japanese name did not give exit 8"
grep -qF '\u5927\u962A.txt' err.txt || fail "the missing name is not shown: $(cat err.txt)"

# 5. FIFOs where a file is expected: refused at once (a watchdog stops a hang), nothing waits
# for a writer or a reader.
mkfifo fifo
for args in "--tariffs fifo" "--directory fifo" "--format csv --output fifo" \
            "--format text --output fifo" "--format xlsx --output fifo"; do
  timeout 20 "$CLI" analyze march.txt $args >/dev/null 2>err.txt
  rc=$?
  [ $rc -ne 124 ] || fail "analyze $args hung on the FIFO"
  [ $rc -eq 8 ] || [ $rc -eq 9 ] || fail "analyze $args gave exit $rc: $(cat err.txt)"
  grep -q 'не является обычным файлом' err.txt || fail "analyze $args: no reason: $(cat err.txt)"
done
timeout 20 "$CLI" --trace fifo status --port "$WORK/no-such-port" >/dev/null 2>err.txt
rc=$?
[ $rc -eq 2 ] || fail "--trace on a FIFO gave exit $rc: $(cat err.txt)"
grep -q 'Файл трассировки "fifo" не является обычным файлом' err.txt || fail "no reason: $(cat err.txt)"
KORDEL_TRACE=fifo timeout 20 "$CLI" status --port "$WORK/no-such-port" >/dev/null 2>err.txt
rc=$?
[ $rc -eq 2 ] || fail "KORDEL_TRACE on a FIFO gave exit $rc: $(cat err.txt)"
grep -q 'Файл трассировки "fifo" не является обычным файлом' err.txt || fail "no reason: $(cat err.txt)"

# 6. Hostile bytes: a line longer than any line of a data file is counted as unreadable, not
# taken as a call with a huge number; a tariff name with a TAB before "=" is no formula in the
# CSV; terminal controls from the files reach the terminal escaped; a text longer than an XLSX
# cell is cut, and said so.
{
  line 05-03-2024 09:00:00 61 101 201 1 984951234567
  printf '%s%070000d\r\n' "$(line 05-03-2024 09:30:00 61 101 201 1 9 | tr -d '\r\n')" 5
  printf '05-03-2024 25:00:00   00:01:01   101( 201)       1     9\033]0;owned\007\033[2J\r\n'
  line 05-03-2024 10:00:00 61 102 202 1 92345678
} >hostile.txt
printf 'Префикс;Направление;Цена за минуту\r\n9;"\t=2+2";1,00\r\n' >formula.csv
"$CLI" analyze hostile.txt --tariffs formula.csv --format csv --table summary,directions \
  >hostile.csv 2>err.txt || fail "hostile bytes: $(cat err.txt)"
grep -q 'Не прочитано строк: 2\.' err.txt ||
  fail "the long line was not counted as unreadable: $(cat err.txt)"
grep -q 'строка длиннее 64 КБ' err.txt || fail "no reason for the long line: $(cat err.txt)"
! grep -q $'\033' err.txt || fail "an ESC byte reached the terminal: $(od -c err.txt | head)"
grep -qF '\x1B]0;owned\x07' err.txt || fail "the bad line is not shown escaped: $(cat err.txt)"
[ "$(wc -c <err.txt)" -lt 4000 ] || fail "the long line was printed whole: $(wc -c <err.txt) bytes"
python3 - <<'EOF' || fail "the formula guard missed a TAB"
import csv
rows = list(csv.reader(open("hostile.csv", encoding="utf-8-sig", newline=""), delimiter=";"))
cells = [c for r in rows for c in r if "=2+2" in c]
assert cells and all(c.startswith("'") for c in cells), cells
EOF
printf 'Номер;Имя;Отдел\r\n201;%s;\033[31mОтдел\r\n' "$(head -c 40000 /dev/zero | tr '\0' 'x')" >long.csv
"$CLI" analyze hostile.txt --directory long.csv --format xlsx --output long.xlsx 2>err.txt ||
  fail "a text longer than an XLSX cell failed the export: $(cat err.txt)"
grep -q 'Текстов длиннее 32 767 знаков' err.txt || fail "the cut is not said: $(cat err.txt)"
python3 - <<'EOF' || fail "the long text is not cut to a cell"
import re, zipfile
strings = re.findall(r"<t[^>]*>([^<]*)</t>", zipfile.ZipFile("long.xlsx").read("xl/sharedStrings.xml").decode())
assert max(len(s) for s in strings) == 32767, max(len(s) for s in strings)
EOF
"$CLI" analyze hostile.txt --directory long.csv --format text --table extensions >long.out 2>&1 ||
  fail "the text format failed: $(cat long.out)"
! grep -q $'\033' long.out || fail "an ESC byte of the directory reached the text output"
grep -qF '\x1B[31mОтдел' long.out || fail "the department is not shown escaped: $(grep 201 long.out)"

# 7. A torn line of an old data file with the next line glued on is no call: listed, and the
# call after the tear said lost; a tariff table that leaves a trunk's outgoing calls unpriced
# is taken and said so.
{
  line 05-03-2024 09:00:00 61 101 201 1 984951234567
  line 05-03-2024 09:10:00 65 115 1215 202 93456789 | head -c 47
  line 05-03-2024 09:20:00 65 116 1216 202 93456789
  line 05-03-2024 09:30:00 61 102 202 1 92345678
} >torn.txt
printf 'Префикс;Направление;Цена за минуту;СЛ;Вид\r\n8;Оператор;1,00;5;\r\n;Входящие;0,10;202;вх\r\n' >in-only.csv
"$CLI" analyze torn.txt --tariffs in-only.csv --format json --table summary --output torn.json \
  2>err.txt || fail "the torn file: $(cat err.txt)"
grep -q 'Не прочитано строк: 1\.' err.txt && grep -q 'torn.txt:2: строка оборвана' err.txt &&
  grep -q 'ни звонок приклеенной строки' err.txt || fail "the torn line is not listed: $(cat err.txt)"
grep -q 'у СЛ "202" есть только входящий тариф' err.txt || fail "no tariff warning: $(cat err.txt)"
python3 -c 'import json; s = json.load(open("torn.json"))["summary"][0]; assert (s["calls"], s["bad_lines"]) == (2, 1), s' ||
  fail "the torn line was counted as a call: $(cat torn.json)"
echo "analyze_cli: ok"
