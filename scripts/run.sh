#!/usr/bin/env bash
# The main job: a host walking an archive through the plug-in, the way a
# picture viewer does. With no archive given, a sample solid 7z archive of a
# few hundred generated pictures is made on the spot.
#   scripts/run.sh [ARCHIVE]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/install-deps.sh" linux
cmake -S "$here" -B "$here/build/linux" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVU_TESTS=OFF -DTAVU_BENCH=OFF >/dev/null
cmake --build "$here/build/linux" --target tavu_s spi-host >/dev/null

archive=${1:-}
if [ -z "$archive" ]; then
  sample=$(mktemp -d)
  trap 'rm -rf "$sample"' EXIT
  mkdir "$sample/pictures"
  python3 "$here/scripts/make-sample.py" "$sample/pictures" 300
  (cd "$sample/pictures" && 7z a -bd -ms=on -mx=5 "$sample/sample.7z" . >/dev/null)
  archive="$sample/sample.7z"
  echo "sample: $(ls "$sample/pictures" | wc -l) pictures in a solid 7z archive"
fi
"$here/build/linux/spi-host" walk "$here/build/linux/tavu_s.spi" "$archive"
