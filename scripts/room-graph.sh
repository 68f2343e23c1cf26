#!/usr/bin/env bash
# The rooms as the build links them (BUILD_DIR/rooms/links.txt, written by
# cmake/rooms.cmake when BUILD_DIR is configured) and as the sources include
# one another, each edge once with how many includes make it. Fails when an
# edge goes against the order platform <- config <- engine <- solid_cache <-
# dialogs <- plugin, or when tools/ uses more than platform and
# plugin/host_types.h. The dialog templates (resources/) are headers below
# every room.
#   scripts/room-graph.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: scripts/room-graph.sh BUILD_DIR}
links="$build/rooms/links.txt"
[ -f "$links" ] || { echo "no $links: configure $build first" >&2; exit 2; }

rooms=(platform config engine solid_cache dialogs plugin)
declare -A rank=([resources]=-1)
for i in "${!rooms[@]}"; do rank[${rooms[$i]}]=$i; done
against=()

# A room may use its own room, resources/ and the rooms before it.
allowed() {  # allowed FROM TO [PATH]
  local from=$1 to=$2 path=${3-}
  if [ "$from" = tools ]; then
    [ "$to" = tools ] || [ "$to" = platform ] || [ "$to" = host_contract ] || [ "$path" = plugin/host_types.h ]
    return
  fi
  [ "$to" = host_contract ] && to=plugin
  [ -n "${rank[$to]+set}" ] && [ "${rank[$to]}" -le "${rank[$from]}" ]
}

echo "Links of the room libraries ($links):"
while IFS=: read -r target linked; do
  from=${target#tavu_}
  [ "$target" = spi-host ] && from=tools
  ours=()
  for lib in $linked; do
    case $lib in tavu_*) ;; *) continue ;; esac
    to=${lib#tavu_}
    ours+=("$to")
    allowed "$from" "$to" || against+=("link $target -> $lib")
  done
  printf '  %-12s -> %s\n' "$from" "${ours[*]:-(none)}"
done <"$links"

echo "Includes of one room by another in the sources:"
for from in "${rooms[@]}" tools; do
  # Every "<room>/..." include of the folder's files, as "room path file:line".
  found=$(cd "$here" && grep -rnoE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^/"]+/[^"]+"' "$from" |
    sed -E 's/^([^:]+:[0-9]+):.*"(([^/"]+)\/[^"]+)"$/\3 \2 \1/' || true)
  edges=$(awk -v self="$from" -v order="resources ${rooms[*]} tools" '
    $1 != self { if (!($1 in n)) seen[++k] = $1; n[$1]++ }
    END {
      split(order, o, " ")
      for (i = 1; i in o; i++) if (o[i] in n) { out = out sep o[i] "(" n[o[i]] ")"; sep = " "; delete n[o[i]] }
      for (i = 1; i <= k; i++) if (seen[i] in n) { out = out sep seen[i] "(" n[seen[i]] ")"; sep = " " }
      print out
    }' <<<"$found")
  printf '  %-12s -> %s\n' "$from" "${edges:-(none)}"
  while read -r to path where; do
    [ -n "$to" ] || continue
    allowed "$from" "$to" "$path" || against+=("include $where: \"$path\"")
  done <<<"$found"
done

if [ ${#against[@]} -ne 0 ]; then
  echo "Against the order platform <- config <- engine <- solid_cache <- dialogs <- plugin (tools: platform, plugin/host_types.h):" >&2
  printf '  %s\n' "${against[@]}" >&2
  exit 1
fi
echo "Every edge follows the order."
