#!/usr/bin/env bash
# Two collection services, two PBXs, one data file (a configuration mistake) on a small tmpfs
# that a third process keeps filling and emptying: each service names the other process once,
# every line of the file is a whole call line, and every call either PBX gave away is in the
# file exactly once (a line that did not fit stays in its PBX and is taken later).
# Arguments: the kordel-cli and pbxsim programs.
set -u
CLI=$1
SIM=$2
source "$(dirname "$0")/lib/sim.bash"
cd "$WORK" || exit 1
export KORDEL_DB=off
SIMS=()
READERS=()
FILLER=
finish() {
  [ -n "$FILLER" ] && kill "$FILLER" 2>/dev/null
  for p in "${READERS[@]}" "${SIMS[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  umount "$WORK/disk" 2>/dev/null
  cleanup
}
trap finish EXIT

# The start time and hardware number of each taken record, and of each line of the file.
taken_keys() {
  cat "$@" | awk 'function hex(s,  i, n) { n = 0; for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789ABCDEF", substr(s, i, 1)) - 1; return n }
       $1 != "0F" || $2 != "FF" {
         t = (hex($3) + 256 * hex($4)) * 6 % 86400
         printf "%02d:%02d:%02d %d\n", int(t / 3600), int(t / 60) % 60, t % 60, hex($7) + 256 * hex($8)
       }' | LC_ALL=C sort
}
file_keys() {
  LC_ALL=C awk '{ s = substr($0, 34); sub(/\(.*/, "", s); print substr($0, 12, 8), s + 0 }' "$1" |
    LC_ALL=C sort
}

mkdir disk
if ! mount -t tmpfs -o size=96k tmpfs disk 2>/dev/null; then
  echo "note: mounting a tmpfs is not permitted here; the two-writers case was left out"
  exit 0
fi
for n in 1 2; do
  "$SIM" --link "$WORK/pbx$n" --taken "$WORK/taken$n.txt" --model 4 --records 200 \
    --capacity 400 --seed $((50 + n)) --clock "2024-03-0$n 10:00:00" --line-speed \
    >/dev/null 2>&1 &
  SIMS+=($!)
done
for _ in $(seq 100); do [ -e pbx1 ] && [ -e pbx2 ] && break; sleep 0.05; done
for n in 1 2; do
  "$CLI" collect --port "$WORK/pbx$n" --data "$WORK/disk/calls.txt" --no-titles \
    --max-retry 1 2>"log$n.txt" &
  READERS+=($!)
done

# The filler: takes what the disk has left, holds it a moment, gives it back.
(
  while :; do
    dd if=/dev/zero of="$WORK/disk/filler" bs=1k 2>/dev/null
    sleep 0.$((RANDOM % 3 + 1))
    rm -f "$WORK/disk/filler"
    sleep 0.$((RANDOM % 2 + 1))
  done
) &
FILLER=$!

# Until both PBXs have given away every record (the lines that did not fit come again).
for _ in $(seq 900); do
  [ "$(wc -l <taken1.txt)" -ge 200 ] && [ "$(wc -l <taken2.txt)" -ge 200 ] && break
  sleep 0.1
done
kill "$FILLER"
wait "$FILLER" 2>/dev/null
FILLER=
rm -f disk/filler
sleep 1
for p in "${READERS[@]}"; do kill -TERM "$p"; done
for p in "${READERS[@]}"; do wait "$p" || fail "a collection ended with $?: $(cat log1.txt log2.txt)"; done
READERS=()

# Each names the other, once.
for n in 1 2; do
  other=$(( n == 1 ? 2 : 1 ))
  count=$(grep -c 'пополняет и другой процесс' "log$n.txt")
  [ "$count" -eq 1 ] || fail "collection $n named another writer $count times: $(cat "log$n.txt")"
  grep -q "пополняет и другой процесс (PID [0-9]*, kordel-cli)" "log$n.txt" ||
    fail "collection $n did not name the other: $(grep 'другой' "log$n.txt")"
done
grep -q 'Не удалось записать строку' log1.txt log2.txt || fail "the disk never filled up"

# Every call once, every line whole.
taken_keys taken1.txt taken2.txt >want.txt
file_keys disk/calls.txt >got.txt
calls=$(wc -l <want.txt)  # the empty-slot records among the 400 are refused, not calls
[ "$calls" -ge 380 ] || fail "only $calls calls taken"
cmp -s want.txt got.txt || fail "the file is not the calls taken: $(diff want.txt got.txt | head -6)"
bad=$(LC_ALL=C grep -avc '^[0-9][0-9][-*][0-9][0-9][-*][0-9]\{4\} .*'$'\r''$' disk/calls.txt)
[ "$bad" -eq 0 ] || fail "$bad lines that are not whole call lines"
echo "PASS: two writers of one data file on a full disk: $calls calls, each once"
