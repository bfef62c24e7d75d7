#!/usr/bin/env bash
# smoke.sh FUZZER CORPUS SECONDS: runs FUZZER for SECONDS on a copy of CORPUS. The input of a
# failure is kept beside the fuzzer, in artifacts/.
set -euo pipefail
fuzzer=$1 corpus=$2 seconds=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$corpus/." "$work/"
artifacts=$(dirname "$fuzzer")/artifacts
mkdir -p "$artifacts"
"$fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$(basename "$fuzzer")-" "$work"
