#!/usr/bin/env bash
# The command lines of kordel-cli and pbxsim: help exits 0, a wrong command line exits 2 with
# the reason on stderr and does nothing else (no port opened, no file written).
#   cli_usage.sh KORDEL_CLI PBXSIM
set -u
cli="$1"
sim="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
fail=0
# Whatever a command line opens by mistake, it is no device of this machine's.
for n in 1 2 3 4 5 6 7 8; do export "KORDEL_COM$n=$work/no-such-device"; done

# expect STATUS STDERR-PART PROGRAM ARGS...
expect() {
  local want="$1" part="$2"; shift 2
  local err rc
  err="$("$@" 2>&1 >/dev/null)"; rc=$?
  if [ "$rc" -ne "$want" ]; then
    echo "FAILED: $* gave exit $rc, not $want: $err"; fail=1
  elif [ -n "$part" ] && [[ "$err" != *"$part"* ]]; then
    echo "FAILED: $*: stderr lacks \"$part\": $err"; fail=1
  else
    echo "ok: $*"
  fi
}

expect 0 "" "$cli" --help
expect 0 "" "$cli" read --help
expect 0 "" "$cli" report -h
expect 2 "Usage: kordel-cli COMMAND" "$cli"
expect 2 "unknown command: fetch" "$cli" fetch
expect 2 "not expected: --colour" "$cli" status --colour
expect 2 "--titles excludes --no-titles" "$cli" read --titles --no-titles --data d.txt
expect 2 "--port: 1 required TEXT missing" "$cli" read --port
expect 2 "--interval: \"0\" is not a whole number from 1 to 300" "$cli" monitor --interval 0
expect 2 "--interval: \"301\"" "$cli" monitor --interval=301
expect 2 "--count: \"0\"" "$cli" monitor --count 0
expect 2 "DATAFILE is required" "$cli" report
expect 2 "\"size\" is not one of hw, prg, out, in, total" "$cli" report x.txt --sort-lines size
expect 2 "not expected: y.txt" "$cli" report x.txt y.txt
expect 0 "" "$sim" --help
expect 2 "--key: \"0x100\"" "$sim" --key 0x100
expect 2 "--drop-reply: \"1.5\" is not a number from 0 to 1" "$sim" --drop-reply 1.5
expect 2 "--counters: At least 2 required but received 1" "$sim" --counters 5
expect 2 "--in-fault: drop takes no value" "$sim" --in-fault drop:0x03:1:0x40
expect 2 "--in-insert: value \"0x100\" is not a whole number from 0 to 255" "$sim" --in-insert 1:0x100

# Nothing was created by the refused command lines.
left="$(ls -A)"
[ -z "$left" ] || { echo "FAILED: files left behind: $left"; fail=1; }

# No "Kordel.cfg": the command says so and names the way out; it writes no settings file of its
# own, keeps "KordelOut.cfg" as it is, and opens no port (the window makes the file on its
# first run, a command never does).
mkdir first && cd first || exit 1
printf 'TARIF_FNAME=calls.txt\r\nREALTIME_FNAME=\r\nAUTO=AUTOSTART_1' >KordelOut.cfg
cp KordelOut.cfg ../KordelOut.before
for command in status read collect "monitor --count 1"; do
  # shellcheck disable=SC2086
  expect 2 "Нет файла настроек Kordel.cfg в папке" timeout 10 "$cli" $command
done
[ ! -e Kordel.cfg ] || { echo "FAILED: a command wrote Kordel.cfg"; fail=1; }
cmp -s KordelOut.cfg ../KordelOut.before || { echo "FAILED: KordelOut.cfg changed or went"; fail=1; }
rm KordelOut.cfg
expect 2 "--port /dev/ttyUSB0" "$cli" status
left="$(ls -A)"
[ -z "$left" ] || { echo "FAILED: files left behind in an empty folder: $left"; fail=1; }
cd .. && rm -rf first KordelOut.before

# The port of "Kordel.cfg" is said before it is opened, with what it stands for.
mkdir named && cd named || exit 1
{ printf '\003\001'; head -c 28 /dev/zero; } >Kordel.cfg
err="$(KORDEL_COM3="$work/no-such-device" timeout 10 "$cli" status 2>&1 >/dev/null)"
grep -qxF "Порт из Kordel.cfg: COM3 ($work/no-such-device)." <<<"$err" ||
  { echo "FAILED: the port of Kordel.cfg is not said: $err"; fail=1; }
err="$(timeout 10 "$cli" status --port "$work/no-such-device" 2>&1 >/dev/null)"
grep -q "Порт из Kordel.cfg" <<<"$err" && { echo "FAILED: a port named by --port is said to come from Kordel.cfg"; fail=1; }
cd .. && rm -rf named

# pbxsim goes by the name it is started under (kordel-pbxsim installed), and holds no more
# records than its buffer: without --capacity the buffer is as large as the records at start,
# and a --capacity they overfill is refused.
ln -s "$sim" "$work/kordel-pbxsim"
"$work/kordel-pbxsim" --help | grep -q '^Usage: kordel-pbxsim ' ||
  { echo "FAILED: kordel-pbxsim --help does not name kordel-pbxsim"; fail=1; }
rm "$work/kordel-pbxsim"
expect 2 "300 records at start do not fit a buffer of 100 records" timeout 10 "$sim" --records 300 --capacity 100
coproc PBX { exec "$sim" --records 300; }
if read -r -t 10 device <&"${PBX[0]}"; then
  out="$(timeout 20 "$cli" status --port "$device" 2>&1)"
  grep -qx "Емкость буфера : 300" <<<"$out" && grep -qx "В буфере : 300" <<<"$out" ||
    { echo "FAILED: pbxsim --records 300: $out"; fail=1; }
else
  echo "FAILED: pbxsim --records 300 did not start"; fail=1
fi
kill "$PBX_PID" 2>/dev/null; wait "$PBX_PID" 2>/dev/null

# The help texts fit 100 columns.
for args in "--help" "read --help" "monitor --help" "report --help"; do
  # shellcheck disable=SC2086
  wide="$("$cli" $args | awk 'length > 100')"
  [ -z "$wide" ] || { echo "FAILED: kordel-cli $args has lines wider than 100: $wide"; fail=1; }
done
wide="$("$sim" --help | awk 'length > 100')"
[ -z "$wide" ] || { echo "FAILED: pbxsim --help has lines wider than 100: $wide"; fail=1; }

exit $fail
