#!/usr/bin/env Rscript
# FCS with CLUSTERID and ordinal variables against jomo (jomo1ranmix: level-1 variables with a random intercept each, the
# same model as jomo2com's without level-2 variables) on simulated two-level
# data: 10 level-1 variables (6 continuous, 3 ordinal with 3-5 categories, 1 binary
# declared ORDINAL), 2,000 rows in 100 clusters, values missing in 7 of them.
#  - Pooled estimates of a later two-level analysis (lme4::lmer on each of 20 imputed
#    data sets, Rubin's rules) within 3 x the combined Monte Carlo error + 0.05 SE.
#  - The joint model's parameters where the two models correspond, against jomo's draws
#    (means within 0.1 posterior SD): the continuous variables' grand means, Sigma_W and
#    Sigma_B, and the binary's latent response on jomo's scale (within variance 1): its
#    standardised grand mean and within correlations. jomo's ordinal variables are
#    unordered (K - 1 latent scores), so theirs do not correspond. Engine with
#    ZARVO_FCS_PRIOR=jomo (identity inverse Wishart scales, as jomo's defaults).
#  - Speed: CPU time of the same burn-in and iterations between imputations (20
#    imputations), medians of RUNS runs each, and the smallest ESS per CPU second.
# Not part of the tests.
#
#   Rscript engine/bench/check_fcs2_categorical.R [ZARVO] [WORKDIR]
#   (RUNS=3 BURN=1000 BETWEEN=100 JOMO_ITERATIONS=4000 ENGINE_ITERATIONS=20000 in the
#   environment; jomo takes about 60 ms an iteration here)
suppressMessages({ library(jomo); library(lme4); library(coda) })
args <- commandArgs(TRUE)
zarvo <- normalizePath(if (length(args) >= 1) args[1] else "build-erel/tree/zarvo")
work <- if (length(args) >= 2) args[2] else file.path(tempdir(), "zarvo-fcs2-cat")
dir.create(work, showWarnings = FALSE, recursive = TRUE)
env <- function(name, default) as.integer(Sys.getenv(name, default))
runs <- env("RUNS", "3"); burn <- env("BURN", "1000"); between <- env("BETWEEN", "100"); m <- 20
jomoIters <- env("JOMO_ITERATIONS", "4000"); engineIters <- env("ENGINE_ITERATIONS", "20000")
set.seed(351)
J <- 100; size <- 20; n <- J * size
clus <- rep(seq_len(J), each = size)
p <- 10
SB <- 0.25 * diag(p) + 0.15; SW <- 0.5 * diag(p) + 0.5
Y <- MASS::mvrnorm(J, rep(0, p), SB)[clus, ] + MASS::mvrnorm(n, rep(0, p), SW)
d <- data.frame(school = clus)
for (k in 1:6) d[[paste0("x", k)]] <- round(Y[, k] + k, 4)
cutAt <- function(v, c) as.integer(cut(v, c(-Inf, c, Inf)))
d$o1 <- cutAt(Y[, 7], c(-0.8, 0, 0.8))
d$o2 <- cutAt(Y[, 8], c(-0.5, 0.6))
d$o3 <- cutAt(Y[, 9], c(-1, -0.2, 0.5, 1.2))
d$b1 <- cutAt(Y[, 10], 0.3) - 1L
d$x2[d$x1 > 2 & runif(n) < 0.3] <- NA
for (v in c("x3", "x5", "o1", "o2", "o3", "b1")) d[[v]][runif(n) < 0.15] <- NA
write.table(d, file.path(work, "d.dat"), row.names = FALSE, col.names = FALSE, quote = FALSE, na = "-99")
con <- paste0("x", 1:6); cat <- c("o1", "o2", "o3", "b1")
syntax <- function(iters, nimps, seed, save) {
  c("DATA: d.dat;", paste("VARIABLES: school", paste(c(con, cat), collapse = " "), ";"), "MISSING: -99;",
    "CLUSTERID: school;", "ORDINAL: o1 o2 o3 b1;", paste0("FCS: ", paste(c(con, cat), collapse = " "), ";"),
    sprintf("SEED: %d;", seed), sprintf("BURN: %d;", burn), sprintf("ITERATIONS: %d;", iters), "CHAINS: 1;",
    sprintf("NIMPS: %d;", nimps), if (save) "SAVE: stacked = imps.dat;")
}
runEngine <- function(lines, trace) {
  writeLines(lines, file.path(work, "f.imp"))
  t0 <- proc.time()
  st <- system2(zarvo, c(file.path(work, "f.imp"), if (trace) c("--traceplot", file.path(work, "trace")), "--output",
                         file.path(work, "f.out")), stdout = FALSE)
  stopifnot(st == 0)
  et <- proc.time() - t0
  et[["user.child"]] + et[["sys.child"]]
}
Y.con <- d[, con]
Y.cat <- d[, cat]
numcat <- c(4, 3, 5, 2)
X <- matrix(1, n, 1)

