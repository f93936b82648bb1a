#!/usr/bin/env bash
# kordel-cli analyze --format pdf: the printable report of a month of calls with long dialed
# numbers, hours-long calls priced high, and long names, departments and directions. Read back
# with pdftotext, it holds every cost, duration, start and number of its tables whole (as the
# same analysis gives them in JSON), and nothing cut short with "..."; the tables too wide for
# a portrait page are on landscape pages. Written without a display.
# Arguments: the kordel-cli and pbxsim programs.
set -u
CLI=$1
SIM=$2
source "$(dirname "$0")/lib/sim.bash"
cd "$WORK" || exit 1
command -v pdftotext >/dev/null && command -v pdfinfo >/dev/null ||
  fail "pdftotext and pdfinfo are missing (scripts/setup.sh installs poppler-utils)"

mkdir data
python3 - <<'PY'
import random
random.seed(19)
people = {
    "2001": ("Константинопольский-Оглы Александр Вениаминович",
             "Департамент международных продаж и работы с ключевыми клиентами / Санкт-Петербург"),
    "2002": ("Иванова Анна Сергеевна", "Бухгалтерия"),
    "2003": ("Петров-Водкин Кузьма Сергеевич", "Отдел снабжения и логистики / Нижний Новгород"),
}
with open("directory.csv", "w", encoding="cp1251", newline="") as f:
    f.write("Номер;Имя;Отдел\r\n")
    for ext, (name, dept) in people.items():
        f.write(f"{ext};{name};{dept}\r\n")
with open("tariffs.csv", "w", encoding="cp1251", newline="") as f:
    f.write("Префикс;Направление;Цена за минуту\r\n"
            "810;Международная связь с очень дальними странами;999,99\r\n"
            "89;Мобильная;1,95\r\n2;Местная;0,50\r\n")
with open("data/2024-03.txt", "w", encoding="cp1251", newline="") as f:
    for day in range(1, 32):
        for _ in range(25):
            hw = 101 + random.randrange(5)
            prg = str(2001 + (hw - 101)) if hw < 105 else ""
            r = random.random()
            if r < 0.2:
                number = ""
            elif r < 0.55:
                number = "810" + "".join(random.choice("0123456789") for _ in range(18))
            elif r < 0.8:
                number = "89" + "".join(random.choice("0123456789") for _ in range(9))
            else:
                number = "2" + "".join(random.choice("0123456789") for _ in range(6))
            seconds = int(random.expovariate(1 / 300)) + 1
            if random.random() < 0.05:
                seconds = 3600 * random.randrange(2, 9) + random.randrange(3600)
            h, m, s = random.randrange(8, 19), random.randrange(60), random.randrange(60)
            trunk = random.choice(["1", "7", "10001", "99999"])
            f.write("%02d-03-2024 %02d:%02d:%02d   %02d:%02d:%02d   %d(%4s)   %5s     %-21s\r\n"
                    % (day, h, m, s, seconds // 3600, seconds // 60 % 60, seconds % 60, hw, prg,
                       trunk, number))
PY

common=(data --tariffs tariffs.csv --directory directory.csv --from 2024-03-01 --to 2024-03-31
        --top 40)
# No display, no platform named: the report needs neither.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
  "$CLI" analyze "${common[@]}" --format pdf --output march.pdf >out.txt 2>err.txt
rc=$?
[ $rc -eq 0 ] || fail "analyze --format pdf exited with $rc: $(cat err.txt)"
[ ! -s out.txt ] && [ ! -s err.txt ] || fail "a report written says something: $(cat out.txt err.txt)"
"$CLI" analyze "${common[@]}" --format json --output march.json \
  --table summary,extensions,departments,directions,trunks,longest,costliest,numbers,days \
  2>err.txt || fail "analyze --format json failed: $(cat err.txt)"
pdftotext -layout march.pdf march.txt || fail "pdftotext could not read the report"

python3 - <<'PY' || fail "the report does not hold every figure whole"
import json, re, sys
text = open("march.txt", encoding="utf-8").read()
tables = json.load(open("march.json", encoding="utf-8"))
problems = []

