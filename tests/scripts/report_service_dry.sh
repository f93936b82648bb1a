#!/usr/bin/env bash
# The monthly report run dry: the command lines of packaging/systemd/kordel-report@.service and
# of kordel-report-mail@.service that it starts when it succeeds, unfolded as systemd unfolds
# them (continued lines, %% and %i, $$), run by sh in a working directory set up as the units
# expect, with the kordel-cli built here and a sendmail that keeps the message. The XLSX holds
# the calls of the previous month and nothing else, and the mail carries it; without an
# address the report is written and nothing is sent; without a data/ folder the report takes
# the data file that KordelOut.cfg names.
# Arguments: the kordel-cli and pbxsim programs.
set -u
CLI=$(realpath "$1")
SIM=$2
source "$(dirname "$0")/lib/sim.bash"
source "$(dirname "$0")/lib/units.bash"
UNITS="$(cd "$(dirname "$0")/../../packaging/systemd" && pwd)"
EXAMPLES="$(cd "$(dirname "$0")/../../docs/examples" && pwd)"
UNIT="$UNITS/kordel-report@.service"
MAIL_UNIT="$UNITS/kordel-report-mail@.service"

grep -q '^OnCalendar=monthly$' "$UNITS/kordel-report@.timer" || fail "the timer is not monthly"
grep -q '^Persistent=true$' "$UNITS/kordel-report@.timer" || fail "a missed month is not made up"
for unit in "$UNIT" "$MAIL_UNIT"; do
  grep -q '^Type=oneshot$' "$unit" || fail "$(basename "$unit") is not a oneshot service"
  [ "$(sed -n 's/^WorkingDirectory=//p' "$unit")" = "/var/lib/kordel/%i" ] ||
    fail "unexpected WorkingDirectory in $(basename "$unit")"
done
grep -q '^OnSuccess=kordel-report-mail@%i.service$' "$UNIT" || fail "the report does not start its mail"

script=$(unit_script "$UNIT" office "$CLI")
mail_script=$(unit_script "$MAIL_UNIT" office "$CLI")

# The instance "office": data files, tariffs and directory as the unit expects them.
month=$(date -d "$(date +%Y-%m-01) -1 month" +%Y-%m)
before=$(date -d "$month-01 -1 month" +%Y-%m)
this=$(date +%Y-%m)
dmy() { date -d "$1" +%d-%m-%Y; }
line() {  # DATE TIME SECONDS HW PRG TRUNK DIALED
  printf '%s %s   %02d:%02d:%02d   %s(%4s)   %5s     %-21s\r\n' "$(dmy "$1")" "$2" $(($3 / 3600)) \
    $(($3 / 60 % 60)) $(($3 % 60)) "$4" "$5" "$6" "$7"
}
last_day=$(date -d "$month-01 +1 month -1 day" +%Y-%m-%d)
mkdir -p "$WORK/office/data"
cd "$WORK/office" || exit 1
cp "$EXAMPLES/tariffs.csv" "$EXAMPLES/directory.csv" .
{
  line "$before-28" 12:00:00 60 101 201 1 92000000     # the month before: not counted
  line "$month-01" 00:00:00 61 101 201 1 984951234567  # counted, Москва 1,80 x 2
  line "$month-15" 10:00:00 125 102 202 1 92345678     # counted, Местная 0,50 x 3
  line "$month-15" 11:00:00 300 110 210 1 ""           # counted, incoming
  line "$last_day" 23:59:50 100 101 201 1 92000000     # counted, into the next month: 1,00
  line "$this-01" 00:00:00 60 101 201 1 92000000       # this month: not counted
} >data/calls.txt

