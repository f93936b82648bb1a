#!/usr/bin/env bash
# The SQLite calls database under the faults a careless administrator and a full disk make:
# a data file rotated while the database is locked, the database file deleted or replaced under
# a running read, a disk that the database shares with the data file running full, a last line
# without its line end, a site name with a comma, a database file the user may only read.
# Arguments: the kordel-cli and pbxsim programs. The disk cases mount tmpfs (root).
set -u
CLI=$1
SIM=$2
source "$(dirname "$0")/lib/sim.bash"
command -v sqlite3 >/dev/null || fail "the sqlite3 program is needed (apt-get install sqlite3)"
cd "$WORK" || exit 1
[ -n "${KORDEL_KEEP_WORK:-}" ] && echo "work: $WORK"
unset KORDEL_DB KORDEL_SITE
mounts=()
reader=
holder=
finish() {
  [ -n "$reader" ] && kill "$reader" 2>/dev/null && wait "$reader" 2>/dev/null
  [ -n "$holder" ] && kill "$holder" 2>/dev/null && wait "$holder" 2>/dev/null
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null; done
  cleanup
}
trap finish EXIT
can_mount() {
  mkdir -p probe && mount -t tmpfs -o size=64k tmpfs probe 2>/dev/null && umount probe
}

file_calls() { cat "$@" 2>/dev/null | LC_ALL=C grep -a '^[0-9]' | tr -d '\r' | LC_ALL=C sort; }
# Read-only, so that a look never makes a file that is not there.
db_calls() {
  [ -f "$1" ] && sqlite3 -readonly "$1" "SELECT CAST(line AS TEXT) FROM calls" 2>/dev/null | LC_ALL=C sort
}
db_count() {
  local n=
  [ -f "$1" ] && n=$(sqlite3 -readonly "$1" "SELECT count(*) FROM calls WHERE $2" 2>/dev/null)
  echo "${n:-0}"
}
# Waits up to $1 seconds for a command to succeed.
wait_for() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}
same_calls() { cmp -s <(file_calls "${@:2}") <(db_calls "$1"); }
# True when the data file $1 holds more than $2 calls; when $3 appears in $4 at least $5 times.
more_calls() { [ "$(file_calls "$1" | wc -l)" -gt "$2" ]; }
said_times() { [ "$(grep -c "$1" "$2")" -ge "$3" ]; }
calls_in() { "$CLI" analyze --format json --table summary "$@" 2>/dev/null | grep -o '"calls": [0-9]*' | head -1 | tr -dc 0-9; }
# Ten call lines of June 2019, one per day, extension 7NN.
ten_lines() {
  for i in 0 1 2 3 4 5 6 7 8 9; do
    printf '1%d-06-2019 08:07:54   00:13:12   7%s( 165)     216     1308                 \r\n' "$i" "$1$i"
  done
}
# $1 different call lines of 2020, a minute apart.
many_lines() {
  awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) printf "%02d-01-2020 %02d:%02d:00   00:01:00   301( 101)       5     495                  \r\n", 1 + int(i / 1440), int(i % 1440 / 60), i % 60 }'
}

# 1. The last line of a data file without its CR LF: a whole call line is taken by an import;
# a torn one is named, with why, and left.
ten_lines 0 >full.txt
head -c -2 full.txt >unended.txt
head -c -30 full.txt >torn.txt
"$CLI" db import --db unended.sqlite unended.txt >out.txt 2>err.txt || fail "import failed: $(cat err.txt)"
grep -q 'прочитано строк звонков 10, занесено новых звонков 10 ' out.txt ||
  fail "a whole last line without its line end was left out: $(cat out.txt err.txt)"
same_calls unended.sqlite full.txt || fail "the last line was not stored as it is"
"$CLI" db import --db torn.sqlite torn.txt >out.txt 2>err.txt || fail "import failed: $(cat err.txt)"
grep -q 'занесено новых звонков 9 ' out.txt || fail "torn: $(cat out.txt)"
grep -q 'последняя строка файла без конца строки (48 байт) не занесена' err.txt ||
  fail "the torn last line was left out without a word: $(cat err.txt)"
# The next append gives the torn line its line end first: then it is a line of its own.
printf '\r\n' >>torn.txt
ten_lines 1 | head -1 >>torn.txt
"$CLI" db import --db torn.sqlite torn.txt >out.txt 2>err.txt || fail "import failed: $(cat err.txt)"
same_calls torn.sqlite torn.txt || fail "the torn line and the next were not taken once each"

