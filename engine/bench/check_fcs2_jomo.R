#!/usr/bin/env Rscript
# FCS with CLUSTERID against jomo (jomo2com) on simulated two-level data: the joint
# model's posterior (grand means, Sigma_W, Sigma_B; the engine's from its regression
# form) against jomo's draws with the same priors (ZARVO_FCS_PRIOR=jomo: inverse
# Wishart, identity scale), means within 0.1 posterior SD; pooled estimates of a later
# two-level analysis (lme4::lmer on each imputed data set, Rubin's rules) within 3 x
# the combined Monte Carlo error + 0.05 SE; and the speed: CPU time for the same
# number of iterations and the smallest effective sample size per CPU second.
# Not part of the tests.
#
#   Rscript engine/bench/check_fcs2_jomo.R [ZARVO] [WORKDIR] [CLUSTERS] [SIZE] [LEVEL1]
suppressMessages({ library(jomo); library(lme4); library(coda) })
args <- commandArgs(TRUE)
zarvo <- normalizePath(if (length(args) >= 1) args[1] else "build-release/tree/zarvo")
work <- if (length(args) >= 2) args[2] else file.path(tempdir(), "zarvo-fcs2")
J <- if (length(args) >= 3) as.integer(args[3]) else 100
size <- if (length(args) >= 4) as.integer(args[4]) else 10
p <- if (length(args) >= 5) as.integer(args[5]) else 3
dir.create(work, showWarnings = FALSE, recursive = TRUE)
set.seed(3536)
n <- J * size
clus <- rep(seq_len(J), each = size)
w <- rnorm(J, 1, 1)
SB <- 0.3 * diag(p) + 0.2; SW <- 0.6 * diag(p) + 0.4
U <- MASS::mvrnorm(J, rep(0, p), SB) + 0.5 * w
E <- MASS::mvrnorm(n, rep(0, p), SW)
Y <- U[clus, , drop = FALSE] + E + matrix(seq_len(p), n, p, byrow = TRUE)
colnames(Y) <- paste0("y", seq_len(p))
d <- data.frame(school = clus, w = w[clus], Y)
d$y2[d$y1 > 1.5 & runif(n) < 0.4] <- NA
d$y3[runif(n) < 0.15] <- NA
d$w[clus %in% sample(J, J / 10)] <- NA
write.table(d, file.path(work, "d.dat"), row.names = FALSE, quote = FALSE, na = "NA")
burn <- 2000; iters <- 10000; m <- 20
# jomo's chain mixes more slowly (smallest ESS about a sixth of the engine's): a
# longer one keeps its Monte Carlo error well under the 0.1 SD tolerance.
jomoIters <- as.integer(Sys.getenv("JOMO_ITERATIONS", "40000"))
vars <- c(paste0("y", seq_len(p)), "w")
writeLines(c("DATA: d.dat;", "CLUSTERID: school;", paste0("FCS: ", paste(vars, collapse = " "), ";"), "SEED: 8;",
             sprintf("BURN: %d;", burn), sprintf("ITERATIONS: %d;", iters), "CHAINS: 1;", sprintf("NIMPS: %d;", m),
             "SAVE: stacked = imps.dat;"), file.path(work, "f.imp"))
Sys.setenv(ZARVO_FCS_PRIOR = "jomo")
t0 <- proc.time()
st <- system2(zarvo, c(file.path(work, "f.imp"), "--traceplot", file.path(work, "trace"), "--output",
                       file.path(work, "f.out")), stdout = FALSE)
et <- proc.time() - t0
engineCpu <- et[["user.child"]] + et[["sys.child"]]
stopifnot(st == 0)
labels <- read.table(file.path(work, "trace", "labels.dat"), skip = 1, stringsAsFactors = FALSE)
draws <- read.csv(file.path(work, "trace", "burn1.csv"), header = FALSE)[-(1:burn), -1]
col <- function(o, kind, det) which(labels$V1 == o & labels$V2 == kind & labels$V3 == det)
# A covariance matrix from its regression form (each on the ones before it).
sigmaOf <- function(row, names, slope, variance) {
  k <- length(names); B <- matrix(0, k, k); s2 <- numeric(k)
  for (i in seq_len(k)) {
    s2[i] <- row[[variance(i)]]
    if (i > 1) for (j in 1:(i - 1)) B[i, j] <- row[[slope(i, j)]]
  }
  A <- solve(diag(k) - B)
  A %*% diag(s2, k) %*% t(A)
}
ys <- paste0("y", seq_len(p))
l2 <- c("w", paste0(ys, "#1"))
lower <- function(S) S[lower.tri(S, diag = TRUE)]
eng <- t(apply(draws, 1, function(r) {
  r <- as.list(r)
  gm <- c(sapply(ys, function(y) r[[col(y, "Grand Mean#1", "Mean")]]), r[[col("w", "Grand Mean", "Mean")]])
  sw <- sigmaOf(r, ys, function(i, j) col(ys[i], "Level-1", ys[j]), function(i) col(ys[i], "Level-1", "Residual Var."))
  sb <- sigmaOf(r, l2, function(i, j) if (i == 1) NA else col(ys[i - 1], "Level-2", paste0("#1 ~ ", l2[j])),
                function(i) if (i == 1) col("w", "Level-2", "Residual Var.") else col(ys[i - 1], "Level-2", "Var(#1)"))
  # jomo's level-2 order: the random effects of y, then w.
  o <- c(2:(p + 1), 1)
  c(gm, lower(sw), lower(sb[o, o]))
}))
X <- matrix(1, n, 1); X2 <- matrix(1, J, 1)
Y2 <- data.frame(w = d$w[!duplicated(clus)])
Y2full <- d[, "w", drop = FALSE]
t0 <- proc.time()
ch <- jomo2com.MCMCchain(Y.con = d[, ys], Y2.con = Y2full, X = X, X2 = matrix(1, n, 1), clus = clus,
                         nburn = burn + jomoIters, output = 0)
