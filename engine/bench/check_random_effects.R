# RANDOMEFFECT against lme4::ranef, run by hand (never in the tests):
#
#   Rscript engine/bench/check_random_effects.R [ZARVO] [WORKDIR]
#
# Simulated data: 100 clusters of 200 rows (large clusters, where the posterior means
# of the random effects and lme4's conditional modes must agree), a random intercept
# and a random slope (sd 1 and 0.5, correlation 0.3), 10% of x missing completely at
# random (the engine imputes it; lme4 fits the complete cases). Checks:
#   1. correlation of the engine's posterior means with lme4::ranef, per effect: > 0.99
#   2. the engine's posterior SD against lme4's: its conditional SD (condVar) is given the
#      fixed effect, the posterior integrates over it, so the reference is
#      sqrt(condVar + var(fixed effect)) (the shrinkage factor is about 1 at 200 a cluster);
#      the median ratio over clusters 0.9-1.1
#   3. the plausible values saved with 200 imputations: per cluster, their SD against the
#      posterior SD of the file (the mean ratio over clusters 0.9-1.1; the clusters share
#      the fixed effect's uncertainty, so their ratios move together) and their mean
#      within 3.5 posterior SD / sqrt(200) of the posterior mean in 99% of the clusters.
# Prints a table and OVERALL: PASS or FAIL (exit code 0 or 1).
suppressPackageStartupMessages(library(lme4))

source(file.path(dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))),
                 "mlref_common.R"))
setup <- bench_setup("check_random_effects")
zarvo <- setup$zarvo
work <- setup$work

set.seed(3602)
J <- 100; n <- 200
id <- rep(1000 + 7 * seq_len(J), each = n)
u0 <- rnorm(J)
u1 <- 0.5 * (0.3 * u0 + sqrt(1 - 0.09) * rnorm(J))
x <- rnorm(J * n)
y <- 2 + 0.5 * x + u0[rep(seq_len(J), each = n)] + u1[rep(seq_len(J), each = n)] * x + rnorm(J * n, sd = 1.5)
xm <- x
xm[runif(J * n) < 0.1] <- NA
d <- data.frame(id, y, x = xm)
write.table(d, "ranef.dat", row.names = FALSE, col.names = FALSE, na = "-99")
writeLines(c("DATA: ranef.dat;", "VARIABLES: id y x;", "MISSING: -99;", "CLUSTERID: id;", "MODEL: y ~ x | x;",
             "RANDOMEFFECT: ranef.csv;", "SEED: 3602; BURN: 2000; ITERATIONS: 10000;",
             "NIMPS: 200; SAVE: stacked = imps.dat; header;"), "ranef.imp")
before <- proc.time()
status <- system2(zarvo, c("ranef.imp", "--output", "ranef.out"), stdout = FALSE)
if (status != 0) stop("the engine failed: see ", file.path(work, "ranef.out"))
cat(sprintf("  engine: %.1f s\n", (proc.time() - before)[["elapsed"]]))

fit <- lmer(y ~ x + (x | id), data = d, REML = TRUE)
re <- ranef(fit, condVar = TRUE)$id
cv <- attr(re, "postVar")
fixed_var <- diag(as.matrix(vcov(fit)))
lme <- data.frame(cluster = as.numeric(rownames(re)), Intercept = re[, 1], x = re[, 2],
                  sd.Intercept = sqrt(cv[1, 1, ] + fixed_var[1]), sd.x = sqrt(cv[2, 2, ] + fixed_var[2]))
z <- read.csv("ranef.csv")
imps <- read.table("imps.dat", header = TRUE)

rows <- list()
verdict <- TRUE
add <- function(what, value, low, high) {
    ok <- value >= low && value <= high
    verdict <<- verdict && ok
    rows[[length(rows) + 1]] <<- data.frame(check = what, value = sprintf("%.4f", value),
                                            tolerance = sprintf("%g-%g", low, high), result = if (ok) "PASS" else "FAIL")
}
for (effect in c("Intercept", "x")) {
    e <- z[z$effect == effect, ]
    m <- merge(e, lme, by = "cluster")
    add(paste("corr(posterior mean, lme4::ranef),", effect), cor(m$mean, m[[effect]]), 0.99, 1)
    add(paste("posterior SD / sqrt(condVar + var(fixed)) (median),", effect), median(m$sd / m[[paste0("sd.", effect)]]),
        0.9, 1.1)
    pvname <- paste0("y.L2.", effect)
    first <- imps[!duplicated(paste(imps$imp, imps$id)), c("imp", "id", pvname)]
    pv_sd <- tapply(first[[pvname]], first$id, sd)
    pv_mean <- tapply(first[[pvname]], first$id, mean)
    k <- match(as.numeric(names(pv_sd)), e$cluster)
    add(paste("plausible values' SD / posterior SD (mean over clusters),", effect), mean(pv_sd / e$sd[k]), 0.9, 1.1)
    add(paste("share of clusters: |PV mean - posterior mean| < 3.5 SD/sqrt(200),", effect),
        mean(abs(pv_mean - e$mean[k]) < 3.5 * e$sd[k] / sqrt(200)), 0.99, 1)
}
print(do.call(rbind, rows), row.names = FALSE, right = FALSE)
cat(if (verdict) "OVERALL: PASS\n" else "OVERALL: FAIL\n")
quit(status = if (verdict) 0 else 1)
