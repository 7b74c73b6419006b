#!/usr/bin/env Rscript
# FCS (single level) against jomo (jomo1con) and mice on simulated data: the joint
# model's posterior (grand means and the covariance matrix, the engine's from its
# regression parameterisation) against jomo's draws (means within 0.1 posterior SD),
# and the pooled estimates of a later analysis model, lm(y3 ~ y1 + y2), within 3 x the
# combined Monte Carlo error + 0.05 SE.  Not part of the tests.
#
#   Rscript engine/bench/check_fcs_jomo.R [ZARVO] [WORKDIR]
suppressMessages({ library(jomo); library(mice) })
args <- commandArgs(TRUE)
zarvo <- if (length(args) >= 1) args[1] else "build-release/tree/zarvo"
work <- if (length(args) >= 2) args[2] else file.path(tempdir(), "zarvo-fcs")
dir.create(work, showWarnings = FALSE, recursive = TRUE)
set.seed(3535)
n <- 1000
mu <- c(2, -1, 5)
S <- matrix(c(1, 0.5, 0.3, 0.5, 1, -0.2, 0.3, -0.2, 1.5), 3)
Y <- MASS::mvrnorm(n, mu, S)
colnames(Y) <- c("y1", "y2", "y3")
d <- as.data.frame(Y)
d$y2[d$y1 > 2 & runif(n) < 0.5] <- NA   # at random given y1
d$y3[runif(n) < 0.2] <- NA
d$y1[runif(n) < 0.1] <- NA
write.table(d, file.path(work, "d.dat"), row.names = FALSE, quote = FALSE, na = "-99")
m <- 50
writeLines(c("DATA: d.dat;", "MISSING: -99;", "FCS: y1 y2 y3;", "SEED: 7;", "BURN: 2000;", "ITERATIONS: 10000;",
             sprintf("NIMPS: %d;", m), "SAVE: stacked = imps.dat;"), file.path(work, "f.imp"))
t0 <- proc.time()
st <- system2(normalizePath(zarvo), c(file.path(work, "f.imp"), "--traceplot", file.path(work, "trace"),
                                       "--output", file.path(work, "f.out")), stdout = FALSE)
engineTime <- (proc.time() - t0)[["elapsed"]]
stopifnot(st == 0)
labels <- read.table(file.path(work, "trace", "labels.dat"), skip = 1, stringsAsFactors = FALSE)
draws <- do.call(rbind, lapply(1:2, function(k) {
  x <- read.csv(file.path(work, "trace", sprintf("burn%d.csv", k)), header = FALSE)
  x[-(1:2000), -1]
}))
col <- function(o, kind, det) which(labels$V1 == o & labels$V2 == kind & labels$V3 == det)
# Sigma from the regressions y_k = b0 + sum b_kj y_j + e_k, in order y1, y2, y3.
sigmaOf <- function(row) {
  B <- matrix(0, 3, 3); s2 <- numeric(3); nm <- c("y1", "y2", "y3")
  for (k in 1:3) {
    s2[k] <- row[[col(nm[k], "Variance", "Residual Var.")]]
    if (k > 1) for (j in 1:(k - 1)) B[k, j] <- row[[col(nm[k], "Beta", nm[j])]]
  }
  A <- solve(diag(3) - B)
  A %*% diag(s2) %*% t(A)
}
eng <- t(apply(draws, 1, function(r) {
  s <- sigmaOf(as.list(r))
  c(r[[col("y1", "Grand Mean", "Mean")]], r[[col("y2", "Grand Mean", "Mean")]], r[[col("y3", "Grand Mean", "Mean")]],
    s[1, 1], s[2, 1], s[3, 1], s[2, 2], s[3, 2], s[3, 3])
}))
names <- c("mu1", "mu2", "mu3", "S11", "S21", "S31", "S22", "S32", "S33")
Yj <- d[, 1:3]
X <- matrix(1, n, 1)
t0 <- proc.time()
ch <- jomo1con.MCMCchain(Yj, X, nburn = 20000, output = 0)
jomoTime <- (proc.time() - t0)[["elapsed"]]
keep <- 2001:20000
jb <- t(ch$collectbeta[1, , keep])
jo <- ch$collectomega[, , keep]
jom <- cbind(jb, jo[1, 1, ], jo[2, 1, ], jo[3, 1, ], jo[2, 2, ], jo[3, 2, ], jo[3, 3, ])
cat("\nJoint model's posterior: engine vs jomo1con (18,000 draws)\n")
cat(sprintf("%-6s %10s %10s %10s %10s %8s %s\n", "param", "engine", "jomo", "jomo SD", "truth", "diff/SD", ""))
truth <- c(mu, S[1, 1], S[2, 1], S[3, 1], S[2, 2], S[3, 2], S[3, 3])
ok <- TRUE
for (k in seq_along(names)) {
  z <- (mean(eng[, k]) - mean(jom[, k])) / sd(jom[, k])
  pass <- abs(z) < 0.1
  ok <- ok && pass
  cat(sprintf("%-6s %10.4f %10.4f %10.4f %10.4f %8.3f %s\n", names[k], mean(eng[, k]), mean(jom[, k]), sd(jom[, k]),
              truth[k], z, if (pass) "PASS" else "FAIL"))
}
# Pooled analysis: lm(y3 ~ y1 + y2) on each imputed data set.
pooled <- function(list) {
  fits <- lapply(list, function(x) lm(y3 ~ y1 + y2, data = x))
  est <- sapply(fits, coef); se <- sapply(fits, function(f) sqrt(diag(vcov(f))))
  qbar <- rowMeans(est); B <- apply(est, 1, var); W <- rowMeans(se^2)
  list(est = qbar, se = sqrt(W + (1 + 1 / length(list)) * B), mcse = sqrt(B / length(list)))
}
imps <- read.table(file.path(work, "imps.dat"))
colnames(imps) <- c("imp", "y1", "y2", "y3")
pe <- pooled(split(imps[, -1], imps$imp))
jimp <- jomo1con(Yj, X, nburn = 2000, nbetween = 200, nimp = m, output = 0)
pj <- pooled(split(jimp[jimp$Imputation > 0, c("y1", "y2", "y3")], jimp$Imputation[jimp$Imputation > 0]))
mi <- mice(d, m = m, method = "norm", printFlag = FALSE, seed = 1)
pm <- pooled(lapply(1:m, function(k) complete(mi, k)))
cat(sprintf("\nPooled lm(y3 ~ y1 + y2), %d imputations each: |engine - ref| < 3 x combined MC error + 0.05 SE\n", m))
cat(sprintf("%-12s %-5s %9s %9s %9s %9s %s\n", "coef", "ref", "engine", "ref", "SE", "bound", ""))
for (k in 1:3) for (ref in list(list("jomo", pj), list("mice", pm))) {
  r <- ref[[2]]
  bound <- 3 * sqrt(pe$mcse[k]^2 + r$mcse[k]^2) + 0.05 * pe$se[k]
  pass <- abs(pe$est[k] - r$est[k]) < bound
  ok <- ok && pass
  cat(sprintf("%-12s %-5s %9.4f %9.4f %9.4f %9.4f %s\n", names(pe$est)[k], ref[[1]], pe$est[k], r$est[k], pe$se[k], bound,
              if (pass) "PASS" else "FAIL"))
}
cat(sprintf("\nElapsed: engine %.1f s (2 chains of 2,000 + 10,000 and %d imputations), jomo chain %.1f s (20,000)\n",
            engineTime, m, jomoTime))
cat(if (ok) "OVERALL: PASS\n" else "OVERALL: FAIL\n")
