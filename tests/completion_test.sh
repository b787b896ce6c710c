#!/usr/bin/env bash
# The bash completion: options after a dash, images (.bas files and
# directories) otherwise, any file after -o and after --.
# Usage: completion_test.sh PATH-TO-COMPLETION
set -euo pipefail
source "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir sub.d
touch prog.bas game.bas notes.txt

failed=0
expect() { # expect "WORDS..." "COMPLETIONS (sorted)"
  read -r -a COMP_WORDS <<<"$1"
  [[ $1 == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _pelmora
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' ')
  if [[ $got != "$2" ]]; then
    echo "completing '$1': got '$got', expected '$2'"
    failed=1
  fi
}
expect "pelmora --v" "--version"
expect "pelmora -" "-- --fsync --help --output --version -V -h -o"
expect "pelmora " "game.bas prog.bas sub.d"
expect "pelmora -o " "game.bas notes.txt prog.bas sub.d"
expect "pelmora -- " "game.bas notes.txt prog.bas sub.d"
exit $failed