# 2. A site whose name holds a comma is selected whole; a list may name it with others. The
# sites have 10, 7 and 3 calls, so that every selection has a count of its own.
"$CLI" db import --db sites.sqlite --site "Москва, офис 2" full.txt >/dev/null 2>&1 || fail "import"
ten_lines 1 | head -7 >tver.txt
"$CLI" db import --db sites.sqlite --site "Тверь" tver.txt >/dev/null 2>&1 || fail "import"
ten_lines 4 | head -3 >moscow.txt
"$CLI" db import --db sites.sqlite --site "Москва" moscow.txt >/dev/null 2>&1 || fail "import"
while IFS='|' read -r selection expected; do
  got=$(calls_in --db sites.sqlite --site "$selection")
  [ "$got" = "$expected" ] || fail "--site \"$selection\": $got calls, not $expected"
done <<'EOF'
Москва, офис 2|10
Москва|3
 Москва, офис 2 |10
Тверь,Москва, офис 2|17
Москва, офис 2;Москва|13
Тверь, Москва|10
EOF
"$CLI" analyze --db sites.sqlite --site "Казань" >/dev/null 2>err.txt
grep -q 'В базе данных нет звонков площадок: Казань' err.txt || fail "an unknown site was not named: $(cat err.txt)"
# The readers leave no log or shared-memory file behind them (the last connection takes them).
[ ! -e sites.sqlite-wal ] && [ ! -e sites.sqlite-shm ] || fail "a reader left files: $(ls sites.sqlite*)"

# 3. A database file the user may only read is analysed and shown.
if can_mount; then
  mkdir ro && mount -t tmpfs -o size=1m tmpfs ro && mounts+=("$WORK/ro")
  cp sites.sqlite ro/ && mount -o remount,ro ro || fail "no read-only tmpfs"
  "$CLI" db status --db ro/sites.sqlite >out.txt 2>err.txt || fail "db status on a read-only disk: $(cat err.txt)"
  grep -q 'взято байт' out.txt || fail "db status on a read-only disk: $(cat out.txt)"
  [ "$(calls_in --db ro/sites.sqlite)" = 20 ] || fail "the analysis of a read-only disk: $(calls_in --db ro/sites.sqlite)"
fi
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1; then
  mkdir others && cp sites.sqlite others/ && chmod 755 "$WORK" others && chmod 644 others/sites.sqlite
  runuser -u nobody -- "$CLI" db status --db others/sites.sqlite >out.txt 2>err.txt ||
    fail "db status on another user's file: $(cat err.txt)"
  runuser -u nobody -- "$CLI" analyze --db others/sites.sqlite --format json >out.txt 2>err.txt ||
    fail "analyze on another user's file: $(cat err.txt)"
  grep -q '"calls": 20' out.txt || fail "the analysis of another user's file: $(head -c 300 out.txt)"
  [ ! -e others/sites.sqlite-wal ] || fail "a reader wrote beside another user's file"
fi

# 4. The data file rotated (renamed, a new one begun) while another program holds the
# database's lock: every call of both files reaches the database once the lock goes.
mkdir data
start_sim --model 4 --records 5 --seed 21 --calls-per-minute 600
"$CLI" read --port "$WORK/pbx" --data "$WORK/data/calls.txt" --no-titles --continuous >/dev/null 2>rot.txt &
reader=$!
first_calls_stored() { [ "$(db_count data/kordel.sqlite 1)" -ge 4 ] && same_calls data/kordel.sqlite data/calls.txt; }
wait_for 30 first_calls_stored || fail "the first calls did not reach the database"
# The lock is held until the file "release" appears.
(printf 'BEGIN EXCLUSIVE;\n'; while [ ! -e release ]; do sleep 0.1; done; printf 'COMMIT;\n') |
  sqlite3 data/kordel.sqlite &
holder=$!
locked=$(file_calls data/calls.txt | wc -l)
wait_for 60 more_calls data/calls.txt "$locked" ||
  fail "no call was saved while the database was locked"
mv data/calls.txt data/calls.txt.1
old=$(file_calls data/calls.txt.1 | wc -l)
wait_for 60 more_calls data/calls.txt 0 || fail "no new data file was begun"
touch release
wait $holder
holder=
wait_for 30 same_calls data/kordel.sqlite data/calls.txt.1 data/calls.txt ||
  fail "calls of the rotated file are missing: $(file_calls data/calls.txt.1 data/calls.txt | wc -l) in the files, $(db_calls data/kordel.sqlite | wc -l) stored"
grep -q 'заменен новым' rot.txt || fail "the rotation was not said: $(cat rot.txt)"
echo "rotation: $old calls in the former file ($((old - locked)) saved while the database was locked), all stored"

# 5. The database file deleted under the running read: said, made again and filled from the
# data file. Replaced by another database (a copy put over it, then one moved over it): said,
# its rows kept, and the data file's calls added.
rm data/kordel.sqlite
wait_for 30 grep -q 'файл базы данных удален' rot.txt || fail "the deletion was not noticed: $(cat rot.txt)"
wait_for 30 same_calls data/kordel.sqlite data/calls.txt ||
  fail "the new database was not filled from the data file"
