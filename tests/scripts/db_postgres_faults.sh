#!/usr/bin/env bash
# The PostgreSQL calls database against lines it refuses and a careless administrator: a NUL
# byte and a line longer than an index entry are stored as SQLite stores them; a line the server
# refuses (a constraint of the administrator's) is stored without its fields or set aside and
# never holds back the lines after it, in an import and under a running read; a data file
# rotated while the server is down loses no call; passwords never reach a message.
# Arguments: the kordel-cli and pbxsim programs. Starts and stops a server of its own
# (tests/support/pg_server.sh).
set -u
CLI=$1
SIM=$2
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/lib/sim.bash"
server="$here/../support/pg_server.sh"
command -v psql >/dev/null || fail "psql is needed (apt-get install postgresql-client)"
command -v sqlite3 >/dev/null || fail "the sqlite3 program is needed (apt-get install sqlite3)"
unset KORDEL_DB KORDEL_SITE
cd "$WORK" || exit 1

PG=$(bash "$server" start) || fail "no PostgreSQL server could be started"
SERVER=$(bash "$server" conninfo "$PG")
reader=
finish() {
  [ -n "$reader" ] && kill "$reader" 2>/dev/null && wait "$reader" 2>/dev/null
  bash "$server" stop "$PG"
  cleanup
}
trap finish EXIT

# A database of its own for each case.
new_db() {
  psql "$SERVER" -q -c "CREATE DATABASE $1" >/dev/null || fail "CREATE DATABASE $1"
  echo "$SERVER dbname=$1"
}
sql() { psql "$1" -At -c "$2"; }
file_calls() { cat "$@" 2>/dev/null | LC_ALL=C grep -a '^[0-9]' | tr -d '\r' | LC_ALL=C sort; }
# The lines as hex, so that a NUL byte survives the comparison.
file_hex() {
  python3 -c '
import sys
for name in sys.argv[1:]:
    for line in open(name, "rb").read().split(b"\r\n"):
        if line[:1].isdigit(): print(line.hex())' "$@" | LC_ALL=C sort
}
db_hex() { sql "$1" "SELECT encode(line, 'hex') FROM calls" | LC_ALL=C sort; }
wait_for() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}
more_calls() { [ "$(file_calls "$1" | wc -l)" -gt "$2" ]; }
same_calls() { cmp -s <(file_hex "${@:2}") <(db_hex "$1"); }
summary() { "$CLI" analyze --format json --table summary,extensions,days "$@" 2>/dev/null; }
# Ten call lines of June 2019; $1 goes into the extension.
ten_lines() {
  for i in 0 1 2 3 4 5 6 7 8 9; do
    printf '1%d-06-2019 08:07:54   00:13:12   7%s( 165)     216     1308                 \r\n' "$i" "$1$i"
  done
}

# 1. A NUL byte in a dialed number, and a line of 4000 bytes (longer than an index entry):
# all ten lines of each file are stored, exactly, and the analysis of the server's calls is that
# of an SQLite file of the same lines.
ten_lines 0 | python3 -c '
import sys
lines = sys.stdin.buffer.read().split(b"\r\n")
lines[4] = lines[4].replace(b"1308 ", b"13\x008")
lines[7] = lines[7].rstrip() + b"9" * 4000
sys.stdout.buffer.write(b"\r\n".join(lines))' >odd.txt
CI=$(new_db odd)
"$CLI" db import --db "$CI" odd.txt >out.txt 2>err.txt || fail "import with a NUL byte and a long line: exit $?: $(cat err.txt)"
grep -q 'прочитано строк звонков 10, занесено новых звонков 10 ' out.txt || fail "odd lines: $(cat out.txt)"
same_calls "$CI" odd.txt || fail "the lines were not stored exactly"
[ "$(sql "$CI" "SELECT dialed FROM calls WHERE hardware = '704'")" = "13�8" ] ||
  fail "the NUL byte in the dialed column: $(sql "$CI" "SELECT dialed FROM calls WHERE hardware = '704'")"
"$CLI" db import --db odd.sqlite odd.txt >/dev/null 2>&1 || fail "import into SQLite"
[ "$(sqlite3 odd.sqlite "SELECT dialed FROM calls WHERE hardware = '704'")" = "13�8" ] ||
  fail "SQLite holds another dialed text than PostgreSQL"