# Speed: 20 imputations, the same burn-in and iterations between imputations.
Sys.setenv(ZARVO_FCS_PRIOR = "jomo")
engineTimes <- sapply(seq_len(runs), function(r) runEngine(syntax(m * between, m, r, TRUE), FALSE))
jomoTimes <- sapply(seq_len(runs), function(r) {
  set.seed(r)
  t0 <- proc.time()
  jimp <- jomo1ranmix(Y.con = Y.con, Y.cat = Y.cat, Y.numcat = numcat, X = X, Z = X, clus = clus, nburn = burn,
                   nbetween = between, nimp = m, output = 0)
  jt <- proc.time() - t0
  if (r == 1) assign("jimp", jimp, envir = globalenv())
  jt[["user.self"]] + jt[["sys.self"]]
})
imps <- read.table(file.path(work, "imps.dat"))
colnames(imps) <- c("imp", colnames(d))

# Pooled lmer of each imputed data set.
pooled <- function(sets) {
  fits <- lapply(sets, function(x) lmer(x1 ~ x2 + x5 + o1 + o3 + b1 + (1 | school), data = x))
  est <- sapply(fits, fixef); se <- sapply(fits, function(f) sqrt(diag(as.matrix(vcov(f)))))
  B <- apply(est, 1, var)
  list(est = rowMeans(est), se = sqrt(rowMeans(se^2) + (1 + 1 / length(sets)) * B), mcse = sqrt(B / length(sets)))
}
pe <- pooled(split(imps[, -1], imps$imp))
ji <- jimp[jimp$Imputation > 0, ]
for (v in cat) ji[[v]] <- as.numeric(as.character(ji[[v]]))
ji$school <- ji$clus
pj <- pooled(split(ji, ji$Imputation))
ok <- TRUE
cat(sprintf("\nPooled lmer(x1 ~ x2 + x5 + o1 + o3 + b1 + (1 | school)), %d imputations each\n", m))
cat(sprintf("%-12s %9s %9s %9s %9s %s\n", "coef", "engine", "jomo", "SE", "bound", ""))
for (k in seq_along(pe$est)) {
  bound <- 3 * sqrt(pe$mcse[k]^2 + pj$mcse[k]^2) + 0.05 * pe$se[k]
  pass <- abs(pe$est[k] - pj$est[k]) < bound
  ok <- ok && pass
  cat(sprintf("%-12s %9.4f %9.4f %9.4f %9.4f %s\n", names(pe$est)[k], pe$est[k], pj$est[k], pe$se[k], bound,
              if (pass) "PASS" else "FAIL"))
}

# The joint model's posterior, one long chain each.
engineCpu <- runEngine(syntax(engineIters, 2, 8, FALSE), TRUE)
labels <- read.table(file.path(work, "trace", "labels.dat"), skip = 1, stringsAsFactors = FALSE)
draws <- as.matrix(read.csv(file.path(work, "trace", "burn1.csv"), header = FALSE)[-(1:burn), -1])
col <- function(o, kind, det) { k <- which(labels$V1 == o & labels$V2 == kind & labels$V3 == det); stopifnot(length(k) == 1); k }
lv <- c(con, cat)
sigmaOf <- function(row, names, slope, variance) {
  k <- length(names); B <- matrix(0, k, k); s2 <- numeric(k)
  for (i in seq_len(k)) {
    s2[i] <- variance(row, i)
    if (i > 1) for (j in 1:(i - 1)) B[i, j] <- row[slope(i, j)]
  }
  A <- solve(diag(k) - B)
  A %*% diag(s2, k) %*% t(A)
}
lower <- function(S) S[lower.tri(S, diag = TRUE)]
pc <- length(con); b <- p # the binary is the last column
wVar <- function(row, i) if (i <= pc) row[col(lv[i], "Level-1", "Residual Var.")] else 1
bVar <- function(row, i) row[col(lv[i], "Level-2", "Var(#1)")]
eng <- t(apply(draws, 1, function(r) {
  sw <- sigmaOf(r, lv, function(i, j) col(lv[i], "Level-1", lv[j]), wVar)
  sb <- sigmaOf(r, lv, function(i, j) col(lv[i], "Level-2", paste0("#1 ~ ", lv[j], "#1")), bVar)
  gm <- sapply(lv, function(y) r[col(y, "Grand Mean#1", "Mean")])
  s <- sqrt(sw[b, b])
  c(gm[1:pc], lower(sw[1:pc, 1:pc]), lower(sb[1:pc, 1:pc]), gm[b] / s, sw[b, 1:pc] / sqrt(diag(sw)[1:pc]) / s)
}))
set.seed(9)
t0 <- proc.time()
ch <- jomo1ranmix.MCMCchain(Y.con = Y.con, Y.cat = Y.cat, Y.numcat = numcat, X = X, Z = X, clus = clus,
                         nburn = burn + jomoIters, output = 0)
