#!/usr/bin/env Rscript
# FCS with CLUSTERID on real data, mice::popmis (2,000 pupils in 100 schools, popular
# missing for 848): the engine's imputations against jomo2com's (the same joint model
# of popular, sex and teachpop at level 1 and texp at level 2, with jomo's priors,
# ZARVO_FCS_PRIOR=jomo), each analysed with lmer(popular ~ sex + texp + (1 | school))
# and pooled by Rubin's rules: within 3 x the combined Monte Carlo error + 0.05 SE.
# The complete data (mice::popmis holds only the incomplete version) are unknown, so
# the reference is jomo's pooled estimate. Not part of the tests.
#
#   Rscript engine/bench/check_fcs2_popmis.R [ZARVO] [WORKDIR] [IMPUTATIONS]
suppressMessages({ library(mice); library(jomo); library(lme4) })
args <- commandArgs(TRUE)
zarvo <- normalizePath(if (length(args) >= 1) args[1] else "build-release/tree/zarvo")
work <- if (length(args) >= 2) args[2] else file.path(tempdir(), "zarvo-popmis")
m <- if (length(args) >= 3) as.integer(args[3]) else 50
dir.create(work, showWarnings = FALSE, recursive = TRUE)
d <- popmis[, c("school", "popular", "sex", "teachpop", "texp")]
write.table(d, file.path(work, "popmis.dat"), row.names = FALSE, quote = FALSE, na = "NA")
writeLines(c("DATA: popmis.dat;", "CLUSTERID: school;", "FCS: popular sex teachpop texp;", "SEED: 2000;",
             "BURN: 2000;", sprintf("ITERATIONS: %d;", 200 * m), sprintf("NIMPS: %d;", m),
             "SAVE: stacked = imps.dat;"), file.path(work, "f.imp"))
Sys.setenv(ZARVO_FCS_PRIOR = "jomo")
stopifnot(system2(zarvo, c(file.path(work, "f.imp"), "--output", file.path(work, "f.out")), stdout = FALSE) == 0)
pooled <- function(sets) {
  fits <- lapply(sets, function(x) lmer(popular ~ sex + texp + (1 | school), data = x))
  est <- sapply(fits, fixef); se <- sapply(fits, function(f) sqrt(diag(as.matrix(vcov(f)))))
  B <- apply(est, 1, var)
  list(est = rowMeans(est), se = sqrt(rowMeans(se^2) + (1 + 1 / length(sets)) * B), mcse = sqrt(B / length(sets)))
}
imps <- read.table(file.path(work, "imps.dat"))
colnames(imps) <- c("imp", colnames(d))
pe <- pooled(split(imps[, -1], imps$imp))
set.seed(2000)
j <- jomo2com(Y.con = d[, c("popular", "sex", "teachpop")], Y2.con = d[, "texp", drop = FALSE],
              X = matrix(1, nrow(d), 1), X2 = matrix(1, nrow(d), 1), clus = d$school, nburn = 2000, nbetween = 200,
              nimp = m, output = 0)
j <- j[j$Imputation > 0, ]
j$school <- j$clus
pj <- pooled(split(j, j$Imputation))
cat(sprintf("\nmice::popmis, lmer(popular ~ sex + texp + (1 | school)), %d imputations each\n", m))
cat(sprintf("%-12s %9s %9s %9s %9s %s\n", "coef", "engine", "jomo", "SE", "bound", ""))
ok <- TRUE
for (k in seq_along(pe$est)) {
  bound <- 3 * sqrt(pe$mcse[k]^2 + pj$mcse[k]^2) + 0.05 * pe$se[k]
  pass <- abs(pe$est[k] - pj$est[k]) < bound
  ok <- ok && pass
  cat(sprintf("%-12s %9.4f %9.4f %9.4f %9.4f %s\n", names(pe$est)[k], pe$est[k], pj$est[k], pe$se[k], bound,
              if (pass) "PASS" else "FAIL"))
}
cat(if (ok) "OVERALL: PASS\n" else "OVERALL: FAIL\n")
