#!/usr/bin/env bash
# The bash completion the build writes from the tool's help (build/tools/zvreport/completion),
# run as bash runs it: commands, a config subcommand, options, an option's value, and site
# names asked of `zvreport sites` in the folder and archive the command line names (-C,
# --archive), also below a site path. Skipped (77) without Debian's bash-completion.
set -euo pipefail
src="$1"; build="$2"
framework=/usr/share/bash-completion/bash_completion
[ -f "$framework" ] || { echo "SKIP: no $framework (Debian package bash-completion)"; exit 77; }
completion="$build/tools/zvreport/completion/zvreport"
tools="$build/tools/zvreport"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/station"
(cd "$work/station" && "$tools/zvreport" demo --events 3 --sessions 1 --no-browser > /dev/null &&
  "$tools/zvreport" config add-site North 127.0.0.1 1 > /dev/null)

# complete WORDS...: what bash offers for the last word, sorted, one line.
complete_line() {
  (cd "$work" && PATH="$tools:$PATH" bash -c '
    source "$1"; source "$2"; shift 2
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
    _zvreport zvreport "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd " "' _ "$framework" "$completion" "$@")
}
check() {
  local want="$1"; shift
  local got
  got=$(complete_line "$@")
  [ "$got" = "$want" ] || { printf 'zvreport %s:\n got: %s\nwant: %s\n' "$*" "$got" "$want"; exit 1; }
}
check "search sensors serve sessions setup" zvreport se
check "sensors" zvreport -C station sens
check "add-site" zvreport config a
check "--name" zvreport config set --na
check "--archive" zvreport dates --arc
check "--with-pictures" zvreport search --with
# Site names: of the folder -C names, from the archive --archive names.
check "Local North" zvreport -C station dates --archive demo-archive ""
check "Local" zvreport dates -C station --archive demo-archive L
check "Local North" zvreport -C station search --archive demo-archive --site ""
# A folder without a station offers nothing, and says nothing.
check "" zvreport dates ""
test -z "$(complete_line zvreport dates "" 2>&1)"
# -C takes a folder.
check "station" zvreport -C st
echo "completion works"
