#!/usr/bin/env bash
# Monte Carlo study of a factor measured by ordinal items with missing answers, with a
# structural path into and out of the factor: 95% interval coverage of every loading,
# threshold and path, which must lie within 0.93-0.97 (with 500 replications its Monte
# Carlo SE is about 0.01). Run by hand, not part of the tests; the engine's own SIMULATE
# (its "latent f;" statement leaves f out of the data) and --replications run it.
#
#   engine/bench/coverage_latent_ordinal.sh [ZARVO] [WORKDIR] [--reps R] [--processes N] [--seed S]
#                                           [--burn B] [--iterations I]
#
# ZARVO: the engine ("" or left out: build-erel/tree/zarvo, else build-release/tree/zarvo).
# WORKDIR: the study's syntax, result files and summary (default:
# $TMPDIR/zarvo-coverage_latent_ordinal). --reps: replications (default 500).
# --processes: at a time (default 4). --seed: the study's SEED (default 3401).
# --burn, --iterations: per chain, two chains (default 1000 and 4000: the loadings
# of ordinal items move slowly with their factor, an ESS of a few hundred).
#
# Population (n = 500): x ~ N(0, 1); f = 0.5 x + e, var(e) = 1; five items
# u_j* = lambda_j f + e_j, e_j ~ N(0, 1), lambda = 1, 0.8, 1.2, 0.9, 0.7, each cut into
# four categories; y = 0.4 f + e, var(e) = 1. Missing: 20% of u2 (probit on x), u3
# (probit on -x), u4 (MCAR) and u5 (probit on y). Analysis: ORDINAL u1-u5; FACTOR f =
# u1-u5; f ~ x; y ~ f. With only ordinal items f's residual variance is 1, as in the
# population, and every loading is free, so the loadings, thresholds and paths are the
# generating values. y's residual variance is shown, not judged.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
zarvo="" work="" reps=500 processes=4 seed=3401 burn=1000 iterations=4000
positional=()
while [ $# -gt 0 ]; do
    case "$1" in
        --reps) reps="$2"; shift 2 ;;
        --processes) processes="$2"; shift 2 ;;
        --seed) seed="$2"; shift 2 ;;
        --burn) burn="$2"; shift 2 ;;
        --iterations) iterations="$2"; shift 2 ;;
        --*) echo "unknown option $1" >&2; exit 2 ;;
        *) positional+=("$1"); shift ;;
    esac
done
zarvo="${positional[0]:-}"
work="${positional[1]:-${TMPDIR:-/tmp}/zarvo-coverage_latent_ordinal}"
if [ -z "$zarvo" ]; then
    for z in "$root/build-erel/tree/zarvo" "$root/build-release/tree/zarvo"; do
        [ -x "$z" ] && { zarvo="$z"; break; }
    done
fi
[ -x "$zarvo" ] || { echo "no engine found: give its path" >&2; exit 2; }
zarvo="$(realpath "$zarvo")"
mkdir -p "$work"
cd "$work"
name=study
lambda=(1.0 0.8 1.2 0.9 0.7)
cuts=("-1 0 1" "-1.2 -0.1 0.9" "-0.8 0.2 1.2" "-1 0.3 1.1" "-0.5 0.4 1.5")
{
    echo "SIMULATE:"
    echo "  n = 500;"
    echo "  x = normal(0, 1);"
    echo "  f = 0.5*x + normal(0, 1);"
    for j in 0 1 2 3 4; do echo "  u$((j + 1)) = ${lambda[$j]}*f + normal(0, 1);"; done
    echo "  y = 0.4*f + normal(0, 1);"
    for j in 0 1 2 3 4; do echo "  cut u$((j + 1)) at ${cuts[$j]};"; done
    echo "  latent f;"
    echo "  missing u2 = 0.2 probit(0.5*x);"
    echo "  missing u3 = 0.2 probit(-0.5*x);"
    echo "  missing u4 = 0.2 mcar;"
    echo "  missing u5 = 0.2 probit(0.5*y);"
    echo "ORDINAL: u1 u2 u3 u4 u5;"
    echo "FACTOR: f = u1 u2 u3 u4 u5;"
    echo "MODEL: f ~ x; y ~ f;"
    echo "SEED: $seed;"
    echo "BURN: $burn;"
    echo "ITERATIONS: $iterations;"
    echo "CHAINS: 2;"
} > "$name.imp"
population=""
for j in 0 1 2 3 4; do
    u="u$((j + 1))"
    population+="$u|Beta|f|${lambda[$j]};"
    read -r -a c <<<"${cuts[$j]}"
    for k in 0 1 2; do population+="$u|Threshold|Th $((k + 1))|${c[$k]};"; done
done
population+="f|Beta|x|0.5;y|Beta|f|0.4;y|Beta|Intercept|0;y|Variance|Residual Var.|1|info"
echo "coverage_latent_ordinal: $reps replications of $work/$name.imp with $zarvo ($processes at a time)"
start=$(date +%s)
set +e
"$zarvo" --replications "$reps" --processes "$processes" --results "$name.replications" --output "$name-summary.txt" \
    "$name.imp" > "$name-run.log" 2> "$name-run.err"
status=$?
set -e
echo "  $(( $(date +%s) - start )) s; engine exit code $status; its summary: $work/$name-summary.txt"
shopt -s nullglob
files=("$name.replications"/rep-*.txt)
[ ${#files[@]} -gt 0 ] || { echo "no result files; standard error:" >&2; cat "$name-run.err" >&2; exit 1; }
awk -v population="$population" -v asked="$reps" '
BEGIN {
    FS = "\t"
    n = split(population, items, ";")
    for (k = 1; k <= n; k++) {
        # outcome|kind|detail|value, and |info for a parameter shown but not judged
        m = split(items[k], f, "|")
        key[k] = f[1] "|" f[2] "|" f[3]; kname[k] = f[1] " " f[2] " " f[3]
        value[key[k]] = f[4] + 0; info[key[k]] = (m > 4)
    }
}
FNR == 1 { files++ }
$1 == "status" { if ($2 == "failed") failed++; else if ($2 == "not converged") { noconv++; used++ } else used++; status[FILENAME] = $2 }
$1 == "parameter" && status[FILENAME] != "failed" {
    k = $2 "|" $3 "|" $4
    if (!(k in value)) next
    count[k]++; sum[k] += $5; sumsq[k] += $5 * $5; sumsd[k] += $7
    if ($8 <= value[k] && value[k] <= $9) covered[k]++
}
END {
    printf "\n  result files %d of %d asked; fitted %d (%d not converged, summarised with the others), failed %d\n",
           files, asked, used, noconv, failed
    printf "\n  %-26s %10s %9s %9s %8s %8s %8s %8s  %s\n", "parameter", "Population", "Average", "Bias", "Emp.SD",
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
    printf "\n  loadings, thresholds and paths judged: coverage within 0.93-0.97%s\n", used < 0.95 * asked ? "; too few fitted replications" : ""
    printf "\nOVERALL: %s\n", verdict
    exit (verdict == "PASS" ? 0 : 1)
}' "${files[@]}"
