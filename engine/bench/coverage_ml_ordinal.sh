#!/usr/bin/env bash
# Monte Carlo study of the multilevel ordinal model with missing predictors:
# 95% interval coverage of every fixed effect, which must lie within
# 0.93-0.97 (with 500 replications its Monte Carlo SE is about 0.01). Run by
# hand, not part of the tests; the engine's own SIMULATE and --replications
# run it here (not through Slurm).
#
#   engine/bench/coverage_ml_ordinal.sh [ZARVO] [WORKDIR] [--reps R] [--processes N] [--seed S] [--normal]
#
# ZARVO: the engine ("" or left out: build-release/tree/zarvo, else
# build-asan/tree/zarvo). WORKDIR: the study's syntax, result files and
# summary (default: $TMPDIR/zarvo-coverage_ml_ordinal). --reps: replications
# (default 500). --processes: at a time (default 4). --seed: the study's SEED
# (default 3151; another gives other data sets, to repeat a study whose
# coverage lies near the edge: with 7 fixed effects at 0.95, one of them
# falls outside 0.93-0.97 by chance in about a quarter of the studies).
# --normal: the same study
# with the latent response left uncut (a normal outcome), which the engine
# fits today, so the script itself can be checked.
#
# Population: 100 schools of 10 students; v and w school variables
# (w = 0.5 v + school part), x2 and x1 student variables with school parts
# (x1 = 0.4 x2 + ...); y* = 0.5 x1 - 0.3 x2 + 0.4 w + 0.2 v + e + u,
# e ~ N(0, 1), var(u) = 0.4, y = y* cut at -0.6, 0.3, 1.1 (4 categories).
# Missing at random: 20% of x1 (probit on x2 and y), w in 20% of the schools
# (probit on v). Analysis: ORDINAL y; y ~ x1 x2 w v with a random intercept;
# x1 and w get their automatic models. Fixed effects and their population
# values: the slopes 0.5, -0.3, 0.4, 0.2 and the thresholds -0.6, 0.3, 1.1
# (the latent response's level-1 variance is 1 in both, so they are the
# generating values). The intercept variance (0.4) is shown, not judged.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
zarvo="" work="" reps=500 processes=4 seed=3151 normal=0
positional=()
while [ $# -gt 0 ]; do
    case "$1" in
        --reps) reps="$2"; shift 2 ;;
        --processes) processes="$2"; shift 2 ;;
        --seed) seed="$2"; shift 2 ;;
        --normal) normal=1; shift ;;
        --*) echo "unknown option $1" >&2; exit 2 ;;
        *) positional+=("$1"); shift ;;
    esac
done
zarvo="${positional[0]:-}"
work="${positional[1]:-${TMPDIR:-/tmp}/zarvo-coverage_ml_ordinal}"
if [ -z "$zarvo" ]; then
    for z in "$root/build-release/tree/zarvo" "$root/build-asan/tree/zarvo"; do
        [ -x "$z" ] && { zarvo="$z"; break; }
    done
fi
[ -x "$zarvo" ] || { echo "no engine found: give its path" >&2; exit 2; }
zarvo="$(realpath "$zarvo")"
mkdir -p "$work"
cd "$work"
name=study
[ "$normal" = 1 ] && name=study-normal
{
    echo "CLUSTERID: school;"
    echo "SIMULATE:"
    echo "  clusters = 100; size = 10;"
    echo "  v = cluster(1);"
    echo "  w = 0.5*v + cluster(0.75);"
    echo "  x2 = normal(0, 0.8) + cluster(0.2);"
    echo "  x1 = 0.4*x2 + normal(0, 0.8) + cluster(0.2);"
    echo "  y = 0.5*x1 - 0.3*x2 + 0.4*w + 0.2*v + normal(0, 1) + cluster(0.4);"
    [ "$normal" = 1 ] || echo "  cut y at -0.6 0.3 1.1;"
    echo "  missing x1 = 0.2 probit(0.5*x2 + 0.3*y);"
    echo "  missing w = 0.2 probit(0.8*v);"
    [ "$normal" = 1 ] || echo "ORDINAL: y;"
    echo "MODEL: y ~ x1 x2 w v;"
    echo "SEED: $seed;"
    echo "BURN: 1000;"
    echo "ITERATIONS: 3000;"
    echo "CHAINS: 2;"
} > "$name.imp"
if [ "$normal" = 1 ]; then
    population="Beta|Intercept|0;Beta|x1|0.5;Beta|x2|-0.3;Beta|w|0.4;Beta|v|0.2;Variance|L2 Intercept (i)|0.4|info;Variance|Residual Var.|1|info"
