#!/usr/bin/env bash
# smoke.sh FUZZER CORPUS RUNS [MORE...]: runs FUZZER over a copy of CORPUS (fuzz/corpus/<target>/,
# committed, and the folders MORE beside it)
# with a fixed seed and RUNS inputs in all, so that it finds the same on every run; the
# repository is never written. The input of a failure is kept beside the fuzzer, in artifacts/.
# Exploratory fuzzing on random seeds is fuzz/explore TARGET [SECONDS].
set -euo pipefail
fuzzer=$1 corpus=$2 runs=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for folder in "$corpus" "$@"; do
    cp -R "$folder/." "$work/"
done
artifacts=$(dirname "$fuzzer")/artifacts
mkdir -p "$artifacts"
# The same inputs in the same order every time: a fixed seed, no rereading of the corpus folder
# by the clock, and the same addresses, which the comparisons libFuzzer learns from hold.
same=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
    same=(setarch "$(uname -m)" -R)
else
    echo "smoke.sh: this system keeps addresses random (setarch -R refused): runs may differ." >&2
fi
"${same[@]}" "$fuzzer" -seed=1 -runs="$runs" -reload=0 -timeout=60 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$(basename "$fuzzer")-" "$work"
