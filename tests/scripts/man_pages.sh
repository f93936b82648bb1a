#!/usr/bin/env bash
# The manual pages follow the programs: every command and option that a program's --help lists
# is described in its page (a command of kordel-cli under a heading of its own, ".SS read ...",
# its options within that section; the program's own options under OPTIONS), and every option
# a page describes (the first line of a ".TP" item) is one the program has there.
#   man_pages.sh KORDEL_CLI PBXSIM   (the desktop program, when built, is taken beside KORDEL_CLI)
set -u
cli="$1"
sim="$2"
kordel="$(dirname "$cli")/kordel"
pages="$(cd "$(dirname "$0")/../../packaging/man" && pwd)"
export LC_ALL=C.UTF-8
fail=0
bad() { echo "FAILED: $*"; fail=1; }

# The options of a help text: "  -h,--help ...", "  --port ПОРТ ...".
options_of() { sed -nE 's/^  (-[[:alnum:]],)?(--[[:alnum:]-]+).*/\2/p'; }
# A page's text without groff's escapes for dashes and fonts.
plain() { sed -E 's/\\-/-/g; s/\\f[BIRP]//g' "$1"; }
# The part of a page from the heading that SECTION_RE matches to the next heading of its level
# or above (.SH ends an .SS section).
section() {  # PAGE MACRO SECTION_RE
  plain "$1" | awk -v macro="$2" -v re="$3" '
    $1 == ".SH" || ($1 == macro) { inside = 0 }
    $1 == macro && substr($0, length(macro) + 2) ~ re { inside = 1; next }
    inside'
}
# The options named on the first line of each ".TP" item.
described() { awk 'tp { print; tp = 0 } /^\.TP/ { tp = 1 }' | grep -oE -- '--[[:alnum:]-]+' | sort -u; }
has_option() {  # TEXT OPTION: the option as a whole word
  grep -qE -- "(^|[^[:alnum:]-])$2(\$|[^[:alnum:]-])" <<<"$1"
}

# compare WHAT HELP TEXT: the options of HELP against the page's TEXT for them.
compare() {
  local what="$1" help="$2" text="$3" option
  [ -n "$text" ] || { bad "$what: no section in the page"; return; }
  for option in $(options_of <<<"$help"); do
    has_option "$text" "$option" || bad "$what: $option (in --help) is not in the page"
  done
  for option in $(described <<<"$text"); do
    has_option "$(options_of <<<"$help")" "$option" || bad "$what: the page describes $option, which --help does not list"
  done
}

# --- kordel-cli(1) ---------------------------------------------------------------------------
page="$pages/kordel-cli.1"
help="$("$cli" --help)"
commands="$(sed -n '/^Команды:/,/^$/s/^  \([a-z]\+\) .*/\1/p' <<<"$help")"
[ -n "$commands" ] || bad "kordel-cli --help lists no commands"
compare "kordel-cli" "$help" "$(section "$page" .SH '^OPTIONS')"
for command in $commands; do
  sub="$("$cli" "$command" --help)"
  inner="$(sed -n '/^Команды:/,/^$/s/^  \([a-z]\+\) .*/\1/p' <<<"$sub")"
  if [ -z "$inner" ]; then
    compare "kordel-cli $command" "$(grep -v -- '--help' <<<"$sub")" \
      "$(section "$page" .SS "^$command( |\$)")"
    continue
  fi
  for name in $inner; do  # a command with commands of its own: "db import", "db status"
    compare "kordel-cli $command $name" "$("$cli" "$command" "$name" --help | grep -v -- '--help')" \
      "$(section "$page" .SS "^$command $name( |\$)")"
  done
done
# Every exit status the README's table lists is in the page, and the environment the programs
# read.
readme="$(dirname "$0")/../../README.md"
for status in $(sed -nE 's/^\| ([0-9]+) \| .*/\1/p' "$readme"); do
  section "$page" .SH '^EXIT STATUS' | grep -qx "\.B $status" || bad "kordel-cli(1): no exit status $status"
done
for variable in KORDEL_DB KORDEL_SITE KORDEL_TRACE KORDEL_COM1; do
  plain "$page" | grep -q "$variable" || bad "kordel-cli(1) does not name $variable"
done

# --- kordel-pbxsim(1): one list of options ---------------------------------------------------
page="$pages/kordel-pbxsim.1"
compare "kordel-pbxsim" "$("$sim" --help)" "$(section "$page" .SH '^OPTIONS')"

# --- kordel(1) --------------------------------------------------------------------------------
if [ -x "$kordel" ]; then
  help="$(env -u DISPLAY -u WAYLAND_DISPLAY "$kordel" --help | sed -nE 's/^  (-h, )?(--[[:alnum:]-]+) .*/  \2/p')"
  compare "kordel" "$help" "$(section "$pages/kordel.1" .SH '^OPTIONS')"
fi

[ "$fail" -eq 0 ] && echo "ok: the manual pages describe every command and option of --help"
exit $fail
