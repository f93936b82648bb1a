# The command lines of the package's units as systemd runs them, for the script tests that run
# them dry. Source it after sim.bash.
#   unit_script UNIT INSTANCE CLI   the sh -c script of UNIT's ExecStart, its continued lines
#                                   joined, %% and %i resolved for INSTANCE and $$ made $,
#                                   with CLI in the place of /usr/bin/kordel-cli
#   env_file FILE                   exports the KEY=VALUE lines of FILE as systemd's
#                                   EnvironmentFile= takes them (a missing file is no error)
unit_script() {
  local exec_start script
  exec_start=$(awk '/^ExecStart=/ { on = 1; sub(/^ExecStart=/, "") }
                    on { if (sub(/\\$/, " ")) { printf "%s", $0 } else { print; exit } }' "$1")
  case $exec_start in
    "/bin/sh -c '"*"'") ;;
    *) fail "ExecStart of $(basename "$1") is not one sh -c script: $exec_start" ;;
  esac
  script=${exec_start#"/bin/sh -c '"}
  script=${script%"'"}
  printf '%s' "$script" | sed -e 's/%%/\x01/g' -e "s/%i/$2/g" -e 's/\x01/%/g' \
    -e 's/\$\$/$/g' -e "s#/usr/bin/kordel-cli#$3#g"
}
env_file() {
  local line
  [ -f "$1" ] || return 0
  while IFS= read -r line || [ -n "$line" ]; do
    case $line in '' | '#'*) continue ;; esac
    export "${line%%=*}=${line#*=}"
  done <"$1"
}
