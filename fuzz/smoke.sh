#!/usr/bin/env bash
# smoke.sh FUZZER CORPUS RUNS: runs FUZZER over a copy of CORPUS (fuzz/corpus/<target>/, committed)
# with a fixed seed and RUNS inputs in all, so that it finds the same on every run; the
# repository is never written. The input of a failure is kept beside the fuzzer, in artifacts/.
# Exploratory fuzzing on random seeds is fuzz/explore TARGET [SECONDS].
set -euo pipefail
fuzzer=$1 corpus=$2 runs=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -R "$corpus/." "$work/"
artifacts=$(dirname "$fuzzer")/artifacts
mkdir -p "$artifacts"
"$fuzzer" -seed=1 -runs="$runs" -timeout=60 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$(basename "$fuzzer")-" "$work"