cmp -s <(summary --db "$CI") <(summary --db odd.sqlite) || fail "the analyses of the two backends differ"

# 2. Lines the server refuses (constraints of the administrator's): one by its fields, stored
# without them; one by its bytes, set aside. The other eight are stored; the import says which
# and exits 10; an import again finds nothing new.
ten_lines 1 >refused.txt
CI=$(new_db refusing)
: >empty.txt
"$CLI" db import --db "$CI" empty.txt >/dev/null 2>&1 || fail "the schema was not made"
sql "$CI" "ALTER TABLE calls ADD CONSTRAINT no_712 CHECK (hardware <> '712');
           ALTER TABLE calls ADD CONSTRAINT no_715 CHECK (position('\\x373135'::bytea in line) = 0)" >/dev/null ||
  fail "constraints"
"$CLI" db import --db "$CI" refused.txt >out.txt 2>err.txt
code=$?
[ $code -eq 10 ] || fail "a line set aside was not a failure: exit $code"
grep -q 'занесено новых звонков 9, из них без полей 1, отложено строк, не принятых базой, 1' out.txt ||
  fail "refused lines: $(cat out.txt err.txt)"
grep -q 'с байта 156 занесена в базу без полей' err.txt || fail "the line stored without fields was not named: $(cat err.txt)"
grep -q 'с байта 390 не принята базой данных и отложена' err.txt || fail "the line set aside was not named: $(cat err.txt)"
[ "$(sql "$CI" "SELECT count(*) FROM calls WHERE hardware IS NULL AND parse_error LIKE 'база данных не приняла поля%'")" = 1 ] ||
  fail "the row without fields"
[ "$(sql "$CI" "SELECT \"offset\", encode(line, 'escape') LIKE '%715(%' FROM set_aside_lines")" = "390|t" ] ||
  fail "set_aside_lines: $(sql "$CI" "SELECT * FROM set_aside_lines")"
"$CLI" db status --db "$CI" --data refused.txt >status.txt 2>&1 || fail "db status: $(cat status.txt)"
grep -q 'отложенных (таблица set_aside_lines): 1' status.txt || fail "db status: $(cat status.txt)"
"$CLI" db import --db "$CI" refused.txt >out.txt 2>err.txt || fail "import again: exit $?: $(cat err.txt)"
grep -q 'прочитано строк звонков 0, занесено новых звонков 0 ' out.txt || fail "import again: $(cat out.txt)"

# 3. A running read whose server refuses some lines: every other call is stored while it reads,
# and every refused one is set aside; the read never waits.
CI=$(new_db collecting)
"$CLI" db import --db "$CI" empty.txt >/dev/null 2>&1 || fail "the schema was not made"
sql "$CI" "ALTER TABLE calls ADD CONSTRAINT no_day_2x CHECK (get_byte(line, 0) <> 50)" >/dev/null || fail "constraint"
start_sim --model 4 --records 60 --seed 41 --calls-per-minute 120
"$CLI" read --port "$WORK/pbx" --data "$WORK/collected.txt" --no-titles --continuous --db "$CI" >/dev/null 2>col.txt &
reader=$!
stored_or_aside() {
  [ "$(file_calls collected.txt | wc -l)" -ge 60 ] &&
    [ "$(($(sql "$CI" "SELECT count(*) FROM calls") + $(sql "$CI" "SELECT count(*) FROM set_aside_lines")))" -eq "$(file_calls collected.txt | wc -l)" ]
}
wait_for 60 stored_or_aside ||
  fail "calls are missing: $(file_calls collected.txt | wc -l) in the file, $(sql "$CI" "SELECT count(*) FROM calls") stored, $(sql "$CI" "SELECT count(*) FROM set_aside_lines") set aside: $(tail -3 col.txt)"
kill -TERM $reader
wait $reader || fail "the read ended with $?"
reader=
[ "$(sql "$CI" "SELECT count(*) FROM calls WHERE get_byte(line, 0) = 50")" = 0 ] || fail "a refused line in calls"
[ "$(sql "$CI" "SELECT count(*) FROM set_aside_lines WHERE get_byte(line, 0) <> 50")" = 0 ] || fail "a good line set aside"
aside=$(sql "$CI" "SELECT count(*) FROM set_aside_lines")
[ "$aside" -gt 0 ] || fail "no line of the 2x-th day was read"
[ "$(grep -c 'ALARM raised database: .*отложена' col.txt)" -eq "$aside" ] ||
  fail "not every line set aside was an alarm: $(cat col.txt)"
