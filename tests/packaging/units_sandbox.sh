#!/usr/bin/env bash
# The package's units under their own sandbox settings, run by a systemd of the test's own: the
# collector reads a PBX on a serial device (a pseudo-terminal of the simulator, owned by the
# group dialout like a serial port) and through a network port (ser2net on 127.0.0.1), the
# monthly report is written and handed to the mail unit, and what they write is not readable
# by others. The settings are checked to be in force (no new privileges, a system call filter,
# no capabilities in the collector and the report; the mail unit keeps set-user-ID helpers).
#
# systemd runs as PID 1 of new mount, PID, network, UTS, IPC and cgroup namespaces, over a
# private copy of /etc (with the user kordel), empty /run, /tmp, /var/tmp, /var/log,
# /var/lib/systemd and /var/lib/kordel, and every unit of the system masked or out of reach:
# only the test's target and the package's units start, and nothing they do reaches the machine
# outside. Needs root, unshare and systemd; says SKIP without them.
#   units_sandbox.sh PACKAGE.deb
set -u
if [ "${1:-}" = --pid1 ]; then
  # Inside the new namespaces: the private file system, then systemd as PID 1.
  set -e
  work=$2
  mount --make-rprivate /
  mount -t tmpfs -o mode=0755 tmpfs /run
  mkdir /run/kordel-test
  mount --bind "$work" /run/kordel-test
  mount --bind /run/kordel-test/etc /etc
  for dir in /tmp /var/tmp /var/log /var/lib/systemd; do mount -t tmpfs tmpfs "$dir"; done
  mkdir -p /var/lib/kordel
  mount -t tmpfs -o mode=0755 tmpfs /var/lib/kordel
  ip link set lo up
  # An address besides the loopback's: name lookups with AI_ADDRCONFIG (ser2net's) find no
  # IPv4 address, not even 127.0.0.1, on a system with none.
  if ip link add kordel0 type dummy 2>/dev/null; then
    ip addr add 192.0.2.1/24 dev kordel0 && ip link set kordel0 up
  elif ip link add kordel0 type veth peer name kordel1 2>/dev/null; then
    ip addr add 192.0.2.1/24 dev kordel0 && ip link set kordel0 up && ip link set kordel1 up
  fi
  export container=kordel-test
  exec /lib/systemd/systemd --system --unit=kordel-test.target --log-target=console \
    </dev/null >/run/kordel-test/systemd.log 2>&1
fi

deb=$(realpath "$1")
self=$(realpath "$0")
[ "$(id -u)" = 0 ] || { echo "SKIP: units_sandbox needs root"; exit 0; }
for tool in unshare nsenter systemctl ser2net ip; do
  command -v "$tool" >/dev/null || { echo "SKIP: units_sandbox needs $tool"; exit 0; }
done
[ -x /lib/systemd/systemd ] || { echo "SKIP: no /lib/systemd/systemd"; exit 0; }

work=$(mktemp -d)
chmod 0755 "$work"  # the service user runs the programs from it
fail=0
bad() { echo "FAILED: units sandbox: $*"; fail=1; }
pid1=
ns_pid=
cgroups() { find /sys/fs/cgroup -mindepth 1 -maxdepth 10 -type d 2>/dev/null | sort; }
cgroups_before=$(cgroups)
cleanup() {
  [ -z "$pid1" ] || kill -KILL "$pid1" 2>/dev/null
  [ -z "$ns_pid" ] || wait "$ns_pid" 2>/dev/null
  # The control groups that the namespace's systemd made, deepest first (they are empty once
  # its processes are gone, which may take a moment).
  local tries
  for tries in 1 2 3 4 5; do
    comm -13 <(echo "$cgroups_before") <(cgroups) |
      grep -E '\.(scope|slice|mount|service|target|socket|swap)(/|$)' | sort -r |
      while read -r dir; do rmdir "$dir" 2>/dev/null; done
    [ -z "$(comm -13 <(echo "$cgroups_before") <(cgroups) |
      grep -E '\.(scope|slice|mount|service|target|socket|swap)(/|$)')" ] && break
    sleep 0.5
  done
  rm -rf "$work"
}
trap cleanup EXIT

