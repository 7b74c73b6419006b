#!/usr/bin/env bash
# Reads one 1,000,000 x 50 CSV file with the studio's reader, R's read.csv and
# data.table::fread on this machine, each three times (wall time of the reading alone).
# Needs an optimised build folder and R with data.table (Debian: r-base-core
# r-cran-data.table); never part of the test suite.
#   tests/import/bench/csv-benchmark.sh build-release [ROWS] [COLUMNS]
set -euo pipefail
build=${1:?build folder}
rows=${2:-1000000}
cols=${3:-50}
cmake --build "$build" --target bench_csvread >/dev/null
bench=$(find "$build" -name bench_csvread -type f -perm -u+x | head -1)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
file="$dir/bench.csv"
"$bench" --write "$file" "$rows" "$cols"
echo "file: $(du -h "$file" | cut -f1), $rows rows x $cols columns, $(nproc) cores"
"$bench" "$file"
"$bench" "$file" 1
Rscript -e '
suppressMessages(library(data.table))
f <- commandArgs(TRUE)[1]
for (i in 1:3) { t <- system.time(d <- fread(f))[["elapsed"]]; cat(sprintf("fread (threads %d): %.3f s\n", getDTthreads(), t)) }
for (i in 1:3) { t <- system.time(d <- fread(f, nThread = 1))[["elapsed"]]; cat(sprintf("fread (threads 1): %.3f s\n", t)) }
for (i in 1:2) { t <- system.time(d <- read.csv(f))[["elapsed"]]; cat(sprintf("read.csv: %.3f s\n", t)) }
' "$file"
