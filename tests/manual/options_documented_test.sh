#!/usr/bin/env bash
# The manual pages keep up with the programs: every option that a program's --help lists stands in
# its manual page, and each page renders with man without a complaint.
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

for command in ports write read verify recover; do
  mapfile -t options < <(options_of "$zelkprog" "$command")
  [ ${#options[@]} -gt 0 ] || { echo "zelkprog $command --help lists no option" >&2; exit 1; }
  check "$pages/zelkprog.1" "${options[@]}" "$command"
done
check "$pages/zelkprog.1" -V --version help
mapfile -t options < <(options_of "$zelksim")
check "$pages/zelksim.1" "${options[@]}"

for page in "$pages"/*.1; do
  complaints=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)
  if [ -n "$complaints" ]; then
    echo "$(basename "$page"): $complaints" >&2
    failed=1
  fi
done
exit $failed
