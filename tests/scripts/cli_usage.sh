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
expect 2 "Использование: kordel-cli КОМАНДА" "$cli"
expect 2 "неизвестная команда: fetch" "$cli" fetch
expect 2 "лишний аргумент: --colour" "$cli" status --colour
expect 2 "--titles и --no-titles не указываются вместе" "$cli" read --titles --no-titles --data d.txt
expect 2 "--port: не указано значение ПОРТ" "$cli" read --port
expect 2 "--interval: нужно целое число от 1 до 300, а не \"0\"" "$cli" monitor --interval 0
expect 2 "--interval: нужно целое число от 1 до 300, а не \"301\"" "$cli" monitor --interval=301
expect 2 "--count: нужно целое число от 1 до" "$cli" monitor --count 0
expect 2 "не указан обязательный аргумент ФАЙЛ" "$cli" report
expect 2 "нужно одно из значений hw, prg, out, in, total, а не \"size\"" "$cli" report x.txt --sort-lines size
expect 2 "лишний аргумент: y.txt" "$cli" report x.txt y.txt
expect 0 "" "$sim" --help
expect 2 "--key: нужно целое число от 0 до 255, а не \"0x100\"" "$sim" --key 0x100
expect 2 "--drop-reply: нужно число от 0 до 1" "$sim" --drop-reply 1.5
expect 2 "--counters: нужно значений не меньше 2, указано 1" "$sim" --counters 5
expect 2 "--in-fault: drop не принимает БАЙТА" "$sim" --in-fault drop:0x03:1:0x40
expect 2 "--in-insert: БАЙТ: нужно целое число от 0 до 255, а не \"0x100\"" "$sim" --in-insert 1:0x100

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
"$work/kordel-pbxsim" --help | grep -q '^Использование: kordel-pbxsim ' ||
  { echo "FAILED: kordel-pbxsim --help does not name kordel-pbxsim"; fail=1; }
rm "$work/kordel-pbxsim"
expect 2 "записей при запуске 300, а буфер вмещает 100" timeout 10 "$sim" --records 300 --capacity 100
coproc PBX { exec "$sim" --records 300; }
if read -r -t 10 device <&"${PBX[0]}"; then
  out="$(timeout 20 "$cli" status --port "$device" 2>&1)"
  grep -qx "Емкость буфера : 300" <<<"$out" && grep -qx "В буфере : 300" <<<"$out" ||
    { echo "FAILED: pbxsim --records 300: $out"; fail=1; }
else
  echo "FAILED: pbxsim --records 300 did not start"; fail=1
fi
kill "$PBX_PID" 2>/dev/null; wait "$PBX_PID" 2>/dev/null

# The help texts fit 100 columns (characters: the help is Russian, two bytes a letter in UTF-8).
too_wide() {  # the lines of stdin wider than 100 characters
  local line
  while IFS= read -r line; do
    [ "${#line}" -le 100 ] || printf '%s\n' "$line"
  done
}
export LC_ALL=C.UTF-8
for args in "--help" "read --help" "monitor --help" "report --help" "analyze --help" "db status --help"; do
  # shellcheck disable=SC2086
  wide="$("$cli" $args | too_wide)"
  [ -z "$wide" ] || { echo "FAILED: kordel-cli $args has lines wider than 100: $wide"; fail=1; }
done
wide="$("$sim" --help | too_wide)"
[ -z "$wide" ] || { echo "FAILED: pbxsim --help has lines wider than 100: $wide"; fail=1; }