many_lines 1000 >other.txt
"$CLI" db import --db other.sqlite --site "другой" other.txt >/dev/null 2>&1 || fail "import other"
[ "$(db_count other.sqlite 1)" = 1000 ] || fail "the other database: $(db_count other.sqlite 1) rows"
replaced=0
data_calls_stored() { [ "$(db_count data/kordel.sqlite "site <> 'другой'")" = "$(file_calls data/calls.txt | wc -l)" ]; }
for how in copy move; do
  if [ $how = copy ]; then
    cp other.sqlite data/kordel.sqlite
  else
    cp other.sqlite data/moved.sqlite && mv data/moved.sqlite data/kordel.sqlite
  fi
  replaced=$((replaced + 1))
  wait_for 30 said_times 'файл базы данных заменен' rot.txt $replaced ||
    fail "$how: the replacement was not noticed: $(cat rot.txt)"
  wait_for 30 data_calls_stored || fail "$how: the replacement did not get the data file's calls"
  [ "$(db_count data/kordel.sqlite "site = 'другой'")" = 1000 ] ||
    fail "$how: the replacement's 1000 rows were not kept: $(db_count data/kordel.sqlite "site = 'другой'")"
  [ "$(sqlite3 -readonly data/kordel.sqlite "PRAGMA integrity_check")" = ok ] || fail "$how: the replacement was damaged"
done
kill -TERM $reader
wait $reader || fail "the read ended with $?: $(cat rot.txt)"
reader=

# 6. Rotated while no program held the file: the calls of the former file after the mark may
# be missing. Said, an alarm, and db status names the gap; importing the former file fills it.
start_sim --model 4 --records 6 --seed 22
"$CLI" read --port "$WORK/pbx" --data "$WORK/data/calls.txt" --no-titles --db off >/dev/null 2>&1 || fail "read"
mv data/calls.txt data/calls.txt.2
start_sim --model 4 --records 4 --seed 23 --calls-per-minute 1
"$CLI" read --port "$WORK/pbx" --data "$WORK/data/calls.txt" --no-titles --continuous >/dev/null 2>gap.txt &
reader=$!
wait_for 30 grep -q 'ALARM raised database: .*могли не попасть в базу' gap.txt || fail "the gap was not an alarm: $(cat gap.txt)"
kill -TERM $reader
wait $reader
reader=
"$CLI" db status --data data/calls.txt >status.txt 2>&1 || fail "db status: $(cat status.txt)"
grep -q 'могли не попасть в базу' status.txt || fail "db status does not name the gap: $(cat status.txt)"
"$CLI" db import --db data/kordel.sqlite data/calls.txt.2 >out.txt 2>&1 || fail "import: $(cat out.txt)"
grep -q 'занесено новых звонков 6 ' out.txt || fail "the former file's calls: $(cat out.txt)"

# 7. A disk that the data file and the database share runs full: the database gives way, the
# read saves as many calls as it does without a database, and the database catches up later.
if can_mount; then
  saved=()
  for db in off default; do
    mkdir "full-$db" && mount -t tmpfs -o size=232k tmpfs "full-$db" && mounts+=("$WORK/full-$db")
    start_sim --model 4 --records 3000 --seed 10 --capacity 4000
    if [ $db = off ]; then
      "$CLI" read --port "$WORK/pbx" --data "$WORK/full-$db/calls.txt" --no-titles --db off >/dev/null 2>"err-$db.txt"
    else
      "$CLI" read --port "$WORK/pbx" --data "$WORK/full-$db/calls.txt" --no-titles >/dev/null 2>"err-$db.txt"
    fi
    echo "exit $?" >>"err-$db.txt"
    saved+=("$(file_calls "full-$db/calls.txt" | wc -l)")
  done
  echo "full disk: ${saved[0]} calls saved without a database, ${saved[1]} with one"
  [ "${saved[1]}" -ge $((saved[0] - 10)) ] ||
    fail "the database took the data file's room: ${saved[1]} calls saved, ${saved[0]} without it: $(tail -3 err-default.txt)"
  grep -q 'не занимает последние' err-default.txt || fail "the database did not say it gave way: $(cat err-default.txt)"
  mount -o remount,size=100m full-default || fail "the tmpfs could not be made larger"
  "$CLI" db import full-default/calls.txt >/dev/null 2>err.txt || fail "catching up: $(cat err.txt)"
  same_calls full-default/kordel.sqlite full-default/calls.txt || fail "the database did not catch up"
else
  echo "note: mounting a tmpfs is not permitted here; the disk cases were left out"
fi
exit 0
