#!/usr/bin/env bash
# The alarm command never holds the program back: `read --continuous` and `collect` with an
# alarm command that does not end exit promptly on SIGTERM (the command and what it started are
# ended then), and a command that runs past --alarm-timeout is ended while the read goes on.
# The alarm is the buffer filling up (18 records of 20), raised at the first identification.
# Arguments: the kordel-cli and pbxsim programs.
set -u
CLI=$1
SIM=$2
source "$(dirname "$0")/lib/sim.bash"
cd "$WORK" || exit 1
export KORDEL_COM1="$WORK/pbx"
export KORDEL_DB=off

# The alarm command: a shell that writes its own and its child's process ids, then waits for a
# child that would sleep for five minutes.
cat >alarm.sh <<'ALARM'
#!/bin/sh
sleep 300 &
echo "$$ $!" >>"$(dirname "$0")/alarm_pids.txt"
wait
ALARM
chmod +x alarm.sh

wait_for() {  # pattern in file $2, within 30 s
  for _ in $(seq 300); do grep -q "$1" "$2" 2>/dev/null && return 0; sleep 0.1; done
  fail "no \"$1\" in $2: $(cat "$2")"
}
# The alarm command's processes still running, from alarm_pids.txt (an ended process left for
# its new parent to collect counts as ended).
alive() {
  local n=0 state
  for p in $(cat alarm_pids.txt 2>/dev/null); do
    state=$(awk '{ print $3 }' "/proc/$p/stat" 2>/dev/null)
    [ -n "$state" ] && [ "$state" != Z ] && n=$((n + 1))
  done
  echo $n
}
# Sends SIGTERM to $1 and waits at most 10 s for it to end; prints how long it took.
stop_within_10s() {
  local pid=$1 start=$EPOCHREALTIME
  kill -TERM "$pid"
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null
    for p in $(cat alarm_pids.txt 2>/dev/null); do kill -KILL "$p" 2>/dev/null; done
    fail "$2 still running 10 s after SIGTERM (the alarm command holds it)"
  fi
  wait "$pid"
  STOP_RC=$?
  STOP_TOOK=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
}

for command in read collect; do
  rm -f alarm_pids.txt calls.txt err.txt
  start_sim --model 4 --capacity 20 --records 18 --seed 41 --calls-per-minute 30
  if [ $command = read ]; then
    "$CLI" read --port COM1 --data calls.txt --no-titles --continuous \
      --alarm-command "$WORK/alarm.sh" >/dev/null 2>err.txt &
  else
    "$CLI" collect --port COM1 --data calls.txt --no-titles \
      --alarm-command "$WORK/alarm.sh" 2>err.txt &
  fi
  pid=$!
  wait_for 'ALARM raised buffer-filling' err.txt
  for _ in $(seq 100); do [ -s alarm_pids.txt ] && break; sleep 0.1; done
  [ "$(alive)" -eq 2 ] || fail "$command: the alarm command is not running: $(cat alarm_pids.txt)"
  stop_within_10s $pid "$command"
  [ "$STOP_RC" -eq 0 ] || fail "$command ended with $STOP_RC: $(cat err.txt)"
  [ "$(alive)" -eq 0 ] || fail "$command: the alarm command outlived the program"
  echo "   $command: ended ${STOP_TOOK} s after SIGTERM with an alarm command running"
done

# A command that runs past --alarm-timeout is ended, and said so; the read goes on.
rm -f alarm_pids.txt calls.txt err.txt
start_sim --model 4 --capacity 20 --records 18 --seed 42 --calls-per-minute 30
"$CLI" read --port COM1 --data calls.txt --no-titles --continuous --alarm-timeout 2 \
  --alarm-command "$WORK/alarm.sh" >/dev/null 2>err.txt &
pid=$!
wait_for 'ALARM raised buffer-filling' err.txt
started=$EPOCHREALTIME
wait_for 'Команда оповещения' err.txt
took=$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
awk -v t="$took" 'BEGIN { exit !(t >= 1.5 && t <= 6) }' || fail "the command was ended after $took s"
for _ in $(seq 40); do [ "$(alive)" -eq 0 ] && break; sleep 0.1; done
[ "$(alive)" -eq 0 ] || fail "the alarm command runs on past its time limit"
kill -0 $pid 2>/dev/null || fail "the read ended with the alarm command: $(cat err.txt)"
stop_within_10s $pid read
[ "$STOP_RC" -eq 0 ] || fail "read ended with $STOP_RC: $(cat err.txt)"
grep 'Команда оповещения' err.txt | sed 's/^/   /'
echo "PASS: alarm commands never hold a stop back"
