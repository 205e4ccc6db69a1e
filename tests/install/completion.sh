#!/usr/bin/env bash
# The installed bash completion of varnex-cli: commands, options, and entry
# and folder names read from a pak with the installed varnex-cli.
# usage: completion.sh PREFIX
set -uo pipefail
prefix=$1
cli=$prefix/bin/varnex-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# A pak with two folders and a name with a blank.
mkdir -p src/maps/sub
echo a >src/maps/e1m1.bsp
echo b >src/maps/sub/x.bsp
echo c >"src/read me.txt"
"$cli" create t.pak && "$cli" add t.pak src/maps "src/read me.txt" || exit 1
touch other.pak notapak.txt
mkdir dir

compopt() { :; }  # only valid inside a real completion
source "$prefix/share/bash-completion/completions/varnex-cli" || exit 1
complete -p varnex-cli | grep -q _varnex_cli || { echo "FAIL: no completion registered"; exit 1; }

failed=0
# expect "WORDS..." CANDIDATES...: the last word is the one being completed.
expect() {
  local line=$1
  shift
  read -ra COMP_WORDS <<<"$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_WORDS[0]=$cli
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _varnex_cli
  local got want
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' '|')
  want=$(printf '%s\n' "$@" | sort | tr '\n' '|')
  [[ $# -eq 0 ]] && want=""
  [[ ${#COMPREPLY[@]} -eq 0 ]] && got=""
  if [[ $got != "$want" ]]; then
    echo "FAIL: '$line': got [$got], want [$want]"
    failed=1
  fi
}

expect "varnex-cli c" 'cat' 'check' 'convert' 'create'
expect "varnex-cli ca" 'cat'
expect "varnex-cli -v li" 'list'
expect "varnex-cli --" '--verbose' '--help' '--version'
expect "varnex-cli help ex" 'extract'
expect "varnex-cli list " 'dir' 'other.pak' 'src' 't.pak'
expect "varnex-cli cat t.pak " 'maps/e1m1.bsp' 'maps/sub/x.bsp' 'read\ me.txt'
expect "varnex-cli cat t.pak r" 'read\ me.txt'
expect "varnex-cli cat t.pak maps/e1m1.bsp "
expect "varnex-cli delete t.pak maps/e1m1.bsp m" 'maps/e1m1.bsp' 'maps/sub/x.bsp'
expect "varnex-cli extract t.pak maps/" 'maps/' 'maps/sub/' 'maps/e1m1.bsp' 'maps/sub/x.bsp'
expect "varnex-cli extract -C dir t.pak maps/s" 'maps/sub/' 'maps/sub/x.bsp'
expect "varnex-cli extract t.pak -" '-C' '-v' '--verbose' '-h' '--help'
expect "varnex-cli extract t.pak -C d" 'dir'
expect "varnex-cli rename t.pak maps/ "
expect "varnex-cli ls t.pak " 'maps/' 'maps/sub/'
expect "varnex-cli add t.pak -p " 'maps/' 'maps/sub/'
expect "varnex-cli add t.pak not" 'notapak.txt'
expect "varnex-cli cat missing.pak "
expect "varnex-cli cat t.pak --p" '--png' '--palette'
expect "varnex-cli cat t.pak --palette r" 'read\ me.txt'
expect "varnex-cli cat --png t.pak --palette maps/e1m1.bsp m" 'maps/e1m1.bsp' 'maps/sub/x.bsp'
[[ $failed -eq 0 ]] && echo "ok"
exit $failed
