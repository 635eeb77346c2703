#!/bin/bash
# Drives the bash completion for quorvel-join as bash-completion would, and
# checks that it offers every long option that quorvel-join --help names, and
# files in the right places.
# Usage: check-completion.sh COMPLETION_FILE QUORVEL_JOIN WORK_DIR
set -u
completion=$1 program=$2 work=$3

if [ ! -f /usr/share/bash-completion/bash_completion ]; then
    echo "skipped: bash-completion is not installed"
    exit 0
fi
# shellcheck source=/dev/null
source /usr/share/bash-completion/bash_completion
# shellcheck source=/dev/null
source "$completion" || { echo "the completion file does not load"; exit 1; }

rm -rf "$work"
mkdir -p "$work/folder"
touch "$work/shot.png" "$work/notes.txt" "$work/-dash.png" "$work/photo.JPG" "$work/page.webp"
cd "$work" || exit 1

status=0
# complete WORDS...: COMPREPLY, sorted, for the last word being typed.
complete_words() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    _quorvel_join quorvel-join "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    [ ${#COMPREPLY[@]} -eq 0 ] || printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' '
}
expect() {
    local want=$1
    shift
    local got
    got=$(complete_words "$@")
    if [ "$got" != "$want" ]; then
        echo "[$*]: offered '$got', expected '$want'"
        status=1
    fi
}

offered=$(complete_words quorvel-join --)
for option in $("$program" --help | grep -o -- '--[a-z][a-z-]*' | LC_ALL=C sort -u); do
    case " $offered" in
    *" $option "*) ;;
    *)
        echo "--help names $option, the completion does not offer it"
        status=1
        ;;
    esac
done

expect "--threads " quorvel-join --th
expect "-dash.png folder shot.png " quorvel-join -o ""       # the output: PNG files and folders
expect "-dash.png folder page.webp photo.JPG shot.png " quorvel-join a.png ""  # inputs: PNG, JPEG, WebP
expect "-dash.png folder notes.txt page.webp photo.JPG shot.png " quorvel-join --list ""  # a list may be any file
expect "name natural none time " quorvel-join --sort ""
expect "" quorvel-join --version ""
expect "-dash.png " quorvel-join -- -             # after --, a dash starts a path
expect "-dash.png " quorvel-join -o x.png -- a.png -
exit $status