echo "collecting: $(sql "$CI" "SELECT count(*) FROM calls") stored, $aside set aside"

# 4. The data file rotated while the server is down: once it is back, every call of the former
# file and of the new one is in the database.
CI=$(new_db rotated)
start_sim --model 4 --records 5 --seed 42 --calls-per-minute 600
mkdir data
"$CLI" read --port "$WORK/pbx" --data "$WORK/data/calls.txt" --no-titles --continuous --db "$CI" >/dev/null 2>rot.txt &
reader=$!
first_stored() { [ "$(sql "$CI" "SELECT count(*) FROM calls" 2>/dev/null || echo 0)" -ge 4 ]; }
wait_for 30 first_stored || fail "the first calls were not stored: $(cat rot.txt)"
bash "$server" halt "$PG" || fail "the server did not stop"
down=$(file_calls data/calls.txt | wc -l)
wait_for 60 more_calls data/calls.txt "$down" || fail "no call was saved while the server was down"
mv data/calls.txt data/calls.txt.1
wait_for 60 more_calls data/calls.txt 0 || fail "no new data file was begun"
bash "$server" resume "$PG" || fail "the server did not start again"
wait_for 90 same_calls "$CI" data/calls.txt.1 data/calls.txt ||
  fail "calls of the rotated file are missing: $(file_calls data/calls.txt.1 data/calls.txt | wc -l) in the files, $(sql "$CI" "SELECT count(*) FROM calls") stored: $(cat rot.txt)"
kill -TERM $reader
wait $reader || fail "the read ended with $?"
reader=
same_calls "$CI" data/calls.txt.1 data/calls.txt || fail "calls missing after the stop"
echo "rotation: $(file_calls data/calls.txt.1 | wc -l) calls in the former file, $(file_calls data/calls.txt | wc -l) in the new, all stored"

# 5. Passwords never reach a message: connection strings libpq refuses, a server that refuses,
# "KordelDb.cfg" lines with keys in other cases or unknown, a file others may read.
while read -r value; do
  "$CLI" db status --db "$value" >out.txt 2>&1
  grep -q 'Secret99\|cret9' out.txt && fail "a password in a message: $(cat out.txt)"
  [ -s out.txt ] || fail "nothing said of \"$value\""
done <<'EOF'
postgresql://kordel:Secret99@[::1/kordel
postgresql://kordel:Secret99%ZZ@localhost/kordel
postgresql://kordel:Sec@ret99@localhost/kordel
postgresql://kordel@localhost/kordel?password=Secret99&bogus
host=/nonexistent password=Secret99 user=kordel
host='/nonexistent password=Secret99
EOF
mkdir cfg
for line in "db=$SERVER dbname=odd password=Secret99" " DB = $SERVER dbname=odd password=Secret99"; do
  printf '%s\r\nDATABASE=%s password=Secret99\r\nSecret99\r\n' "$line" "$SERVER" >cfg/KordelDb.cfg
  chmod 644 cfg/KordelDb.cfg
  (cd cfg && "$CLI" db status) >out.txt 2>&1 || fail "\"$line\" was not taken: $(cat out.txt)"
  grep -q 'Secret99' out.txt && fail "a password in a message: $(cat out.txt)"
  grep -q 'База данных: PostgreSQL' out.txt || fail "\"$line\" did not choose the server: $(cat out.txt)"
  grep -q 'Строка 2 .* с ключом DATABASE пропущена' out.txt || fail "the unknown key was not named: $(cat out.txt)"
  grep -q 'Строка 3 .* без знака "=" пропущена' out.txt || fail "the line without a key was not named: $(cat out.txt)"
  grep -q 'доступен другим пользователям' out.txt || fail "the readable password was not said: $(cat out.txt)"
  chmod 600 cfg/KordelDb.cfg
  (cd cfg && "$CLI" db status) >out.txt 2>&1
  grep -q 'доступен другим пользователям' out.txt && fail "a file only its owner reads was warned of"
done
exit 0
