#!/usr/bin/env bash
# The bash completion: options after a dash; images (folders, .bas files in
# any case, and names without a dot) otherwise; folders after -d; any file
# after -o and after --; names with spaces and quotes whole.
# Usage: completion_test.sh PATH-TO-COMPLETION
set -euo pipefail
source "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir sub.d "with space"
touch prog.bas game.bas GAME.BAS notes.txt DOTLESS "with space.bas" "it's.bas"
touch sub.d/X sub.d/y.txt sub.d/Z.Bas

failed=0
# expect "COMPLETIONS|SORTED|APART" WORD... : the words of the line, the
# last the one being completed.
expect() {
  local wanted=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _pelmora
  local got=
  if ((${#COMPREPLY[@]})); then got=$(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd '|'); fi
  if [[ $got != "$wanted" ]]; then
    echo "completing $(printf '[%s]' "$@"): got '$got', expected '$wanted'"
    failed=1
  fi
}
images="DOTLESS|GAME.BAS|game.bas|it's.bas|prog.bas|sub.d|with space|with space.bas"
files="DOTLESS|GAME.BAS|game.bas|it's.bas|notes.txt|prog.bas|sub.d|with space|with space.bas"
folders="sub.d|with space"

expect "--version" pelmora --v
expect "--|--check|--fsync|--help|--json|--output|--output-dir|--quiet|--salvage|--strict|--version|--xref|-V|-d|-h|-o|-q" pelmora -
expect "--salvage|--strict" pelmora --s
expect "$images" pelmora ""
expect "GAME.BAS" pelmora G
expect "sub.d/X|sub.d/Z.Bas" pelmora sub.d/
# Quoted as the shell would take them
expect "with space|with space.bas" pelmora 'with\ s'
expect "with space|with space.bas" pelmora '"with s'
expect "it's.bas" pelmora "'it'\\''"
expect "it's.bas" pelmora "it\\'"
expect "$folders" pelmora -d '\'
expect "sub.d/X|sub.d/Z.Bas" pelmora '\sub.d/'
# The values of options
expect "$files" pelmora -o ""
expect "$files" pelmora prog -qo ""
expect "$folders" pelmora -d ""
expect "$folders" pelmora -qd ""
expect "sub.d" pelmora --output-dir = s
expect "$folders" pelmora --output-dir =
expect "$files" pelmora --output = ""
expect "--output-dir=sub.d" pelmora --output-dir=s
expect "--output=notes.txt" pelmora --output=n
# Long options shortened as the command takes them
expect "$folders" pelmora --output-d ""
expect "$folders" pelmora --output-di = ""
expect "$images" pelmora --outpu ""  # --output or --output-dir: refused, so no value
expect "--output-=sub.d" pelmora --output-=s
expect "" pelmora --out=n
# A value is no option: what follows it is an image
expect "$images" pelmora -oX ""
expect "$images" pelmora -o -d ""
expect "$images" pelmora --output = list.txt ""
# After --, any file
expect "$files" pelmora -- ""
expect "$files" pelmora -- -q ""
exit $failed