cat >"$WORK/sendmail" <<'MAIL'
#!/bin/sh
echo "$@" >"$(dirname "$0")/mail.args"
cat >"$(dirname "$0")/mail.txt"
MAIL
chmod +x "$WORK/sendmail"
export KORDEL_REPORT_SENDMAIL="$WORK/sendmail" KORDEL_REPORT_MAIL=accounts@example.org
export KORDEL_REPORT_OPTIONS="--hide-digits 4"
sh -c "$script" >out.txt 2>&1 || fail "the report failed: $(cat out.txt)"
report="reports/calls-$month.xlsx"
[ -s "$report" ] || fail "no $report: $(ls -R)"
[ ! -e "$WORK/mail.txt" ] || fail "the report unit sent the mail itself"
sh -c "$mail_script" >out.txt 2>&1 || fail "the mail failed: $(cat out.txt)"
[ "$(cat "$WORK/mail.args")" = "-t" ] || fail "sendmail was called with: $(cat "$WORK/mail.args")"

python3 - "$report" "$WORK/mail.txt" "$month" <<'EOF_PY' || fail "the report or its mail is wrong"
import email, re, sys, zipfile
report, mail, month = sys.argv[1:4]
z = zipfile.ZipFile(report)
strings = re.findall(r"<t[^>]*>([^<]*)</t>", z.read("xl/sharedStrings.xml").decode())
sheet = z.read("xl/worksheets/sheet1.xml").decode()
header = [strings[int(v)] for v in re.findall(r'<c r="[A-Z]+1"[^>]*t="s"[^>]*><v>([^<]*)</v>', sheet)]
cells = dict(re.findall(r'<c r="([A-Z]+)2"[^>]*>(?:<f>[^<]*</f>)?<v>([^<]*)</v>', sheet))
value = lambda title: cells[chr(ord("A") + header.index(title))]
assert value("Звонков") == "4", cells
assert abs(float(value("Стоимость")) - 6.10) < 1e-9, cells
assert "98495123xxxx" in strings, strings
assert not any("1234567" in s for s in strings), "digits not hidden"
m = email.message_from_string(open(mail).read())
assert m["To"] == "accounts@example.org", m["To"]
assert m["Subject"] == "Kordel: calls of office in " + month, m["Subject"]
parts = m.get_payload()
assert "office" in parts[0].get_payload(decode=True).decode("utf-8")
attached = parts[1]
assert attached.get_filename() == "calls-%s.xlsx" % month, attached.get_filename()
assert attached.get_payload(decode=True) == open(report, "rb").read(), "the attachment is not the report"
EOF_PY

# Without an address: written again, nothing sent.
rm -f "$WORK/mail.txt" "$report"
KORDEL_REPORT_MAIL= sh -c "$script" >out.txt 2>&1 || fail "the report without mail failed: $(cat out.txt)"
[ -s "$report" ] || fail "no report without an address"
KORDEL_REPORT_MAIL= sh -c "$mail_script" >out.txt 2>&1 || fail "the mail unit without an address failed: $(cat out.txt)"
[ ! -e "$WORK/mail.txt" ] || fail "mail sent without an address"

# No data/ folder: the data file that KordelOut.cfg names, where the collection writes it
# (/var/lib/kordel/office/calls.txt, as older setups have it).
mv data/calls.txt calls.txt
rmdir data
printf 'TARIF_FNAME=%s\r\nREALTIME_FNAME=\r\nAUTO=' "$WORK/office/calls.txt" >KordelOut.cfg
rm -f "$report"
KORDEL_REPORT_MAIL= sh -c "$script" >out.txt 2>&1 || fail "the report of KordelOut.cfg's data file failed: $(cat out.txt)"
python3 - "$report" <<'EOF_PY' || fail "the report of KordelOut.cfg's data file is wrong"
import re, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
strings = re.findall(r"<t[^>]*>([^<]*)</t>", z.read("xl/sharedStrings.xml").decode())
sheet = z.read("xl/worksheets/sheet1.xml").decode()
header = [strings[int(v)] for v in re.findall(r'<c r="[A-Z]+1"[^>]*t="s"[^>]*><v>([^<]*)</v>', sheet)]
cells = dict(re.findall(r'<c r="([A-Z]+)2"[^>]*>(?:<f>[^<]*</f>)?<v>([^<]*)</v>', sheet))
assert cells[chr(ord("A") + header.index("Звонков"))] == "4", cells
EOF_PY
echo "report_service_dry: ok ($report)"