# --- What the namespace sees: the package, a copy of /etc with the service user, the units.
dpkg-deb -x "$deb" "$work/root"
cp -a /etc "$work/etc"
uid=$(awk -F: 'BEGIN { u = 990 } { used[$3] = 1 } END { while (used[u]) u--; print u }' /etc/passwd)
gid=$(awk -F: 'BEGIN { g = 990 } { used[$3] = 1 } END { while (used[g]) g--; print g }' /etc/group)
getent passwd kordel >/dev/null || echo "kordel:x:$uid:$gid:Kordel:/var/lib/kordel:/usr/sbin/nologin" >>"$work/etc/passwd"
getent group kordel >/dev/null || echo "kordel:x:$gid:" >>"$work/etc/group"
sed -i -e '/^dialout:/ { /[:,]kordel\(,\|$\)/! { s/:$/:kordel/; t; s/$/,kordel/ } }' "$work/etc/group"
grep -q '^dialout:.*kordel' "$work/etc/group" || { bad "kordel could not be put in dialout"; exit 1; }
units=$work/etc/systemd/system
rm -rf "$units"
mkdir -p "$units"
printf '[Unit]\nDescription=Kordel unit test\nDefaultDependencies=no\n' >"$units/kordel-test.target"
# Nothing of the machine's own boot may run here (tmpfiles would empty /tmp, and so on).
for unit in sysinit.target basic.target sockets.target timers.target paths.target local-fs.target \
  swap.target systemd-journald.service systemd-journald.socket systemd-journald-dev-log.socket \
  systemd-journald-audit.socket systemd-journal-flush.service systemd-tmpfiles-setup.service \
  systemd-tmpfiles-setup-dev.service systemd-tmpfiles-clean.timer systemd-sysctl.service \
  systemd-sysusers.service systemd-modules-load.service systemd-remount-fs.service \
  systemd-update-utmp.service systemd-random-seed.service systemd-binfmt.service \
  systemd-udevd.service systemd-ask-password-console.path systemd-ask-password-wall.path \
  dbus.service dbus.socket console-getty.service getty.target; do
  ln -s /dev/null "$units/$unit"
done
for unit in "$work"/root/usr/lib/systemd/system/kordel-*.service; do
  name=$(basename "$unit")
  sed -e "s#/usr/bin/kordel-cli#/run/kordel-test/root/usr/bin/kordel-cli#g" "$unit" >"$units/$name"
  mkdir "$units/$name.d"
  # The test's additions: no boot dependencies, the output in a file, and what the sandbox
  # leaves a process (shown by a first command that runs under the same settings).
  cat >"$units/$name.d/test.conf" <<'DROPIN'
[Unit]
DefaultDependencies=no
[Service]
StandardOutput=append:/run/kordel-test/%N.log
StandardError=append:/run/kordel-test/%N.log
ExecStartPre=/bin/sh -c 'grep -E "^(NoNewPrivs|Seccomp|CapBnd):" /proc/self/status; echo "umask $(umask)"'
DROPIN
done
[ -e "$units/kordel-collect@.service" ] && [ -e "$units/kordel-report@.service" ] &&
  [ -e "$units/kordel-report-mail@.service" ] || { bad "the package lacks a unit: $(ls "$units")"; exit 1; }

unshare --mount --pid --fork --kill-child --net --uts --ipc --cgroup --mount-proc \
  bash "$self" --pid1 "$work" 2>"$work/unshare.log" &
ns_pid=$!
for _ in $(seq 100); do
  pid1=$(pgrep -P "$ns_pid" | head -n 1)
  [ -n "$pid1" ] && [[ $(readlink "/proc/$pid1/exe" 2>/dev/null) == */systemd ]] && break
  pid1=
  sleep 0.1
done
in_ns() { timeout 120 nsenter -t "$pid1" -a "$@"; }
up=
if [ -n "$pid1" ]; then
  for _ in $(seq 100); do
    state=$(in_ns systemctl is-system-running 2>/dev/null)
    [ "$state" = running ] || [ "$state" = degraded ] && { up=yes; break; }
    sleep 0.1
  done
fi
if [ -z "$up" ]; then
  echo "SKIP: systemd could not be started in namespaces of its own here: $(tail -5 "$work/systemd.log" 2>/dev/null)"
  exit 0
fi
echo "   systemd $(in_ns systemctl --version | head -n 1 | cut -d' ' -f2) runs as PID 1 of the test's namespaces"

