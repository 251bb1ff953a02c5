#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the manual page and the shell completions made from coffer's --help against the tool
# itself: every command and every option the tool lists is in the rendered page and in each
# completion; groff renders the page without a warning; the bash completion offers what a user
# typing a line expects, fish completes option values, and the zsh completion parses.
#
# Usage: test_docs.sh COFFER DOCS_DIR
set -euo pipefail
tool=$1
docs=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/coffer-docs.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
for program in groff zsh fish; do
  command -v "$program" >/dev/null || { echo "test_docs: $program is missing (tools/install-deps.sh)" >&2; exit 1; }
done

# What the tool lists, read plainly: the commands under "Subcommands:", and every option
# named in each command's help.
commands=$("$tool" --help | awk '/^Subcommands:/ { s = 1; next } s && /^  [a-z]/ { print $1 } /^$/ { s = 0 }')
[ "$(wc -w <<<"$commands")" -ge 10 ] || fail "coffer --help lists only: $commands"
options_of() {
  "$tool" "$1" --help | grep -oE -- '(^|[ ,(])--?[a-z0-9][a-z0-9-]*' | sed 's/^[ ,(]*//' | sort -u
}

# ---- the manual page ----
groff -man -Tutf8 -ww -P-cbou "$docs/coffer.1" >"$work/page.raw" 2>"$work/groff.err"
[ ! -s "$work/groff.err" ] || fail "groff warns: $(cat "$work/groff.err")"
# groff prints \- as a minus sign and may hyphenate: read the page as plain ASCII words.
sed 's/\xe2\x88\x92/-/g; s/\xe2\x80\x90/-/g' "$work/page.raw" >"$work/page"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS COMMANDS; do
  grep -q "^$section" "$work/page" || fail "the page has no $section section"
done
grep -q "coffer $("$tool" --version | awk '{ print $2 }')" "$work/page" || fail "the page names another version"
for command in $commands; do
  grep -qE "^ +coffer $command( |$)" "$work/page" || fail "the page's synopsis lacks $command"
  grep -qE "^   $command$" "$work/page" || fail "the page has no section for $command"
  for option in $(options_of "$command"); do
    [ "$option" = -h ] && continue
    grep -qF -- "$option" "$work/page" || fail "the page lacks $command $option"
  done
done

# ---- every command and option in every completion ----
for file in coffer.bash _coffer coffer.fish; do
  for command in $commands; do
    grep -qw -- "$command" "$docs/$file" || fail "$file lacks $command"
    for option in $(options_of "$command"); do
      spelled=$option
      if [ "$file" = coffer.fish ]; then  # fish names options -l long, -s x
        case $option in
        --*) spelled="-l ${option#--}" ;;
        *) spelled="-s ${option#-}" ;;
        esac
      fi
      grep -qE -- "$spelled([^a-z0-9-]|$)" "$docs/$file" || fail "$file lacks $command $option"
    done
  done
done

# ---- bash: COMPREPLY for a typed line (a trailing space starts a new, empty word) ----
cd "$work"
touch out.bin box.cofr
complete_line() {
  (
    # shellcheck disable=SC1091
    source "$docs/coffer.bash"
    read -ra COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _coffer
    printf '%s\n' "${COMPREPLY[@]}"
  )
}
# typed line | offered, every one | not offered
cases=(
  "coffer |$commands --version|--json"
  "coffer ver|verify|info --version"
  "coffer --ver|--version|verify"
  "coffer ls -|-r --recursive --json --group --help|--force --text"
  "coffer ls box.cofr -r --gr|--group|--json"
  "coffer set box.cofr P --in|--int8 --int16 --int32 --int64 --info|--uint8 --text"
  "coffer encrypt box.cofr --method |aes des xor|out.bin"
  "coffer decrypt box.cofr --key-file o|out.bin|box.cofr"
  "coffer extract box.cofr P -o |out.bin box.cofr|--force"
  "coffer info |box.cofr out.bin|info"
  "coffer set box.cofr P --group ||out.bin box.cofr"
)
for case in "${cases[@]}"; do
  IFS='|' read -r line offered absent <<<"$case"
  reply=$(complete_line "$line")
  for word in $offered; do
    grep -qxF -- "$word" <<<"$reply" || fail "bash: '$line' does not offer $word (offers: $(tr "\n" " " <<<"$reply"))"
  done
  for word in $absent; do
    ! grep -qxF -- "$word" <<<"$reply" || fail "bash: '$line' offers $word"
  done
done

# ---- zsh and fish ----
zsh -n "$docs/_coffer" || fail "zsh cannot parse _coffer"
fish -n "$docs/coffer.fish" || fail "fish cannot parse coffer.fish"
fish_offers() { fish --no-config -c "source '$docs/coffer.fish'; complete -C '$1'" | cut -f1; }
[ "$(fish_offers "coffer encrypt box.cofr --method " | sort | tr '\n' ' ')" = "aes des xor " ] ||
  fail "fish: --method offers $(fish_offers "coffer encrypt box.cofr --method " | tr '\n' ' ')"
fish_offers "coffer ver" | grep -qx verify || fail "fish does not complete verify"
fish_offers "coffer ls --" | grep -qx -- --recursive || fail "fish does not offer ls --recursive"

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "coffer(1) and the bash, zsh and fish completions cover every command and option."
