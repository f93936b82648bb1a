#!/usr/bin/env bash
# What a hostile RFC 2217 server costs kordel-cli: bench/hostile_telnet.py on 127.0.0.1 agrees
# to COM port control and then floods the connection with Telnet commands (IAC DO of an option
# the client refuses, or IAC NOP) and never reads. Against each flood:
#   status      runs until it gives up by itself (at most LIMIT s): how long the handshake took;
#   read        `read --continuous`, sent SIGTERM after STOP_AFTER s: how long it took to end.
# Printed per run: peak resident size (/usr/bin/time -v), time, CPU share, time from SIGTERM to
# the end, and what the program said. A run whose resident size passes 3 GB is killed.
#
# Usage: bash bench/hostile_net.sh [STOP_AFTER] [LIMIT]   (defaults 12 s, 120 s)
#   KORDEL_CLI: the program (default build-bench/..., else build/..., else build-asan/...)
set -u
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
pick() { for b in build-bench build build-asan; do [ -x "$top/$b/$1" ] && { echo "$top/$b/$1"; return; }; done; }
CLI=${KORDEL_CLI:-$(pick src/app/kordel-cli)}
[ -x "$CLI" ] || { echo "build kordel-cli first" >&2; exit 1; }
STOP_AFTER=${1:-12}
LIMIT=${2:-120}
WORK=$(mktemp -d)
SERVER=
trap '[ -n "$SERVER" ] && kill $SERVER 2>/dev/null; rm -rf "$WORK"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export KORDEL_DB=off

now() { echo "$EPOCHREALTIME"; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
reached() { awk -v a="$1" -v b="$(now)" -v s="$2" 'BEGIN { exit !(b - a >= s) }'; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null; }

# run MODE COMMAND STOP_AFTER(empty: none) ARGS...
run() {
  local mode=$1 command=$2 stop=$3
  shift 3
  rm -f "$WORK/port" "$WORK/calls.txt"
  python3 "$here/hostile_telnet.py" "$mode" "$WORK/port" &
  SERVER=$!
  for _ in $(seq 100); do [ -s "$WORK/port" ] && break; sleep 0.05; done
  local port start timer pid killed="" termed="" r
  port=$(cat "$WORK/port")
  start=$(now)
  /usr/bin/time -v -o "$WORK/time.txt" "$CLI" "$command" --port "rfc2217://127.0.0.1:$port" "$@" \
    >"$WORK/out.txt" 2>"$WORK/err.txt" &
  timer=$!
  sleep 0.2
  pid=$(pgrep -P $timer | head -1)
  while kill -0 $timer 2>/dev/null; do
    r=$(rss_kb "$pid")
    if [ -n "$r" ] && [ "$r" -gt 3000000 ]; then kill -KILL "$pid"; killed=" (killed at 3 GB)"; fi
    if [ -n "$stop" ] && [ -z "$termed" ] && reached "$start" "$stop"; then
      kill -TERM "$pid" 2>/dev/null
      termed=$(now)
    fi
    if [ -n "$termed" ] && reached "$termed" 60; then
      kill -KILL "$pid"; killed=" (killed 60 s after SIGTERM)"
    fi
    if [ -z "$stop" ] && reached "$start" "$LIMIT"; then
      kill -KILL "$pid"; killed=" (killed after $LIMIT s)"
    fi
    sleep 0.1
  done
  wait $timer 2>/dev/null
  local ran after="-" peak cpu said
  ran=$(since "$start")
  [ -n "$termed" ] && after=$(since "$termed")
  peak=$(awk -F': ' '/Maximum resident set size/ { printf "%.0f", $2 / 1024 }' "$WORK/time.txt")
  cpu=$(awk -F': ' '/Percent of CPU/ { print $2 }' "$WORK/time.txt")
  said=$(tr '\n' ' ' <"$WORK/err.txt" | cut -c1-150)
  printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$mode" "$command" "$peak" "$ran$killed" "$cpu" \
    "$after" "$said"
  kill $SERVER 2>/dev/null
  wait $SERVER 2>/dev/null
  SERVER=
}

echo "| flood | command | peak RSS (MB) | ran (s) | CPU | end after SIGTERM (s) | said |"
echo "|---|---|---|---|---|---|---|"
for mode in do-flood nop-flood; do
  run $mode status ""
  run $mode read "$STOP_AFTER" --continuous --no-titles --data "$WORK/calls.txt"
done