jt <- proc.time() - t0
jomoChainCpu <- jt[["user.self"]] + jt[["sys.self"]]
keep <- (burn + 1):(burn + jomoIters)
nl <- dim(ch$collectomega)[1]
jb <- t(matrix(ch$collectbeta[, , keep], ncol = length(keep)))
jo <- ch$collectomega[, , keep]; ju <- ch$collectcovu[, , keep]
# jomo's latent stands for the binary's first category or its second: the sign that
# makes its share of 1s the observed one (below a half here, so a negative mean).
flip <- if (mean(jb[, nl]) > 0) -1 else 1
jom <- t(sapply(seq_along(keep), function(t) {
  o <- jo[, , t]; u <- ju[, , t]
  c(jb[t, 1:pc], lower(o[1:pc, 1:pc]), lower(u[1:pc, 1:pc]), flip * jb[t, nl] / sqrt(o[nl, nl]),
    flip * o[nl, 1:pc] / sqrt(diag(o)[1:pc]) / sqrt(o[nl, nl]))
}))
nm <- c(paste0("m_", con), paste0("SW", seq_len(pc * (pc + 1) / 2)), paste0("SB", seq_len(pc * (pc + 1) / 2)),
        "m_b1/sd", paste0("rW_b1_", con))
cat(sprintf("\nJoint model: engine (%d draws) vs jomo1ranmix.MCMCchain (%d draws)\n", engineIters, jomoIters))
cat(sprintf("%-10s %10s %10s %10s %8s %s\n", "param", "engine", "jomo", "jomo SD", "diff/SD", ""))
worst <- 0
for (k in seq_along(nm)) {
  z <- (mean(eng[, k]) - mean(jom[, k])) / sd(jom[, k])
  worst <- max(worst, abs(z))
  pass <- abs(z) < 0.1
  ok <- ok && pass
  cat(sprintf("%-10s %10.4f %10.4f %10.4f %8.3f %s\n", nm[k], mean(eng[, k]), mean(jom[, k]), sd(jom[, k]), z,
              if (pass) "PASS" else "FAIL"))
}
cat(sprintf("largest |diff|/SD: %.3f over %d parameters\n", worst, length(nm)))
# jomo1ranmix's within covariances of the continuous variables came out about 0.7 SD
# below the engine's; jomo on the continuous variables alone (jomo1ran) shows which
# of the two keeps their within block as the continuous model has it.
set.seed(10)
cc <- jomo1ran.MCMCchain(Y = Y.con, X = X, Z = X, clus = clus, nburn = burn + jomoIters, output = 0)
jc <- cbind(t(matrix(cc$collectbeta[, , keep], ncol = length(keep))), t(apply(cc$collectomega[, , keep], 3, lower)),
            t(apply(cc$collectcovu[, , keep], 3, lower)))
k3 <- seq_len(ncol(jc))
cat(sprintf("\nThe continuous block: engine (with the ordinal variables) vs jomo1ran (continuous alone)\n"))
cat(sprintf("%-10s %10s %10s %10s %8s\n", "param", "engine", "jomo1ran", "SD", "diff/SD"))
worst <- 0
for (k in k3) {
  z <- (mean(eng[, k]) - mean(jc[, k])) / sd(jc[, k])
  worst <- max(worst, abs(z))
  cat(sprintf("%-10s %10.4f %10.4f %10.4f %8.3f\n", nm[k], mean(eng[, k]), mean(jc[, k]), sd(jc[, k]), z))
}
cat(sprintf("largest |diff|/SD: %.3f over %d parameters\n", worst, length(k3)))

# The smallest ESS per CPU second: the engine over all its recorded parameters, jomo
# over its fixed effects and both covariance matrices.
essE <- min(effectiveSize(draws))
jall <- cbind(jb, t(apply(jo, 3, lower)), t(apply(ju, 3, lower)))
jall <- jall[, apply(jall, 2, sd) > 0] # jomo's fixed latent variances left out
essJ <- min(effectiveSize(jall))
cat(sprintf("\nSpeed, 20 imputations, burn-in %d, %d iterations between imputations, %d runs each:\n", burn, between, runs))
cat(sprintf("  engine CPU s: %s (median %.2f)\n", paste(sprintf("%.2f", engineTimes), collapse = " "), median(engineTimes)))
cat(sprintf("  jomo1ranmix CPU s: %s (median %.2f)\n", paste(sprintf("%.2f", jomoTimes), collapse = " "), median(jomoTimes)))
cat(sprintf("  ratio: %.1f x jomo\n", median(jomoTimes) / median(engineTimes)))
cat(sprintf("Smallest ESS per CPU s, one chain: engine %.0f in %.2f s (%d + %d iterations) = %.1f/s;", essE, engineCpu,
            burn, engineIters, essE / engineCpu))
cat(sprintf(" jomo %.0f in %.2f s (%d + %d) = %.2f/s; ratio %.1f\n", essJ, jomoChainCpu, burn, jomoIters,
            essJ / jomoChainCpu, (essE / engineCpu) / (essJ / jomoChainCpu)))
cat(if (ok) "OVERALL: PASS\n" else "OVERALL: FAIL\n")