else
    population="Beta|x1|0.5;Beta|x2|-0.3;Beta|w|0.4;Beta|v|0.2;Threshold|Th 1|-0.6;Threshold|Th 2|0.3;Threshold|Th 3|1.1;Variance|L2 Intercept (i)|0.4|info"
fi
echo "coverage_ml_ordinal: $reps replications of $work/$name.imp with $zarvo ($processes at a time)"
start=$(date +%s)
set +e
"$zarvo" --replications "$reps" --processes "$processes" --results "$name.replications" --output "$name-summary.txt" \
    "$name.imp" > "$name-run.log" 2> "$name-run.err"
status=$?
set -e
echo "  $(( $(date +%s) - start )) s; engine exit code $status; its summary: $work/$name-summary.txt"
# A model the engine does not fit yet: refused when the syntax is read, or
# every replication failed with that error.
refusal="$(grep -h -i -m1 'not supported' "$name-run.err" "$name.replications"/rep-*.txt 2>/dev/null | head -n1 || true)"
if [ -n "$refusal" ] && ! grep -q -l '^status	converged' "$name.replications"/rep-*.txt 2>/dev/null; then
    echo
    echo "OUR ENGINE REFUSES THIS MODEL (it does not fit it yet):"
    echo "  $refusal"
    echo "Rerun this script once it does (--normal runs the same study with a normal outcome)."
    echo
    echo "OVERALL: WAITING FOR THE ENGINE"
    exit 2
fi
shopt -s nullglob
files=("$name.replications"/rep-*.txt)
[ ${#files[@]} -gt 0 ] || { echo "no result files; standard error:" >&2; cat "$name-run.err" >&2; exit 1; }
awk -v population="$population" -v outcome=y -v asked="$reps" '
BEGIN {
    FS = "\t"
    n = split(population, items, ";")
    for (k = 1; k <= n; k++) {
        # kind|detail|value, and |info for a parameter shown but not judged
        m = split(items[k], f, "|")
        key[k] = f[1] "|" f[2]; kname[k] = f[1] " " f[2]
        value[key[k]] = f[3] + 0; info[key[k]] = (m > 3)
    }
}
FNR == 1 { files++ }
$1 == "status" { if ($2 == "failed") failed++; else if ($2 == "not converged") { noconv++; used++ } else used++; status[FILENAME] = $2 }
$1 == "parameter" && $2 == outcome && status[FILENAME] != "failed" {
    k = $3 "|" $4
    if (!(k in value)) next
    count[k]++; sum[k] += $5; sumsq[k] += $5 * $5; sumsd[k] += $7
    if ($8 <= value[k] && value[k] <= $9) covered[k]++
}
END {
    printf "\n  result files %d of %d asked; fitted %d (%d not converged, summarised with the others), failed %d\n",
           files, asked, used, noconv, failed
    printf "\n  %-26s %10s %9s %9s %8s %8s %8s %8s  %s\n", "parameter (y)", "Population", "Average", "Bias", "Emp.SD",
           "Avg.SD", "Cover95", "MC SE", "check"
    verdict = "PASS"
    for (k = 1; k <= n; k++) {
        c = key[k]
        if (!count[c]) {
            printf "  %-26s %10.3f %9s %9s %8s %8s %8s %8s  %s\n", kname[k], value[c], "-", "-", "-", "-", "-", "-",
                   info[c] ? "(shown only)" : "FAIL (absent)"
            if (!info[c]) verdict = "FAIL"
            continue
        }
        r = count[c]; mean = sum[c] / r
        sd = r > 1 ? sqrt((sumsq[c] - r * mean * mean) / (r - 1)) : 0
        cover = covered[c] / r; se = sqrt(cover * (1 - cover) / r)
        judged = info[c] ? "(shown only)" : (cover >= 0.93 && cover <= 0.97 ? "PASS" : "FAIL")
        if (judged == "FAIL") verdict = "FAIL"
        printf "  %-26s %10.3f %9.3f %9.3f %8.3f %8.3f %8.3f %8.3f  %s\n", kname[k], value[c], mean, mean - value[c], sd,
               sumsd[c] / r, cover, se, judged
    }
    if (used < 0.95 * asked) verdict = "FAIL"
    printf "\n  fixed effects judged: coverage within 0.93-0.97%s\n", used < 0.95 * asked ? "; too few fitted replications" : ""
    printf "\nOVERALL: %s\n", verdict
    exit (verdict == "PASS" ? 0 : 1)
}' "${files[@]}"