# Runs inside the namespaces: the simulator (as root, like the PBX end of a cable), ser2net.
sim=/run/kordel-test/root/usr/bin/kordel-pbxsim
start_pbx() {  # NAME OPTIONS...: a simulator whose device is owned by dialout, mode 0660
  local name=$1
  shift
  in_ns sh -c "cd /run/kordel-test && exec $sim --link /run/kordel-test/$name --taken /run/kordel-test/$name.taken $*" \
    >"$work/$name.sim" 2>&1 &
  for _ in $(seq 100); do [ -e "$work/$name" ] && break; sleep 0.05; done
  device=$(readlink "$work/$name")
  [ -n "$device" ] || { bad "the simulator $name did not start: $(cat "$work/$name.sim")"; return 1; }
  in_ns sh -c "chgrp dialout $device && chmod 0660 $device"
}
instance() {  # NAME PORT: /var/lib/kordel/NAME as the README sets it up
  in_ns sh -c "set -e
    mkdir -p /var/lib/kordel/$1/data && cd /var/lib/kordel/$1
    printf '\\001\\001' >Kordel.cfg && head -c 28 /dev/zero >>Kordel.cfg
    printf 'TARIF_FNAME=/var/lib/kordel/$1/data/calls.txt\\r\\nREALTIME_FNAME=\\r\\nAUTO=' >KordelOut.cfg
    echo 'KORDEL_COM1=$2' >environment
    chown -R kordel:kordel /var/lib/kordel/$1"
}
lines() { in_ns sh -c "n=\$(grep -c '^[0-9]' /var/lib/kordel/$1/data/calls.txt 2>/dev/null); echo \${n:-0}"; }
collect() {  # NAME RECORDS: starts the instance and waits for the calls, then stops it
  in_ns systemctl start "kordel-collect@$1" || bad "kordel-collect@$1 did not start: $(cat "$work/kordel-collect@$1.log")"
  for _ in $(seq 300); do [ "$(lines "$1")" -ge "$2" ] && break; sleep 0.1; done
  in_ns systemctl stop "kordel-collect@$1"
  [ "$(lines "$1")" -eq "$2" ] ||
    bad "kordel-collect@$1 stored $(lines "$1") calls of $2: $(tail -5 "$work/kordel-collect@$1.log")"
  [ "$(in_ns systemctl show -p Result --value "kordel-collect@$1")" = success ] ||
    bad "kordel-collect@$1 ended with $(in_ns systemctl show -p Result,ExecMainStatus "kordel-collect@$1")"
  grep -q '^NoNewPrivs:[[:space:]]*1$' "$work/kordel-collect@$1.log" &&
    grep -q '^Seccomp:[[:space:]]*2$' "$work/kordel-collect@$1.log" &&
    grep -q '^CapBnd:[[:space:]]*0*$' "$work/kordel-collect@$1.log" ||
    bad "kordel-collect@$1 did not run in its sandbox: $(head -4 "$work/kordel-collect@$1.log")"
  # Call records are personal data: no file of the data folder is readable by others.
  local open
  open=$(in_ns find "/var/lib/kordel/$1/data" -type f -perm /o=rwx)
  [ -z "$open" ] || bad "readable by others: $open"
  in_ns test -s "/var/lib/kordel/$1/data/kordel.sqlite" || bad "kordel-collect@$1 wrote no calls database"
}

# --- 1. A PBX on a serial device. Its clock stands in the middle of last month, so that the
#        report below finds its calls.
month=$(date -d "$(date +%Y-%m-01) -1 month" +%Y-%m)
start_pbx office --model 4 --records 20 --seed 41 --clock "'$month-15 12:00:00'" && {
  instance office "$device"
  collect office 20
  echo "   serial device $device: $(lines office) calls collected under the unit's sandbox"
}

# --- 2. A PBX through a network port: ser2net (RFC 2217) on 127.0.0.1 in front of a simulator.
if start_pbx branch --model 4 --records 15 --seed 42; then
  port=4242
  cat >"$work/ser2net.yaml" <<EOF
%YAML 1.1
---
connection: &pbx
  accepter: telnet(rfc2217),tcp,127.0.0.1,$port
  connector: serialdev,/run/kordel-test/branch,19200n82,local
EOF
  in_ns ser2net -n -d -u -c /run/kordel-test/ser2net.yaml >"$work/ser2net.log" 2>&1 &
  for _ in $(seq 100); do in_ns ss -Hltn "sport = :$port" | grep -q . && break; sleep 0.05; done
  in_ns ss -Hltn "sport = :$port" | grep -q . || bad "ser2net does not listen: $(tail -5 "$work/ser2net.log")"
  instance branch "rfc2217://127.0.0.1:$port"
  collect branch 15
  echo "   rfc2217://127.0.0.1:$port: $(lines branch) calls collected under the unit's sandbox"
fi

# --- 3. The monthly report of "office", then its mail through a sendmail that keeps it.
cat >"$work/sendmail" <<'MAIL'
#!/bin/sh
cat >/var/lib/kordel/office/mail.txt
MAIL
chmod 0755 "$work/sendmail"
in_ns sh -c "printf 'KORDEL_REPORT_MAIL=accounts@example.org\nKORDEL_REPORT_SENDMAIL=/run/kordel-test/sendmail\n' \
  >/var/lib/kordel/office/report.env"
in_ns systemctl start kordel-report@office ||
  bad "kordel-report@office failed: $(tail -5 "$work/kordel-report@office.log")"
report=/var/lib/kordel/office/reports/calls-$month.xlsx
in_ns test -s "$report" || bad "no report $report"
[ "$(in_ns stat -c %a "$report")" = 640 ] || bad "the report has mode $(in_ns stat -c %a "$report")"
grep -q '^Seccomp:[[:space:]]*2$' "$work/kordel-report@office.log" ||
  bad "kordel-report@office did not run in its sandbox: $(head -4 "$work/kordel-report@office.log")"
for _ in $(seq 100); do in_ns test -s /var/lib/kordel/office/mail.txt && break; sleep 0.1; done
in_ns grep -q "filename=calls-$month.xlsx" /var/lib/kordel/office/mail.txt 2>/dev/null ||
  bad "the report was not mailed: $(tail -5 "$work/kordel-report-mail@office.log" 2>/dev/null)"
grep -q '^NoNewPrivs:[[:space:]]*0$' "$work/kordel-report-mail@office.log" ||
  bad "the mail unit runs without set-user-ID helpers: $(head -4 "$work/kordel-report-mail@office.log")"
echo "   kordel-report@office wrote $(basename "$report") and kordel-report-mail@office mailed it"

exit $fail
