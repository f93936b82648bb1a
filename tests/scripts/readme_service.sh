#!/usr/bin/env bash
# The collection service and the monthly report as README.md sets them up. The README's two
# blocks marked for this script run in a scratch folder that stands for /var/lib/kordel (the
# serial device of its environment file is the simulator's; systemctl, journalctl and chown,
# which need systemd or the user kordel, are left out). Then the units' command lines run
# over the folder as those steps leave it: the collector's (kordel-collect@.service) against
# the simulator, whose clock stands in the middle of last month, until its calls are in; then
# the report's and the mail's (kordel-report@.service, kordel-report-mail@.service), with the
# report.env the README writes. The report holds the collected calls of last month, and the
# mail carries it.
# Arguments: the kordel-cli and pbxsim programs.
set -u
CLI=$(realpath "$1")
SIM=$2
source "$(dirname "$0")/lib/sim.bash"
source "$(dirname "$0")/lib/units.bash"
top=$(cd "$(dirname "$0")/../.." && pwd)
readme=$top/README.md
units=$top/packaging/systemd
root=$WORK/var/lib/kordel  # stands for /var/lib/kordel
unset KORDEL_DB KORDEL_SITE KORDEL_REPORT_MAIL KORDEL_REPORT_OPTIONS KORDEL_REPORT_SENDMAIL
cd "$WORK" || exit 1

# The ```sh block after the README line that holds MARKER, made to run here.
block() {
  awk -v marker="$1" 'index($0, marker) { found = 1; next }
                      found && /^```sh$/ { on = 1; next }
                      on && /^```$/ { exit }
                      on { print }' "$readme" |
    grep -Ev '^(systemctl|journalctl|chown) ' |
    sed -e "s#/var/lib/kordel#$root#g" -e "s#/dev/ttyUSB0#$WORK/pbx#g"
}
collect_steps=$(block 'readme_service.sh runs this block -->')
report_steps=$(block 'readme_service.sh runs this block after')
[ -n "$collect_steps" ] && [ -n "$report_steps" ] || fail "README.md has no marked blocks"
grep -q "$root/office" <<<"$collect_steps" || fail "the README's collection does not use /var/lib/kordel/office"

# 1. The README's steps for the collection service.
mkdir -p "$root"
(cd "$WORK" && bash -e -c "$collect_steps") >steps.out 2>&1 ||
  fail "the README's collection steps failed: $(cat steps.out)"
office=$root/office
[ -s "$office/Kordel.cfg" ] && [ -s "$office/KordelOut.cfg" ] && [ -s "$office/environment" ] ||
  fail "the README's steps left: $(ls -A "$office")"

# 2. The collector's command line in the folder, as systemd starts it.
month=$(date -d "$(date +%Y-%m-01) -1 month" +%Y-%m)
# Calls arrive while it runs, stamped by the PBX clock (the records in the buffer at start
# have dates of their own).
start_sim --model 4 --records 5 --seed 51 --clock "$month-15 12:00:00" --calls-per-minute 600
command_line=$(sed -n 's/^ExecStart=//p' "$units/kordel-collect@.service")
[ "$(sed -n 's/^WorkingDirectory=//p' "$units/kordel-collect@.service")" = "/var/lib/kordel/%i" ] &&
  [ "$(sed -n 's/^EnvironmentFile=//p' "$units/kordel-collect@.service")" = "-/var/lib/kordel/%i/environment" ] ||
  fail "the collector's unit looks elsewhere than /var/lib/kordel/%i"
(
  cd "$office" || exit 1
  env_file environment
  eval "set -- ${command_line//\$KORDEL_OPTIONS/$KORDEL_OPTIONS}"
  set -- "${@/#\/usr\/bin\/kordel-cli/$CLI}"
  exec "$@"
) 2>collect.err &
collector=$!
data_file=$(tr -d '\r' <"$office/KordelOut.cfg" | sed -n 's/^TARIF_FNAME=//p')
calls_in() { local n; n=$(grep -c '^[0-9]' "$1" 2>/dev/null); echo "${n:-0}"; }
for _ in $(seq 300); do
  [ "$(wc -l <"$WORK/taken.txt" 2>/dev/null || echo 0)" -ge 25 ] && break
  sleep 0.1
done
kill -TERM $collector
wait $collector || fail "the collector ended with $?: $(cat collect.err)"
# Every record taken that is a call is in the data file (an empty slot of the buffer is taken
# and not stored).
taken_calls=$(awk '$1 != "0F" || $2 != "FF"' "$WORK/taken.txt" | wc -l)
collected=$(calls_in "$data_file")
[ "$(wc -l <"$WORK/taken.txt")" -ge 25 ] && [ "$collected" -eq "$taken_calls" ] ||
  fail "the collector stored $collected calls of the $taken_calls taken in $data_file: $(cat collect.err)"
in_month=$(grep -c "^[0-9][0-9]-${month:5:2}-${month:0:4} " "$data_file")
[ "$in_month" -gt 0 ] || fail "no collected call in $month: $(head -3 "$data_file")"

# 3. The README's steps for the report, with the example tariffs and directory as the user's.
cp "$top/docs/examples/tariffs.csv" "$top/docs/examples/directory.csv" "$WORK/"
(cd "$WORK" && bash -e -c "$report_steps") >steps.out 2>&1 ||
  fail "the README's report steps failed: $(cat steps.out)"
[ -s "$office/report.env" ] || fail "the README's steps wrote no report.env"

# 4. The report's and the mail's command lines over the folder as it stands.
cat >"$WORK/sendmail" <<'MAIL'
#!/bin/sh
cat >"$(dirname "$0")/mail.txt"
MAIL
chmod +x "$WORK/sendmail"
(
  cd "$office" || exit 1
  env_file report.env
  sh -c "$(unit_script "$units/kordel-report@.service" office "$CLI")" &&
    KORDEL_REPORT_SENDMAIL=$WORK/sendmail sh -c "$(unit_script "$units/kordel-report-mail@.service" office "$CLI")"
) >report.out 2>&1 || fail "the report units failed: $(cat report.out)"
report=$office/reports/calls-$month.xlsx
[ -s "$report" ] || fail "no $report: $(ls -R "$office")"
python3 - "$report" "$in_month" "$WORK/mail.txt" "$month" <<'EOF_PY' || fail "the report or its mail is wrong"
import email, re, sys, zipfile
report, calls, mail, month = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
z = zipfile.ZipFile(report)
strings = re.findall(r"<t[^>]*>([^<]*)</t>", z.read("xl/sharedStrings.xml").decode())
sheet = z.read("xl/worksheets/sheet1.xml").decode()
header = [strings[int(v)] for v in re.findall(r'<c r="[A-Z]+1"[^>]*t="s"[^>]*><v>([^<]*)</v>', sheet)]
cells = dict(re.findall(r'<c r="([A-Z]+)2"[^>]*>(?:<f>[^<]*</f>)?<v>([^<]*)</v>', sheet))
assert cells[chr(ord("A") + header.index("Звонков"))] == calls, (cells, calls)
m = email.message_from_string(open(mail).read())
assert m["To"] == "accounts@example.org", m["To"]
assert m.get_payload()[1].get_filename() == "calls-%s.xlsx" % month
assert m.get_payload()[1].get_payload(decode=True) == open(report, "rb").read()
EOF_PY
echo "readme_service: ok ($collected calls collected, $in_month of $month in $(basename "$report"))"
