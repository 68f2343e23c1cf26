#!/usr/bin/env bash
# The figures of the last fuzz run in CORPUS_ROOT (scripts/fuzz.sh): per
# harness, the inputs run, the edges and features reached, and every finding
# with the file that holds its input and the first line of its report.
#   scripts/fuzz-summary.sh CORPUS_ROOT
set -uo pipefail
root=$1
total=0
printf '%-22s %14s %8s %9s %9s\n' harness inputs edges features findings
for log in "$root"/logs/*.log; do
  harness=$(basename "$log" .log)
  last=$(grep -aE '^#[0-9]+' "$log" | tail -1)
  inputs=$(sed -nE 's/^#([0-9]+).*/\1/p' <<<"$last")
  edges=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
  features=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
  findings=$(ls "$root/findings/$harness" 2>/dev/null | wc -l)
  printf '%-22s %14s %8s %9s %9s\n' "$harness" "${inputs:-0}" "${edges:-?}" "${features:-?}" "$findings"
  total=$((total + ${inputs:-0}))
done
echo "inputs in all: $total"
for dir in "$root"/findings/*; do
  for f in "$dir"/*; do
    [ -f "$f" ] || continue
    echo "finding: $f"
  done
done
# The reports of the findings, from the workers' logs of fork mode.
# Counted by kind: without the process numbers and addresses.
grep -ahE 'tavu_s finding|^SUMMARY: |ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error' \
  "$root"/logs/*.log 2>/dev/null | sed -E 's/==[0-9]+==//; s/0x[0-9a-f]+/ADDR/g; s/\(BuildId: [0-9a-f]+\)//' |
  sort | uniq -c | sort -rn | head -40
