#!/usr/bin/env bash
# Every program answers -V and --version with its version, the commit it was built from and the Qt
# it runs on, the same commit for all, and nothing else; the window without opening a display.
# Arguments: the programs, then the source folder.
set -euo pipefail
source=${*: -1}
failed=0
commit=""
for program in "${@:1:$#-1}"; do
  name=$(basename "$program")
  for option in -V --version; do
    text=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=none "$program" "$option")
    mapfile -t lines <<<"$text"
    if [ ${#lines[@]} -ne 3 ] || [[ ${lines[0]} != "$name 1."[0-9]* ]] || [[ ${lines[2]} != "Qt 6."* ]] \
      || [[ ! ${lines[1]} =~ ^commit\ ([0-9a-f]{12}( with local changes)?|unknown\ \(not\ built\ from\ a\ git\ checkout\))$ ]]; then
      echo "$name $option says: $text" >&2
      failed=1
      continue
    fi
    [ -z "$commit" ] && commit=${lines[1]}
    [ "${lines[1]}" = "$commit" ] || { echo "$name names ${lines[1]}, another program $commit" >&2; failed=1; }
  done
done
# Programs built from a git checkout name a commit of its history.
hash=$(sed -n 's/^commit \([0-9a-f]\{12\}\).*/\1/p' <<<"$commit")
if git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
  if [ -z "$hash" ]; then
    echo "built from the git checkout $source, yet they name no commit: $commit" >&2
    failed=1
  else
    git -C "$source" cat-file -e "$hash^{commit}" || { echo "no commit $hash in $source" >&2; failed=1; }
  fi
fi
exit $failed