jt <- proc.time() - t0
jomoCpu <- jt[["user.self"]] + jt[["sys.self"]]
keep <- (burn + 1):(burn + jomoIters)
jb <- t(matrix(ch$collectbeta[, , keep], ncol = length(keep)))
j2 <- as.vector(ch$collect.l2.beta[, , keep])
jo <- t(apply(ch$collectomega[, , keep], 3, lower))
ju <- t(apply(ch$collectcovu[, , keep], 3, lower))
jom <- cbind(jb, j2, jo, ju)
nm <- c(paste0("m_", ys), "m_w", paste0("SW", seq_len(ncol(jo))), paste0("SB", seq_len(ncol(ju))))
cat(sprintf("\nTwo-level joint model: engine (%d draws) vs jomo2com.MCMCchain (%d), %d clusters of %d\n", iters,
            jomoIters, J, size))
cat(sprintf("%-8s %10s %10s %10s %8s %s\n", "param", "engine", "jomo", "jomo SD", "diff/SD", ""))
ok <- TRUE
for (k in seq_along(nm)) {
  z <- (mean(eng[, k]) - mean(jom[, k])) / sd(jom[, k])
  pass <- abs(z) < 0.1
  ok <- ok && pass
  cat(sprintf("%-8s %10.4f %10.4f %10.4f %8.3f %s\n", nm[k], mean(eng[, k]), mean(jom[, k]), sd(jom[, k]), z,
              if (pass) "PASS" else "FAIL"))
}
# Pooled two-level analysis of each imputed data set.
pooled <- function(sets) {
  fits <- lapply(sets, function(x) lmer(y1 ~ y2 + w + (1 | school), data = x))
  est <- sapply(fits, fixef); se <- sapply(fits, function(f) sqrt(diag(as.matrix(vcov(f)))))
  B <- apply(est, 1, var)
  list(est = rowMeans(est), se = sqrt(rowMeans(se^2) + (1 + 1 / length(sets)) * B), mcse = sqrt(B / length(sets)))
}
imps <- read.table(file.path(work, "imps.dat"))
colnames(imps) <- c("imp", colnames(d))
pe <- pooled(split(imps[, -1], imps$imp))
jimp <- jomo2com(Y.con = d[, ys], Y2.con = Y2full, X = X, X2 = matrix(1, n, 1), clus = clus, nburn = 2000,
                 nbetween = 200, nimp = m, output = 0)
jimp <- jimp[jimp$Imputation > 0, ]
jimp$school <- jimp$clus
pj <- pooled(split(jimp, jimp$Imputation))
cat(sprintf("\nPooled lmer(y1 ~ y2 + w + (1 | school)), %d imputations each\n", m))
cat(sprintf("%-12s %9s %9s %9s %9s %s\n", "coef", "engine", "jomo", "SE", "bound", ""))
for (k in seq_along(pe$est)) {
  bound <- 3 * sqrt(pe$mcse[k]^2 + pj$mcse[k]^2) + 0.05 * pe$se[k]
  pass <- abs(pe$est[k] - pj$est[k]) < bound
  ok <- ok && pass
  cat(sprintf("%-12s %9.4f %9.4f %9.4f %9.4f %s\n", names(pe$est)[k], pe$est[k], pj$est[k], pe$se[k], bound,
              if (pass) "PASS" else "FAIL"))
}
essE <- min(effectiveSize(eng)); essJ <- min(effectiveSize(jom))
perIterE <- engineCpu / (burn + iters); perIterJ <- jomoCpu / (burn + jomoIters)
cat(sprintf("\nSpeed, one chain (the engine's run includes its %d imputations):\n", m))
cat(sprintf("  engine: %.2f CPU s for %d iterations, smallest ESS %.0f of %d, %.1f per CPU s\n", engineCpu, burn + iters,
            essE, iters, essE / engineCpu))
cat(sprintf("  jomo:   %.2f CPU s for %d iterations, smallest ESS %.0f of %d, %.1f per CPU s\n", jomoCpu, burn + jomoIters,
            essJ, jomoIters, essJ / jomoCpu))
cat(sprintf("  ratio:  %.1f x jomo's CPU speed per iteration, %.1f x its smallest ESS per CPU s\n", perIterJ / perIterE,
            (essE / engineCpu) / (essJ / jomoCpu)))
cat(if (ok) "OVERALL: PASS\n" else "OVERALL: FAIL\n")
