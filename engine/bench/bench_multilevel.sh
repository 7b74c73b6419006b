#!/usr/bin/env bash
# Multilevel speed and scaling, as whole-program runs (as the studio runs
# them, with the trace files): the random-slope model with a cross-level
# product, 20% of the level-1 predictor and 15% of the clusters' level-2
# predictor missing, at 10k rows in 200 clusters (2 chains x 11,000
# iterations) and at 10k, 100k and 1M rows with 50 rows a cluster (2 chains
# x 1,100 iterations). Prints wall and CPU seconds, chain-iterations per
# second, smallest ESS per second and peak memory. Not part of the tests.
#
#   engine/bench/bench_multilevel.sh ZARVO [WORKDIR]
#
# engine/bench/reference_multilevel.R WORKDIR times JAGS on the 10k file.
set -euo pipefail
zarvo="$(realpath "$1")"
work="${2:-$(mktemp -d)}"
mkdir -p "$work"
cd "$work"

# y = 1 + 0.5 x + 0.3 w + 0.2 x w + u0 + u1 x + e; x = 0.3 w + cluster part + noise.
simulate() { # rows clusters file
    python3 - "$1" "$2" "$3" <<'PY'
import random, sys
rows, clusters, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
rng = random.Random(rows)
size = rows // clusters
with open(path, "w") as f:
    f.write("id y x w\n")
    for j in range(clusters):
        w = rng.gauss(0, 1)
        u0, u1, xj = rng.gauss(0, 0.7), rng.gauss(0, 0.3), rng.gauss(0, 0.5)
        wmiss = rng.random() < 0.15
        for _ in range(size):
            x = 0.3 * w + xj + rng.gauss(0, 1)
            y = 1 + 0.5 * x + 0.3 * w + 0.2 * x * w + u0 + u1 * x + rng.gauss(0, 1)
            xs = "NA" if rng.random() < 0.2 else "%.5f" % x
            f.write("%d %.5f %s %s\n" % (3 * j + 1, y, xs, "NA" if wmiss else "%.5f" % w))
PY
}
syntax() { # data burn iterations
    printf 'DATA: %s;\nCLUSTERID: id;\nMODEL: y ~ x w x*w | x;\nSEED: 7;\nBURN: %d;\nITERATIONS: %d;\nCHAINS: 2;\n' "$1" "$2" "$3"
}
measure() { # name burn iterations
    rm -rf "t$1"
    /usr/bin/time -v "$zarvo" "$1.imp" --output "$1.out" --traceplot "t$1" >/dev/null 2>time.txt
    local wall cpu peak ess
    wall="$(grep -E 'Elapsed' time.txt | sed 's/.*: //' | awk -F: '{ if (NF == 3) print $1 * 3600 + $2 * 60 + $3; else print $1 * 60 + $2 }')"
    cpu="$(awk -F': ' '/User time|System time/ { t += $2 } END { print t }' time.txt)"
    peak="$(grep -E 'Maximum resident' time.txt | sed 's/.*: //')"
    ess="$(awk '/^Parameters +Median/ { on = 1 } /^PARAMETER LABELS/ { on = 0 } on && NF >= 7 && $NF ~ /^[0-9.e+]+$/ { if (min == "" || $NF + 0 < min) min = $NF + 0 } END { print min }' "$1.out")"
    awk -v n="$1" -v w="$wall" -v c="$cpu" -v i="$((2 * ($2 + $3)))" -v e="$ess" -v p="$peak" 'BEGIN {
        printf "%-6s wall %8.2f s  CPU %8.2f s  %9.0f chain-it/s  min ESS %7.0f: %8.1f /s wall %8.1f /s CPU  peak %8.1f MB\n",
               n, w, c, i / w, e, e / w, e / c, p / 1024 }'
}

simulate 10000 200 ml10k.dat
syntax ml10k.dat 1000 10000 > ml10k.imp
measure ml10k 1000 10000
for rows in 10000 100000 1000000; do
    n="s$((rows / 1000))k"
    [ -f "$n.dat" ] || simulate "$rows" "$((rows / 50))" "$n.dat"
    syntax "$n.dat" 100 1000 > "$n.imp"
    measure "$n" 100 1000
done
