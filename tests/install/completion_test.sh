#!/usr/bin/env bash
# completion_test.sh COMPLETION BINDIR: the bash completion of the command-line tools offers
# exactly the long options each tool's --help names (with --help and --version), and the
# files and folders each option takes.
set -uo pipefail
file=$(realpath "$1")
bin=$(realpath "$2")
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# complete WORD...: what the completion offers for the command line WORD... (the last word
# being completed), sorted, one per line.
complete_line() {
  bash --norc --noprofile -c '
    source "$1" || exit 1
    shift
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="$*"
    spec=$(complete -p "$1") || exit 1
    function=${spec#*-F }
    function=${function%% *}
    "$function" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort -u' completion "$file" "$@"
}

tools=(vokencoder vokinfo vokdemo vunmaker koblink vokplayer)
for tool in "${tools[@]}"; do
  bash --norc --noprofile -c "source '$file' && complete -p $tool" >/dev/null || fail "no completion for $tool"
  # The long options of --help, "--key=TEXT" read as --key.
  helped=$( ("$bin/$tool" --help; printf -- '--help\n--version\n') |
    grep -oE -- '(^|[^[:alnum:]-])--[a-z][a-z0-9-]*' | sed 's/^[^-]*//' | sort -u)
  offered=$(complete_line "$tool" -- | sed 's/=$//' | grep -- '^--.' | sort -u)
  if [ "$helped" != "$offered" ]; then
    fail "$tool: the completion's long options differ from --help's:"
    diff <(printf '%s\n' "$helped") <(printf '%s\n' "$offered") | sed -n 's/^</  only in --help:/p; s/^>/  only completed:/p'
  fi
done

# Files and folders by option, in a folder of one file of each kind.
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
mkdir sub
touch a.wav b.AIFF c.vok d.vem e.kob f.vun g.vyr h.bap i.txt j.h
cases=(
  "vokencoder ''|a.wav b.AIFF sub"
  "vokencoder --decode ''|a.wav b.AIFF c.vok d.vem sub"
  "vokencoder --output-dir ''|sub"
  "vokencoder -odir = ''|sub"
  "vokencoder --bap ''|h.bap sub"
  "vokencoder --loop = a|all auto"
  "vokencoder --ou|--output --output-dir"
  "vokinfo ''|a.wav b.AIFF c.vok d.vem e.kob f.vun g.vyr sub"
  "vokdemo ''|c.vok sub"
  "vunmaker ''|a.wav b.AIFF sub"
  "vunmaker -o ''|f.vun sub"
  "koblink --output ''|e.kob sub"
  "koblink --header ''|j.h sub"
  "koblink ''|a.wav b.AIFF c.vok d.vem e.kob f.vun g.vyr h.bap i.txt j.h sub"
  "koblink --naming c|cut-overlap"
  "vokplayer ''|a.wav b.AIFF c.vok d.vem e.kob f.vun g.vyr sub"
  "vokplayer --render ''|a.wav sub"
  "vokplayer --filter v|vem vok"
  "vokplayer --device ''|default null"
)
for row in "${cases[@]}"; do
  line=${row%%|*}
  want=${row#*|}
  words=()
  eval "words=($line)"
  got=$(complete_line "${words[@]}" | tr '\n' ' ' | sed 's/ $//')
  [ "$got" = "$want" ] || fail "'$line' completes to '$got', not '$want'"
done

if [ $failures -gt 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "completion: ${#tools[@]} tools, ${#cases[@]} command lines"
