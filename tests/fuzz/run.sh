#!/usr/bin/env bash
# run.sh replay|fuzz <fuzzer> <committed corpus> <work dir> [max input length, 4096]
#   replay: runs every committed input once.
#   fuzz:   fuzzes for AMBIFIX_FUZZ_SECONDS (default 30) from the committed corpus; new inputs
#           go to the work dir, so the committed corpus is never changed.
set -eu
mode=$1 fuzzer=$2 corpus=$3 work=$4 max_len=${5:-4096}
case "$mode" in
  replay) exec "$fuzzer" -runs=0 "$corpus" ;;
  fuzz)
    mkdir -p "$work"
    exec "$fuzzer" -max_total_time="${AMBIFIX_FUZZ_SECONDS:-30}" -timeout=20 -rss_limit_mb=2048 \
      -max_len="$max_len" -print_final_stats=1 "$work" "$corpus" ;;
  *) echo "usage: $0 replay|fuzz fuzzer corpus workdir" >&2; exit 2 ;;
esac
