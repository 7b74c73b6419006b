#!/usr/bin/env Rscript
# Checks the multilevel sampler against lme4 (complete data) and JAGS (the
# same model with missing level-1 and level-2 predictors). Not part of the
# tests: R, lme4 and rjags are for checking only.
#
#   Rscript engine/bench/check_multilevel.R ZARVO [WORKDIR]
#
# Data: 100 clusters of 20 rows, y = 1 + 0.5 x + 0.3 w + 0.2 x w + u0 + u1 x + e.
# Prints, per parameter, zarvo's posterior mean and SD, the reference, and
# the gap in zarvo's posterior SDs.
suppressPackageStartupMessages({ library(lme4); library(rjags) })
args <- commandArgs(trailingOnly = TRUE)
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))))
zarvo <- normalizePath(args[1])
work <- if (length(args) > 1) args[2] else tempfile("mlcheck")
dir.create(work, showWarnings = FALSE, recursive = TRUE)
setwd(work)

set.seed(1701)
J <- 100; m <- 20; N <- J * m
school <- rep(sample(1:100000, J), each = m)
w <- rep(rnorm(J), each = m)
x <- rnorm(N) + rep(rnorm(J, 0, 0.5), each = m) + 0.3 * w
y <- 1 + 0.5 * x + 0.3 * w + 0.2 * x * w + rep(rnorm(J, 0, 0.7), each = m) +
    rep(rnorm(J, 0, 0.3), each = m) * x + rnorm(N)
d <- data.frame(school, y, x, w)
write.table(d, "complete.dat", row.names = FALSE, quote = FALSE)
# Missing at random: x more often missing where y is high, w in clusters with high mean y.
dm <- d
dm$x[runif(N) < plogis(-1.6 + 0.8 * (y - mean(y)))] <- NA
ybar <- tapply(y, school, mean)[as.character(unique(school))]
wmiss <- unique(school)[runif(J) < plogis(-1.9 + 1.0 * (ybar - mean(ybar)))]
dm$w[dm$school %in% wmiss] <- NA
cat(sprintf("missing: x %.1f%%, w %.1f%% of clusters\n", 100 * mean(is.na(dm$x)), 100 * length(wmiss) / J))
write.table(dm, "missing.dat", row.names = FALSE, quote = FALSE, na = "-99")

run_zarvo <- function(data, iterations) {
    writeLines(c(sprintf("DATA: %s;", data), "MISSING: -99;", "CLUSTERID: school;",
                 "MODEL: y ~ x w x*w | x;", "SEED: 11;", "BURN: 2000;", sprintf("ITERATIONS: %d;", iterations)),
               "run.imp")
    unlink("tp", recursive = TRUE)
    t <- system.time(status <- system2(zarvo, c("run.imp", "--output", "run.out", "--traceplot", "tp"), stdout = FALSE))
    stopifnot(status == 0)
    labels <- read.table("tp/labels.dat", header = TRUE, quote = "\"", colClasses = "character")
    draws <- do.call(rbind, lapply(list.files("tp", "^burn", full.names = TRUE), function(f)
        read.csv(f, header = FALSE)[-(1:2000), -1, drop = FALSE]))
    names(draws) <- paste(labels[[1]], labels[[2]], labels[[3]])
    list(draws = draws, seconds = t[["elapsed"]])
}
row <- function(name, z, ref) {
    zm <- mean(z); zs <- sd(z)
    cat(sprintf("  %-34s %9.4f %9.4f %9.4f %9.4f %7.2f\n", name, zm, zs, ref[1], ref[2], (zm - ref[1]) / zs))
}

