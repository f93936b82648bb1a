#!/usr/bin/env bash
# A port that kordel-cli cannot open: "Ошибка при открытии СОМ-порта." and exit 3 as always,
# and then why, in words that say what to do: no such device, in use by another program, not
# permitted to this user (the dialout group), not a serial port.
# Arguments: the kordel-cli and pbxsim programs.
set -u
CLI=$1
SIM=$2
source "$(dirname "$0")/lib/sim.bash"
cd "$WORK" || exit 1

# expect_open_error WHAT TEXT COMMAND...: exit 3, the message of old and TEXT on stderr.
expect_open_error() {
  local what=$1 text=$2 err=$WORK/err.txt
  shift 2
  "$@" >/dev/null 2>"$err"
  local rc=$?
  [ $rc -eq 3 ] || fail "$what: exit $rc, not 3: $(cat "$err")"
  grep -q 'Ошибка при открытии СОМ-порта\.' "$err" || fail "$what: no port message: $(cat "$err")"
  grep -qF -- "$text" "$err" || fail "$what: no \"$text\" in: $(cat "$err")"
}

# 1. No such device, named as a path and as COM2 through KORDEL_COM2.
expect_open_error "missing device" "Устройства $WORK/none нет" \
  "$CLI" status --port "$WORK/none"
expect_open_error "missing adapter" "Устройства /dev/ttyUSB97 нет" \
  env KORDEL_COM2=/dev/ttyUSB97 "$CLI" status --port COM2

# 2. In use: a continuous read holds the simulator's port.
start_sim --model 4 --records 3
pty=$(readlink -f "$WORK/pbx")
"$CLI" read --port "$pty" --data "$WORK/calls.txt" --no-titles --continuous >/dev/null 2>reader.txt &
reader=$!
for _ in $(seq 100); do [ -s calls.txt ] && break; sleep 0.05; done
[ -s calls.txt ] || fail "the continuous read did not start: $(cat reader.txt)"
expect_open_error "busy port" "занят другой программой" "$CLI" status --port "$pty"
expect_open_error "busy port, read" "занят другой программой" \
  "$CLI" read --port "$pty" --data "$WORK/other.txt"
kill -TERM "$reader"
wait "$reader"
"$CLI" status --port "$pty" >/dev/null 2>err.txt || fail "the port stayed busy: $(cat err.txt)"

# 3. Not a serial port.
echo text >plain.txt
expect_open_error "a file" "не последовательный порт" "$CLI" status --port "$WORK/plain.txt"

# 4. Not permitted: the pseudo-terminal belongs to root and the group tty, opened by nobody.
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  (cd / && expect_open_error "not permitted" "добавьте пользователя в группу dialout" \
     setpriv --reuid=65534 --regid=65534 --clear-groups "$CLI" status --port "$pty") ||
    exit 1
else
  echo "skipped: the port as another user (needs root and setpriv)"
fi
echo "ok"
