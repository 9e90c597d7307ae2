#!/usr/bin/env bash
# The manual pages keep up with the programs: every command and every option that a program's --help
# lists stands in its manual page, and each page renders with man without a complaint, in a UTF-8
# locale and in the POSIX one (where the Russian texts give way to their English meaning).
# Arguments: the zelkprog and zelksim programs, then the folder of the manual pages.
set -euo pipefail
zelkprog=$1 zelksim=$2 pages=$3
failed=0

# The option names a help text lists at the start of its lines: -p, --port <PORT>.
options_of() {
  "$@" --help | grep -oE '^ +(-[a-zA-Z], )?--[a-z][a-z-]*' | grep -oE -- '-[a-zA-Z]\b|--[a-z][a-z-]*' | sort -u
}

check() { # check PAGE OPTIONS...: the page names each option, written as roff writes a minus,
  # as a word of its own (-p is not the start of --password-file, --port not of --ports-file)
  local page=$1; shift
  local option pattern
  for option in "$@"; do
    pattern="${option//-/\\\\-}([^a-zA-Z\\]|\$)"
    if ! grep -qE -- "$pattern" "$page"; then
      echo "$(basename "$page") does not describe $option" >&2
      failed=1
    fi
  done
}

# The commands, from the "Commands:" block of the main help.
mapfile -t commands < <("$zelkprog" --help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z-]*\)  .*/\1/p' | grep -vx help)
[ ${#commands[@]} -ge 5 ] || { echo "zelkprog --help lists ${#commands[@]} commands" >&2; exit 1; }
for command in "${commands[@]}"; do
  mapfile -t options < <(options_of "$zelkprog" "$command")
  [ ${#options[@]} -gt 0 ] || { echo "zelkprog $command --help lists no option" >&2; exit 1; }
  check "$pages/zelkprog.1" "${options[@]}" "$command"
done
check "$pages/zelkprog.1" -V --version help
mapfile -t options < <(options_of "$zelksim")
check "$pages/zelksim.1" "${options[@]}"

check "$pages/ZelkEeprom.1" -V --version --data-folder

for page in "$pages"/*.1; do
  for locale in C.UTF-8 C; do
    complaints=$(LC_ALL=$locale MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    if [ -n "$complaints" ]; then
      echo "$(basename "$page") in the locale $locale: $complaints" >&2
      failed=1
    fi
  done
done
# The success text: in Russian with its meaning where UTF-8 shows it, in English in the POSIX locale.
utf8=$(LC_ALL=C.UTF-8 MANWIDTH=1000 man -l "$pages/zelkprog.1" 2>/dev/null | tr -s " ")
posix=$(LC_ALL=C MANWIDTH=1000 man -l "$pages/zelkprog.1" 2>/dev/null | tr -s " ")
[[ $utf8 == *'“Операция выполнена успешно” (the operation succeeded)'* ]] \
  || { echo "zelkprog.1 in UTF-8 lacks the success text" >&2; failed=1; }
[[ $posix == *'"the operation succeeded"'* ]] \
  || { echo "zelkprog.1 in the POSIX locale lacks the success text's meaning" >&2; failed=1; }
exit $failed