# One language: the help of the program and of every command it lists (db's own commands
# included), and of pbxsim, holds no word of CLI11's English, and no English word at all but the
# values the program takes and the names of files, variables and formats; a wrong command line
# of each command is refused in Russian with exit 2, naming that command's help.
cli11_words='Usage|OPTIONS|Options|Positionals|REQUIRED|SUBCOMMAND|Subcommands|TEXT|Excludes|Needs|Print this|Display|expected|required|argument|convert|excludes|requires|At least|At Most|missing|allowed|subcommand|Run with|Expected|following'
# Words the program takes as values or names (choices, keywords, formats, systems).
values='Kordel|SQLite|PostgreSQL|Ctrl|status|read|monitor|report|collect|analyze|db|import|text|json|csv|xlsx|pdf|off|raised|cleared|any|persist|drop|replace|insert|live|groups|payload|wire|none|flip|wrong|delay|hex|host|dbname|postgresql|socket|summary|extensions|departments|top_departments|directions|trunks|longest|costliest|numbers|hours|days|trunk_load|extension|department|top-department|all|in|out|prg|hw|total|trunk|pbxsim|kordel-cli|kordel-pbxsim'
english_in() {  # the English words of stdin that are neither option names nor known values
  sed -E 's/(^|[ (,[])--?[[:alnum:]-]+/\1/g; s/\{[^}]*\}//g; s/[[:alnum:]_.-]*[._=/:@][[:alnum:]_.:/=@-]*//g; s/[[:alnum:]]*[0-9][[:alnum:]]*//g' |
    grep -oE '[A-Za-z][A-Za-z-]*[a-z][A-Za-z-]*' | grep -vxE "$values" | sort -u | tr '\n' ' '
}
commands="$("$cli" --help | sed -n '/^Команды:/,/^$/s/^  \([a-z]\+\) .*/\1/p')"
[ "$(echo $commands)" = "status read monitor report collect analyze db" ] ||
  { echo "FAILED: kordel-cli --help lists the commands \"$(echo $commands)\""; fail=1; }
for command in "" $commands "db import" "db status" pbxsim; do
  if [ "$command" = pbxsim ]; then help="$("$sim" --help)"; else
    # shellcheck disable=SC2086
    help="$("$cli" $command --help)"
  fi
  cli11="$(grep -owE "$cli11_words" <<<"$help" | sort -u | tr '\n' ' ')"
  english="$(english_in <<<"$help")"
  if [ -n "$cli11$english" ]; then
    echo "FAILED: the help of \"${command:-kordel-cli}\" holds English: $cli11$english"; fail=1
  else
    echo "ok: the help of \"${command:-kordel-cli}\" is Russian"
  fi
  grep -q '^Использование: ' <<<"$help" || { echo "FAILED: \"$command\" --help has no usage line"; fail=1; }
  [ "$command" = pbxsim ] && continue
  # An option no command has, and the first option of the command that takes a value given none.
  valued="$(sed -nE 's/^  (--[[:alnum:]-]+) [^ :]+( .*)?$/\1/p' <<<"$help" | head -n 1)"
  for args in "--no-such-option" "$valued"; do
    [ -n "$args" ] || continue
    # shellcheck disable=SC2086
    err="$("$cli" $command $args 2>&1 >/dev/null)"; rc=$?
    if [ "$rc" -ne 2 ]; then
      echo "FAILED: kordel-cli $command $args exited $rc, not 2: $err"; fail=1
    elif grep -qwE "$cli11_words" <<<"$err" || ! grep -qxF "Справка: kordel-cli${command:+ $command} --help" <<<"$err"; then
      echo "FAILED: kordel-cli $command $args is not refused in Russian: $err"; fail=1
    else
      echo "ok: kordel-cli $command $args: $(head -n 1 <<<"$err")"
    fi
  done
done
for args in "db" "db import" "db status --no-such-option"; do
  # shellcheck disable=SC2086
  err="$("$cli" $args 2>&1 >/dev/null)"; rc=$?
  [ "$rc" -eq 2 ] && ! grep -qwE "$cli11_words" <<<"$err" && grep -q '^kordel-cli: не' <<<"$err" ||
    { echo "FAILED: kordel-cli $args: exit $rc: $err"; fail=1; }
done

exit $fail