cat("\nComplete data: zarvo posterior vs lme4 REML (reference SD column: lme4 standard error; variances: no SE)\n")
cat(sprintf("  %-34s %9s %9s %9s %9s %7s\n", "parameter", "mean", "SD", "lme4", "SE", "gap/SD"))
z <- run_zarvo("complete.dat", 10000)$draws
f <- lmer(y ~ x * w + (1 + x | school), d)
co <- summary(f)$coefficients
for (k in seq_len(nrow(co))) {
    nm <- c("Intercept", "x", "w", "x*w")[k]
    row(paste("y Beta", nm), z[[paste("y Beta", nm)]], co[k, 1:2])
}
vc <- as.data.frame(VarCorr(f))
row("y Variance L2 Intercept (i)", z[["y Variance L2 Intercept (i)"]], c(vc$vcov[1], NA))
row("y Variance L2 x", z[["y Variance L2 x"]], c(vc$vcov[2], NA))
row("y Variance L2 (i), x", z[["y Variance L2 (i), x"]], c(vc$vcov[3], NA))
row("y Variance Residual Var.", z[["y Variance Residual Var."]], c(vc$vcov[4], NA))
for (nm in c("L2 Intercept (i)", "L2 x", "Residual Var.")) {
    k <- match(nm, c("L2 Intercept (i)", "L2 x", "x", "Residual Var."))
    cat(sprintf("  relative gap of %s median: %.1f%%\n", nm,
                100 * (median(z[[paste("y Variance", nm)]]) / vc$vcov[k] - 1)))
}

cat("\nMissing data: zarvo vs JAGS on the same model and priors\n")
zr <- run_zarvo("missing.dat", 20000)
z <- zr$draws
sdo <- function(v) sd(v, na.rm = TRUE)
A <- c(10 * sdo(dm$y), 10 * sdo(dm$y) / sdo(dm$x))
Ax <- 10 * sdo(dm$x)
wobs <- tapply(dm$w, dm$school, function(v) v[1])[as.character(unique(school))]
Aw <- 10 * sd(dm$w, na.rm = TRUE)
cl <- match(dm$school, unique(school))
model <- file.path(here, "multilevel.jags")
jd <- list(J = J, N = N, cl = cl, x = dm$x, y = dm$y, w = as.numeric(wobs), zero = c(0, 0), A = A, Ax = Ax)
# JAGS takes minutes: its draws are kept in the work folder for the next run.
cached <- file.path(work, "jags.rds")
t <- system.time(if (file.exists(cached)) js <- readRDS(cached) else {
    jm <- jags.model(model, jd, n.chains = 2, quiet = TRUE,
                     inits = list(list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = 1),
                                  list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = 2)))
    update(jm, 2000, progress.bar = "none")
    js <- coda.samples(jm, c("b", "Sigma", "s2", "a0", "a1", "g0", "s2x", "s2w", "tx"), 20000, progress.bar = "none")
    saveRDS(js, cached)
})
jall <- as.matrix(js)
ref <- function(col) c(mean(jall[, col]), sd(jall[, col]))
cat(sprintf("  %-34s %9s %9s %9s %9s %7s %7s\n", "parameter", "mean", "SD", "JAGS", "JAGS SD", "gap/SD", "SD ratio"))
pairs <- list(c("y Beta Intercept", "b[1]"), c("y Beta x", "b[2]"), c("y Beta w", "b[3]"), c("y Beta x*w", "b[4]"),
              c("y Variance L2 Intercept (i)", "Sigma[1,1]"), c("y Variance L2 x", "Sigma[2,2]"),
              c("y Variance L2 (i), x", "Sigma[2,1]"), c("y Variance Residual Var.", "s2"),
              c("x Beta Intercept", "a0"), c("x Beta w", "a1"), c("x Variance L2 Intercept (i)", "tx"),
              c("x Variance Residual Var.", "s2x"), c("w Beta Intercept", "g0"), c("w Variance Residual Var.", "s2w"))
for (p in pairs) {
    zz <- z[[p[1]]]; r <- ref(p[2])
    cat(sprintf("  %-34s %9.4f %9.4f %9.4f %9.4f %7.2f %7.3f\n", p[1], mean(zz), sd(zz), r[1], r[2],
                (mean(zz) - r[1]) / sd(zz), sd(zz) / r[2]))
}
cat(sprintf("\n  time: zarvo %.1f s, JAGS %.1f s (2 chains x 22,000 iterations%s)\n", zr$seconds, t[["elapsed"]],
            if (t[["elapsed"]] < 5) "; JAGS draws from the cache" else ""))
library(coda)
cat(sprintf("  smallest ESS: zarvo %.0f, JAGS %.0f\n", min(sapply(z[, sapply(pairs, `[`, 1)], function(v) effectiveSize(v))),
            min(effectiveSize(js[, sapply(pairs, `[`, 2)]))))
