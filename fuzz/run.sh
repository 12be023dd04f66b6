#!/usr/bin/env bash
# Runs a fuzz target for a bounded time over a seed corpus: fuzz/run.sh <binary> [seconds] [corpus]
# (corpus: a folder below fuzz/, "corpus" unless given)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=$1
seconds=${2:-60}
corpus=${3:-corpus}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$here/$corpus"/* "$work"/ 2>/dev/null || true
"$binary" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 "$work"
echo "fuzz: no crash in ${seconds}s"
