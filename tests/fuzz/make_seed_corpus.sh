#!/usr/bin/env bash
# Writes the seed corpus of the archive harnesses into DIR: small archives of
# every format /usr/bin/7z writes, solid and not, with encrypted data and
# headers, BCJ and Delta filters, tiny and empty items and several volumes,
# and the RAR fixtures. Made afresh each time; nothing of it is committed.
#   tests/fuzz/make_seed_corpus.sh DIR [RAR_FIXTURES_DIR]
set -euo pipefail
out=$1
# The RAR fixtures where the tests find them: beside the checkout, or in the
# workplace's shared folder.
here=$(cd "$(dirname "$0")/../.." && pwd)
rar=${2:-$here/../shared/fixtures/rar}
[ -d "$rar" ] || rar=/work/shared/fixtures/rar
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src="$work/src"
mkdir -p "$src/docs" "$src/empty folder"
printf 'a' > "$src/tiny.txt"
: > "$src/empty.bin"
printf 'hello hello hello hello\n%.0s' $(seq 40) > "$src/docs/text.txt"
head -c 3000 /dev/urandom > "$src/noise.bin"
# Code-like bytes for the BCJ filter, a table of 16-bit samples for Delta.
for i in $(seq 200); do printf '\xE8\x10\x20\x00\x00\x55\x89\xE5'; done > "$src/prog.exe"
for i in $(seq 300); do printf "\\x$(printf %02x $((i % 256)))\\x01"; done > "$src/wave.raw"
n=0
make() {  # make EXT SWITCHES... -- FILES...
  local ext=$1; shift
  local switches=() files=()
  while [ "$1" != "--" ]; do switches+=("$1"); shift; done; shift
  files=("$@")
  n=$((n + 1))
  local name="$work/a$n.$ext"
  (cd "$src" && 7z a -bd -y "${switches[@]}" "$name" "${files[@]}" >/dev/null 2>&1) || return 0
  for f in "$work"/a$n.$ext*; do cp "$f" "$out/$(basename "$f")"; done
}
all=(tiny.txt empty.bin docs "empty folder" noise.bin prog.exe wave.raw)
make 7z -ms=on -- "${all[@]}"
make 7z -ms=off -- "${all[@]}"
make 7z -ms=on -mx=1 -- tiny.txt docs
make 7z -m0=Copy -- tiny.txt empty.bin
make 7z -m0=PPMd -- docs
make 7z -m0=BZip2 -- docs wave.raw
make 7z -m0=Deflate -- docs
make 7z -mf=BCJ -- prog.exe
make 7z -mf=BCJ2 -- prog.exe
make 7z -mf=Delta:2 -- wave.raw
make 7z -mf=ARM64 -- prog.exe
make 7z -psecret -- tiny.txt docs
make 7z -psecret -mhe=on -- tiny.txt docs
make 7z -v1k -- noise.bin docs
make 7z -- empty.bin
make zip -- "${all[@]}"
make zip -mm=Copy -- tiny.txt empty.bin docs
make zip -mm=BZip2 -- docs
make zip -psecret -- tiny.txt docs
make zip -psecret -mem=AES256 -- tiny.txt docs
make tar -- "${all[@]}"
make gz -- docs/text.txt
make bz2 -- docs/text.txt
make xz -- docs/text.txt
make xz -mf=BCJ -- prog.exe
make wim -- tiny.txt docs
make zst -- docs/text.txt
(cd "$src" && tar cf "$work/t.tar" tiny.txt docs && 7z a -bd -tgzip "$work/t.tar.gz" "$work/t.tar" >/dev/null 2>&1 &&
  cp "$work/t.tar.gz" "$out/") || true
# Compressed tarballs as the compressors write them (no stored name, so the
# tar's first header decides), one of them cut inside a member.
if [ -f "$work/t.tar" ]; then
  for c in "gzip -c:tgz" "bzip2 -c:tbz2" "xz -c:txz" "zstd -q -c:tzst" "xz --format=lzma -c:tar.lzma"; do
    (${c%%:*} < "$work/t.tar" > "$out/t.${c##*:}") 2>/dev/null || rm -f "$out/t.${c##*:}"
  done
  [ -f "$out/t.tgz" ] && head -c $(($(stat -c %s "$out/t.tgz") / 2)) "$out/t.tgz" > "$out/cut.tgz"
fi
if [ -d "$rar" ]; then cp "$rar"/*.rar "$out/" 2>/dev/null || true; fi