def money(value):
    units, cents = f"{value:.2f}".split(".")
    groups = []
    while len(units) > 3:
        groups.insert(0, units[-3:])
        units = units[:-3]
    return " ".join([units] + groups) + "," + cents

def duration(seconds):
    return "%02d:%02d:%02d" % (seconds // 3600, seconds // 60 % 60, seconds % 60)

def date_time(iso):
    date, _, time = iso.partition("T")
    y, m, d = date.split("-")
    return f"{d}.{m}.{y}" + (" " + time if time else "")

def whole(token, what):
    # Not a piece of a longer figure: nothing of a figure right before or after it.
    if not re.search(r"(?<![\d,:.x])" + re.escape(token) + r"(?![\d,:.x])", text):
        problems.append(f"{what}: {token}")

checked = 0
for key in ["extensions", "departments", "directions", "trunks", "longest", "costliest",
            "numbers", "days"]:
    for row in tables[key]:
        for column, value in row.items():
            if column == "cost":
                whole(money(value), f"{key} cost")
            elif column in ("duration", "billed"):
                whole(duration(value), f"{key} {column}")
            elif column in ("start", "date", "peak_at") and value:
                whole(date_time(value), f"{key} {column}")
            elif column == "number" and value:
                whole(value, f"{key} number")
            else:
                continue
            checked += 1
summary = tables["summary"][0]
whole(money(summary["cost"]), "summary cost")
whole(duration(summary["duration"]), "summary duration")
if checked < 500:
    problems.append(f"only {checked} figures checked")
if max(r["cost"] for r in tables["costliest"]) < 100000:
    problems.append("no call costs 100 000 or more: the money is not long enough")
if not any(len(r["number"]) == 21 for r in tables["costliest"]):
    problems.append("no number of 21 digits among the dearest calls")
for cut in ("…", "..."):
    if cut in text:
        problems.append(f"something is cut short with {cut!r}")
for title in ("Анализ звонков за март 2024", "Период: с 01.03.2024 по 31.03.2024",
              "Отбор: все звонки", "Самые дорогие звонки", "Чаще всего набирали",
              "Звонки и минуты по дням", "Звонки и минуты по часам суток",
              "Наибольшее число одновременных звонков"):
    if title not in text:
        problems.append(f"no {title!r}")
print("\n".join(problems[:20]), file=sys.stderr)
print(f"{checked} figures checked", file=sys.stderr)
sys.exit(1 if problems else 0)
PY

# The wide tables stand on landscape pages, the report starts on a portrait one.
pdfinfo -f 1 -l 99 march.pdf >info.txt || fail "pdfinfo could not read the report"
grep -Eq 'Page +1 size: +595(\.[0-9]+)? x 84[12]' info.txt || fail "the first page is not portrait A4: $(head -20 info.txt)"
grep -Eq 'size: +84[12](\.[0-9]+)? x 595' info.txt || fail "no landscape page: $(grep size info.txt)"

# A year: the day chart goes by month.
for m in 04 05 06 07 08 09 10 11 12; do sed "s/-03-2024/-$m-2024/" data/2024-03.txt >"data/2024-$m.txt"; done
"$CLI" analyze data --format pdf --output year.pdf 2>err.txt || fail "a year's report: $(cat err.txt)"
pdftotext year.pdf - | grep -q 'Звонки и минуты по месяцам' || fail "the day chart of a year is not by month"

# Without --output there is nowhere to write; over a data file it is refused.
"$CLI" analyze data --format pdf >/dev/null 2>err.txt
[ $? -eq 2 ] || fail "--format pdf without --output did not exit 2"
before=$(md5sum <data/2024-03.txt)
"$CLI" analyze data --format pdf --output data/2024-03.txt >/dev/null 2>err.txt
[ $? -eq 2 ] && [ "$(md5sum <data/2024-03.txt)" = "$before" ] ||
  fail "a report over a data file was not refused: $(cat err.txt)"
echo "ok"
