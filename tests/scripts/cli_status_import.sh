#!/usr/bin/env bash
# kordel-cli status and db status as JSON (the shape of analyze's JSON: an object of arrays of
# rows), read back with Python, and db import of a folder: its data files as analyze finds them
# (not the database files beside them, not hidden files, not subfolders), as many calls as the
# files hold, and an empty folder refused.
# Arguments: the kordel-cli and pbxsim programs.
set -u
CLI=$1
SIM=$2
source "$(dirname "$0")/lib/sim.bash"
cd "$WORK" || exit 1
unset KORDEL_DB KORDEL_SITE

# 1. status --format json: the identification the text shows, as numbers where they are.
start_sim --model 4 --records 30 --capacity 200 --seed 5 --serial 4711 --clock "2024-03-05 10:20:30"
"$CLI" status --port "$WORK/pbx" >status.txt 2>err.txt || fail "status failed: $(cat err.txt)"
"$CLI" status --port "$WORK/pbx" --format json >status.json 2>err.txt || fail "status --format json failed: $(cat err.txt)"
python3 - "$WORK/pbx" <<'PY' || fail "status as JSON: $(cat status.json)"
import json, sys
doc = json.load(open("status.json"))
assert list(doc) == ["status"], doc
s = doc["status"][0]
assert s["port"] == sys.argv[1] and s["device"] == sys.argv[1], s
assert s["model"] == "QTR160", s
assert s["serial_number"] == "4711", s
assert s["buffer_capacity"] == 200 and s["records_in_buffer"] == 30, s
assert s["clock"].startswith("2024-03-05T10:2"), s
text = open("status.txt", encoding="utf-8").read()
assert "Зав. номер : 4711" in text and "В буфере : 30" in text, text
assert "ПО вер. " + s["software_version"] in text, (text, s)
PY
"$CLI" status --format yaml >/dev/null 2>err.txt
[ $? -eq 2 ] || fail "status --format yaml was taken"

# 2. Data files in folders, with what a folder of them also holds.
mkdir -p year/old sub
"$CLI" read --port "$WORK/pbx" --data "$WORK/year/jan.txt" --no-titles --db off >/dev/null 2>err.txt ||
  fail "read failed: $(cat err.txt)"
start_sim --model 4 --records 20 --seed 6
"$CLI" read --port "$WORK/pbx" --data "$WORK/year/feb.txt" --no-titles --db off >/dev/null 2>err.txt ||
  fail "read failed: $(cat err.txt)"
start_sim --model 4 --records 10 --seed 7
"$CLI" read --port "$WORK/pbx" --data "$WORK/sub/mar.txt" --no-titles --db off >/dev/null 2>err.txt ||
  fail "read failed: $(cat err.txt)"
cp year/feb.txt year/old/feb-again.txt  # a subfolder: not taken
cp year/feb.txt year/.hidden.txt        # a hidden file: not taken
files_calls=$(cat year/jan.txt year/feb.txt sub/mar.txt | grep -c '^[0-9]')

# 3. db import FOLDER and FILE together; the database beside the files is passed over.
"$CLI" db import --db year/kordel.sqlite year sub/mar.txt >out.txt 2>err.txt ||
  fail "db import of a folder failed: $(cat err.txt)"
taken() { sed -n 's/: прочитано строк звонков.*//p' out.txt | sort | tr '\n' ' '; }
[ "$(taken)" = "sub/mar.txt year/feb.txt year/jan.txt " ] ||
  fail "db import took other files than a folder walk finds: $(cat out.txt)"
[ "$(sed -n 's/.*занесено новых звонков \([0-9]*\) .*/\1/p' out.txt | awk '{ s += $1 } END { print s + 0 }')" -eq "$files_calls" ] ||
  fail "db import stored other than the $files_calls calls of the files: $(cat out.txt)"
"$CLI" db import --db year/kordel.sqlite year >out.txt 2>err.txt || fail "db import again: $(cat err.txt)"
[ "$(taken)" = "year/feb.txt year/jan.txt " ] || fail "the second import of the folder: $(cat out.txt)"
mkdir empty
"$CLI" db import --db year/kordel.sqlite empty >/dev/null 2>err.txt
[ $? -eq 8 ] && grep -q 'нет файлов данных' err.txt || fail "an empty folder: $(cat err.txt)"

# 4. db status --format json: the database and how far each file is taken in.
"$CLI" db status --db year/kordel.sqlite --format json >db.json 2>err.txt || fail "db status --format json: $(cat err.txt)"
python3 - "$files_calls" <<'PY' || fail "db status as JSON: $(cat db.json)"
import json, os, sys
doc = json.load(open("db.json"))
assert list(doc) == ["database", "data_files"], doc
d = doc["database"][0]
assert d["state"] == "open" and "SQLite" in d["database"] and d["schema_version"] >= 1, d
files = doc["data_files"]
assert sorted(os.path.basename(f["path"]) for f in files) == ["feb.txt", "jan.txt", "mar.txt"], files
for f in files:
    assert f["state"] == "complete" and f["taken_bytes"] == f["file_bytes"] == os.path.getsize(f["path"]), f
assert sum(f["calls"] for f in files) == int(sys.argv[1]), files
PY
"$CLI" db status --db off --format json >off.json 2>err.txt || fail "db status off: $(cat err.txt)"
python3 -c 'import json; d = json.load(open("off.json")); assert d["database"][0]["state"] == "off" and d["data_files"] == [], d' ||
  fail "db status off as JSON: $(cat off.json)"
"$CLI" db status --db none.sqlite --format json >none.json 2>err.txt || fail "db status of no file: $(cat err.txt)"
python3 -c 'import json; d = json.load(open("none.json")); assert d["database"][0]["state"] == "not_created", d' ||
  fail "db status of a database not made as JSON: $(cat none.json)"
[ ! -e none.sqlite ] || fail "db status made the database it looked for"
echo "cli_status_import: ok"
