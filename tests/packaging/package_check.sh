#!/usr/bin/env bash
# The Debian package, checked without installing it on this machine: built by
# scripts/package.sh, then its files against the layout it must have, its Depends, lintian,
# the unpacked programs run (and talking to each other), the menu entry, the completion in
# bash, the units' exposure and the units run under their sandbox by a systemd of the test's
# own (units_sandbox.sh), a plain "cmake --install" into a staging folder, and the maintainer
# scripts run in a private mount namespace over a copy of /etc.
set -euo pipefail
cd "$(dirname "$0")/../.."
bash scripts/setup.sh test
version=$(sed -n 's/^project(kordel VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)

fail=0
bad() { echo "FAILED: $*"; fail=1; }
ok() { echo "ok: $*"; }

# --- The sources hold no package, and the package's build installs no more than it needs ----
if git rev-parse --git-dir >/dev/null 2>&1; then
  tracked=$(git ls-files '*.deb')
  [ -z "$tracked" ] || bad "binary packages are kept in the sources: $tracked"
fi
needs=$(bash scripts/setup.sh package --print)
for heavy in postgresql wine wine64 g++-mingw-w64-x86-64 clang xvfb lintian libgtest-dev; do
  grep -qx "$heavy" <<<"$needs" && bad "scripts/package.sh installs $heavy, which the package's build does not need"
done
for tool in dpkg-buildflags dpkg-shlibdeps file rsvg-convert; do
  owner=$(dpkg -S "$(readlink -f "$(command -v "$tool")")" 2>/dev/null | cut -d: -f1)
  grep -qx "${owner:-none}" <<<"$needs" || bad "scripts/setup.sh package leaves out ${owner:-the package of $tool}, which gives $tool"
done

deb=$(bash scripts/package.sh | tail -n 1)
echo "package: $deb"
tmp=$(mktemp -d)
pbxsim_pid=
cleanup() {
  [ -z "$pbxsim_pid" ] || kill "$pbxsim_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

# --- What the package holds --------------------------------------------------------------
expected=(
  usr/bin/kordel usr/bin/kordel-cli usr/bin/kordel-pbxsim
  usr/share/applications/kordel.desktop
  usr/share/icons/hicolor/scalable/apps/kordel.svg
  usr/share/icons/hicolor/{16x16,22x22,24x24,32x32,48x48,64x64,128x128,256x256}/apps/kordel.png
  usr/share/man/man1/{kordel,kordel-cli,kordel-pbxsim}.1.gz
  usr/lib/systemd/system/kordel-collect@.service
  usr/lib/systemd/system/kordel-report@.{service,timer} usr/lib/systemd/system/kordel-report-mail@.service
  usr/share/bash-completion/completions/kordel-cli
  usr/share/doc/kordel/{README.md,copyright,changelog.Debian.gz}
  usr/share/doc/kordel/docs/{architecture,analysis,reliability,packaging}.md
  usr/share/doc/kordel/docs/examples/{tariffs,directory}.csv
)
# Anything else may only be more documentation, icons, pages or units of the program's own.
allowed='^usr/(bin/kordel(-cli|-pbxsim)?|share/applications/kordel\.desktop|share/icons/hicolor/[^/]+/apps/kordel\.(png|svg)|share/man/man1/kordel[-a-z]*\.1\.gz|lib/systemd/system/kordel[-a-z@]*\.(service|timer)|share/bash-completion/completions/kordel[-a-z]*|share/doc/kordel/.+)$'

dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $1, $2, $6 }' >"$tmp/list"
for path in "${expected[@]}"; do
  grep -q " $path\$" "$tmp/list" || bad "the package lacks $path"
done
while read -r mode owner path; do
  [[ $path =~ $allowed ]] || bad "unexpected file in the package: $path"
  [ "$owner" = root/root ] || bad "$path is owned by $owner"
  case $path in
    usr/bin/*) want=-rwxr-xr-x ;;
    *) want=-rw-r--r-- ;;
  esac
  [ "$mode" = "$want" ] || bad "$path has mode $mode, not $want"
done <"$tmp/list"
ok "$(wc -l <"$tmp/list") files in the expected layout"

# --- Depends: the libraries the programs link (from dpkg-shlibdeps) and adduser ------------
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6core6 libqt6gui6 libqt6widgets6 libqt6charts6 'libxlsxwriter[0-9]*' libstdc\\+\\+6 libc6 \
  libsqlite3-0 libpq5 adduser qt6-qpa-plugins libqt6svg6 qt6-translations-l10n; do
  grep -Eq "(^|, )$lib( \(|,|$)" <<<"$depends" || bad "Depends lacks $lib"
done
changelog_version=$(sed -n '1s/^kordel (\([^)]*\)).*/\1/p' packaging/debian/changelog)
[ "${changelog_version%-*}" = "$version" ] || bad "the changelog's newest entry is $changelog_version, not for $version"
for field in Package:kordel Version:"$changelog_version" Section:comm Architecture:"$(dpkg --print-architecture)"; do
  [ "$(dpkg-deb -f "$deb" "${field%%:*}")" = "${field#*:}" ] || bad "${field%%:*} is not ${field#*:}"
done

# --- lintian: no error, and no warning but those kept on purpose (docs/packaging.md) --------
kept_warnings='initial-upload-closes-no-bugs'
lintian "$deb" >"$tmp/lintian" 2>&1 || true
grep -v 'running with root privileges' "$tmp/lintian" || true
grep -q '^E: ' "$tmp/lintian" && bad "lintian reports errors"
if grep '^W: ' "$tmp/lintian" | grep -Ev ": ($kept_warnings)( |\$)" >/dev/null; then
  bad "lintian reports warnings that docs/packaging.md does not keep"
fi

# --- The unpacked programs run on the system's libraries ------------------------------------
root=$tmp/root
dpkg-deb -x "$deb" "$root"
for program in kordel kordel-cli kordel-pbxsim; do
  env -u LD_LIBRARY_PATH ldd "$root/usr/bin/$program" | grep 'not found' && bad "$program: a library is missing"
  readelf -d "$root/usr/bin/$program" | grep -q 'BIND_NOW' || bad "$program is linked without -z now"
  readelf -S "$root/usr/bin/$program" | grep -q '\.symtab' && bad "$program is not stripped"
done
help=$(env -u LD_LIBRARY_PATH "$root/usr/bin/kordel-cli" --help) || bad "kordel-cli --help failed"
grep -q '^Использование: kordel-cli КОМАНДА' <<<"$help" || bad "kordel-cli --help: no usage line"
help=$(env -u LD_LIBRARY_PATH "$root/usr/bin/kordel-pbxsim" --help) || bad "kordel-pbxsim --help failed"
grep -q '^Использование: kordel-pbxsim' <<<"$help" || bad "kordel-pbxsim --help does not name kordel-pbxsim: $(head -3 <<<"$help")"
# One version everywhere, the one of project(): the programs, the manual pages. --version and
# --help print and exit, without a display and without writing a file.
mkdir "$tmp/quiet"
for program in kordel kordel-cli kordel-pbxsim; do
  said=$(cd "$tmp/quiet" && env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
    "$root/usr/bin/$program" --version 2>&1) || bad "$program --version failed: $said"
  [ "$said" = "$program $version" ] || bad "$program --version says \"$said\", not \"$program $version\""
done
for page in "$root"/usr/share/man/man1/*.1.gz; do
  zcat "$page" | head -n 1 | grep -qF "\"Kordel $version\"" || bad "$(basename "$page") names another version"
done
help=$(cd "$tmp/quiet" && env -u LD_LIBRARY_PATH -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
  "$root/usr/bin/kordel" --help 2>&1) || bad "kordel --help failed: $help"
grep -q '^Использование: kordel' <<<"$help" || bad "kordel --help: no usage line: $help"
[ -z "$(ls -A "$tmp/quiet")" ] || bad "--version or --help left files: $(ls -A "$tmp/quiet")"

# The packaged simulator and command-line tool read five calls from one another.
coproc SIM { cd "$tmp" && exec env -u LD_LIBRARY_PATH "$root/usr/bin/kordel-pbxsim" --records 5; }
pbxsim_pid=$SIM_PID
read -r -t 10 device <&"${SIM[0]}" || bad "kordel-pbxsim printed no device"
if [ -n "${device:-}" ]; then
  (cd "$tmp" && env -u LD_LIBRARY_PATH "$root/usr/bin/kordel-cli" status --port "$device") \
    >"$tmp/status" 2>&1 || bad "kordel-cli status against kordel-pbxsim: $(cat "$tmp/status")"
  grep -q QTR160 "$tmp/status" || bad "kordel-cli status names no QTR160: $(cat "$tmp/status")"
  (cd "$tmp" && env -u LD_LIBRARY_PATH "$root/usr/bin/kordel-cli" read --port "$device" \
    --data calls.txt --no-titles) >"$tmp/read" 2>&1 || bad "kordel-cli read: $(cat "$tmp/read")"
  [ "$(wc -l <"$tmp/calls.txt" 2>/dev/null || echo 0)" = 5 ] || bad "kordel-cli read stored no five calls"
fi
kill "$pbxsim_pid" 2>/dev/null || true
wait "$pbxsim_pid" 2>/dev/null || true
pbxsim_pid=
ok "the unpacked programs ran"

# --- Menu entry, unit and manual pages ------------------------------------------------------
desktop-file-validate "$root/usr/share/applications/kordel.desktop" >"$tmp/desktop" 2>&1 ||
  bad "desktop-file-validate failed"
cat "$tmp/desktop"
grep -Eq 'error:|warning:' "$tmp/desktop" && bad "desktop-file-validate: errors or warnings"
exec_start=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$root/usr/lib/systemd/system/kordel-collect@.service")
[ "$exec_start" = /usr/bin/kordel-cli ] && [ -x "$root$exec_start" ] ||
  bad "the unit starts \"$exec_start\", not the packaged kordel-cli"
for page in "$root"/usr/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || bad "man $page failed"
  [ -z "$warnings" ] || bad "$(basename "$page"): $warnings"
done
for size in 16 22 24 32 48 64 128 256; do
  # A PNG's width and height are the big-endian words at bytes 16 and 20.
  dims=$(od -An -tu1 -j16 -N8 "$root/usr/share/icons/hicolor/${size}x$size/apps/kordel.png" |
    awk '{ print $1*16777216 + $2*65536 + $3*256 + $4 "x" $5*16777216 + $6*65536 + $7*256 + $8 }')
  [ "$dims" = "${size}x$size" ] || bad "the ${size}x$size icon is $dims"
done

# --- The completion of kordel-cli in bash --------------------------------------------------
# Completes the words given (the last one is the word in hand) as bash-completion does, with the
# packaged file and program.
complete_words() {
  (cd "$tmp/quiet" && env -u LD_LIBRARY_PATH bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    complete -p kordel-cli >/dev/null || exit 1
    _kordel_cli "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' \
    _ "$root/usr/share/bash-completion/completions/kordel-cli" "$root/usr/bin/kordel-cli" "$@")
}
completes() {  # EXPECTED WORDS...: the completions of WORDS are EXPECTED (sorted, spaced)
  local want=$1 got
  shift
  got=$(complete_words "$@")
  [ "$got" = "$want" ] || bad "completion of \"kordel-cli $*\": \"$got\", not \"$want\""
}
touch "$tmp/quiet/calls.txt"
mkdir "$tmp/quiet/data"
completes "analyze collect db monitor read report status " ""
completes "status " st
completes "status " --trace wire.txt st
completes "import status " db ""
completes "--format " db status --f
completes "json text " status --format ""
completes "csv json pdf text xlsx " analyze --format ""
completes "total trunk " report --sort-trunks t
completes "COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8 " read --port C
completes "calls.txt data " read --data ""
completes "data " db import d
completes "" read --alarm-fill ""
completes "--port " read --continuous --p
# Every option of each command's help completes, and nothing else.
for command in status read monitor report collect analyze "db import" "db status"; do
  # shellcheck disable=SC2086
  want=$(env -u LD_LIBRARY_PATH "$root/usr/bin/kordel-cli" $command --help |
    grep -oE '^  (-[a-z],)?--[a-z-]+' | tr ',' '\n' | tr -d ' ' | sort | tr '\n' ' ')
  # shellcheck disable=SC2086
  completes "$want" $command -
done
rm -rf "$tmp/quiet"/*
ok "the completion of kordel-cli"

# --- The units: their exposure, and their sandbox at work --------------------------------------
# systemd's own measure of a unit's exposure (0 the least, 10 the most): the collector and the
# report at 2.5 or below.
mkdir "$tmp/units"
for unit in kordel-collect@ kordel-report@; do
  cp "$root/usr/lib/systemd/system/$unit.service" "$tmp/units/${unit}check.service"
  exposure=$(cd "$tmp/units" && systemd-analyze security --offline=yes "${unit}check.service" 2>&1 |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  awk -v e="${exposure:-99}" 'BEGIN { exit !(e <= 2.5) }' ||
    bad "$unit.service is exposed: ${exposure:-not measured} (2.5 at most)"
  echo "   $unit.service: exposure ${exposure:-?}"
done
bash tests/packaging/units_sandbox.sh "$deb" || bad "the units under their sandbox"

# --- A plain install elsewhere: the unit follows the prefix ---------------------------------
DESTDIR=$tmp/staged cmake --install "${KORDEL_PACKAGE_DIR:-build-package}" --prefix /opt/kordel >/dev/null
grep -q '^ExecStart=/opt/kordel/bin/kordel-cli ' "$tmp/staged/opt/kordel/lib/systemd/system/kordel-collect@.service" ||
  bad "installed under /opt/kordel, the unit does not start /opt/kordel/bin/kordel-cli"
[ -x "$tmp/staged/opt/kordel/bin/kordel-pbxsim" ] || bad "cmake --install left out kordel-pbxsim"

# --- Maintainer scripts, in a mount namespace of their own ---------------------------------
# The copy of /etc takes the service user; /var/lib, /var/log and /run are empty folders of
# the namespace; systemctl, deb-systemd-invoke and deb-systemd-helper are stand-ins that write
# down their calls.
dpkg-deb -e "$deb" "$tmp/control"
mkdir "$tmp/fakebin"
for tool in systemctl deb-systemd-invoke deb-systemd-helper; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$tool" "$tmp" >"$tmp/fakebin/$tool"
  chmod +x "$tmp/fakebin/$tool"
done
unshare --mount bash -s "$tmp" <<'SCRIPT' || bad "the maintainer scripts"
set -uo pipefail
t=$1 control=$1/control fail=0
bad() { echo "FAILED: maintainer scripts: $*"; fail=1; }
cp -a /etc "$t/etc" && mount --bind "$t/etc" /etc || exit 1
for dir in /var/lib /var/log /run; do mount -t tmpfs tmpfs "$dir" || exit 1; done
mkdir -p /run/systemd/system
export PATH=$t/fakebin:$PATH
# Runs one maintainer script; the calls it made are in $calls.
run() {
  : >"$t/calls"
  sh "$control/$1" "${@:2}" >"$t/out" 2>&1 || bad "$* failed: $(cat "$t/out")"
  calls=$(cat "$t/calls")
}
reload='systemctl --system daemon-reload'

run postinst configure ""
IFS=: read -r _ _ uid _ _ home shell < <(getent passwd kordel) || bad "no user kordel"
[ "${uid:-1000}" -lt 1000 ] || bad "kordel is no system user (uid ${uid:-none})"
[ "${home:-}" = /var/lib/kordel ] || bad "kordel's home is ${home:-none}"
[ "${shell:-}" = /usr/sbin/nologin ] || bad "kordel's shell is ${shell:-none}"
getent group kordel >/dev/null || bad "no group kordel"
id -nG kordel | tr ' ' '\n' | grep -qx dialout || bad "kordel is not in dialout"
[ "$(stat -c '%U:%G %a' /var/lib/kordel 2>&1)" = "kordel:kordel 750" ] ||
  bad "/var/lib/kordel: $(stat -c '%U:%G %a' /var/lib/kordel 2>&1)"
[ "$calls" = "$reload" ] || bad "first install called: $calls"
# adduser finds the home it is given, and says nothing.
[ ! -s "$t/out" ] || bad "installing printed: $(cat "$t/out")"

chmod 0755 /var/lib/kordel
run postinst configure 2.14-1
[ "$(getent passwd | grep -c '^kordel:')" = 1 ] || bad "a second configure made another user"
[ "$(getent group dialout | tr ',:' '\n\n' | grep -cx kordel)" = 1 ] ||
  bad "kordel is in dialout more than once"
[ "$(stat -c %a /var/lib/kordel)" = 755 ] || bad "an upgrade changed the folder's mode"
[ "$calls" = "$reload"$'\n'"deb-systemd-invoke try-restart kordel-collect@*.service kordel-report@*.timer" ] ||
  bad "an upgrade called: $calls"

run prerm upgrade 2.16-1
[ -z "$calls" ] || bad "prerm upgrade called: $calls"
# The instances an administrator enabled, as systemctl enable links them, and a link of
# another package's.
units=/usr/lib/systemd/system
mkdir -p /etc/systemd/system/multi-user.target.wants /etc/systemd/system/timers.target.wants \
  /var/lib/systemd/timers
enabled=(/etc/systemd/system/multi-user.target.wants/kordel-collect@office.service
         /etc/systemd/system/multi-user.target.wants/kordel-collect@kazan.service
         /etc/systemd/system/timers.target.wants/kordel-report@office.timer)
for link in "${enabled[@]}"; do
  name=$(basename "$link")
  ln -s "$units/${name%%@*}@.${name##*.}" "$link"
done
ln -s "$units/other.service" /etc/systemd/system/multi-user.target.wants/other.service
touch /var/lib/systemd/timers/stamp-kordel-report@office.timer /var/lib/systemd/timers/stamp-other.timer
run prerm remove
[ "$calls" = "deb-systemd-invoke stop kordel-report@*.timer kordel-report@*.service kordel-report-mail@*.service kordel-collect@*.service" ] ||
  bad "prerm remove called: $calls"
run postrm remove
[ "$calls" = "$reload" ] || bad "postrm remove called: $calls"
for link in "${enabled[@]}"; do
  [ -L "$link" ] || bad "removal (not purge) took away $link"
done

# Purge disables the instances (links and timer stamps go, another package's stay), keeps the
# call data and the user; an empty folder goes.
mkdir /var/lib/kordel/office && echo call >/var/lib/kordel/office/calls.txt
run postrm purge
[ -f /var/lib/kordel/office/calls.txt ] || bad "purge deleted the call data"
getent passwd kordel >/dev/null || bad "purge removed the user"
for link in "${enabled[@]}"; do
  [ ! -L "$link" ] || bad "purge left $link"
done
[ -L /etc/systemd/system/multi-user.target.wants/other.service ] || bad "purge took another package's link"
[ ! -e /var/lib/systemd/timers/stamp-kordel-report@office.timer ] || bad "purge left the timer's stamp"
[ -e /var/lib/systemd/timers/stamp-other.timer ] || bad "purge took another timer's stamp"
[ "$calls" = "deb-systemd-helper purge kordel-collect@.service kordel-report@.service kordel-report@.timer"$'\n'"$reload" ] ||
  bad "purge called: $calls"
rm -r /var/lib/kordel/office
run postrm purge
[ ! -e /var/lib/kordel ] || bad "purge left the empty /var/lib/kordel"
exit $fail
SCRIPT
ok "maintainer scripts checked"

if ((fail)); then
  echo "package check: FAILED"
  exit 1
fi
echo "package check: all passed"
