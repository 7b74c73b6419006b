#!/usr/bin/env Rscript
# Checks the selection model (DROPOUT) against JAGS. Data missing not at random:
# y = 1 + 0.5 x1 + 0.3 x2 + e, and y is missing with probability
# Phi(-1.5 + 0.7 y + 0.3 x2) (about 35%), so the chance of a value being missing
# rises with the value itself. zarvo fits MODEL: y ~ x1 x2; DROPOUT: y ~ x2;
# JAGS fits the same joint model, y ~ dnorm and m ~ dbern(phi(a0 + a1 y + a2 x2)),
# with vague priors. Prints both posteriors, the gap in JAGS posterior SDs, the
# SD ratio and the smallest ESS per second of each; then the same data fitted as
# missing at random (no DROPOUT), to show the bias a MAR analysis has here.
#   Rscript engine/bench/check_mnar_jags.R ZARVO [WORKDIR] [N]
suppressMessages({library(rjags); library(coda)})
args <- commandArgs(trailingOnly = TRUE)
zarvo <- normalizePath(args[1])
dir <- if (length(args) > 1) args[2] else tempfile("zarvo-mnar")
n <- if (length(args) > 2) as.integer(args[3]) else 1000
dir.create(dir, showWarnings = FALSE)
set.seed(1907)
x1 <- rnorm(n)
x2 <- 0.3 * x1 + sqrt(1 - 0.09) * rnorm(n)
y <- 1 + 0.5 * x1 + 0.3 * x2 + rnorm(n)
m <- as.integer(runif(n) < pnorm(-1.5 + 0.7 * y + 0.3 * x2))
y[m == 1] <- NA
cat(sprintf("n = %d, %.1f%% of y missing\n", n, 100 * mean(m)))
write.table(data.frame(y, x1, x2), file.path(dir, "mnar.dat"), row.names = FALSE, col.names = FALSE, na = ".")

burn <- 5000; iters <- 20000
run <- function(name, extra) {
    syntax <- file.path(dir, paste0(name, ".imp"))
    writeLines(c("DATA: mnar.dat;", "VARIABLES: y x1 x2;", "MODEL: y ~ x1 x2;", extra, "SEED: 5;",
                 paste0("BURN: ", burn, ";"), paste0("ITERATIONS: ", iters, ";"), "CHAINS: 2;"), syntax)
    tp <- file.path(dir, paste0(name, ".tp"))
    sec <- system.time(system2(zarvo, c(syntax, "--traceplot", tp, "--output", file.path(dir, paste0(name, ".out"))),
                               stdout = FALSE))[["elapsed"]]
    labels <- read.table(file.path(tp, "labels.dat"), header = TRUE)
    draws <- lapply(1:2, function(k) {
        d <- as.matrix(read.csv(file.path(tp, paste0("burn", k, ".csv")), header = FALSE))[-(1:burn), -1]
        colnames(d) <- paste(labels[[1]], labels[[2]], labels[[3]])
        mcmc(d)
    })
    list(draws = draws, seconds = sec)
}
mnar <- run("mnar", "DROPOUT: y ~ x2;")
mar <- run("mar", character(0))

model <- "
model {
  for (i in 1:n) {
    y[i] ~ dnorm(b0 + b1 * x1[i] + b2 * x2[i], prec)
    m[i] ~ dbern(phi(a0 + a1 * y[i] + a2 * x2[i]))
  }
  b0 ~ dnorm(0, 1e-4); b1 ~ dnorm(0, 1e-4); b2 ~ dnorm(0, 1e-4)
  a0 ~ dnorm(0, 1e-4); a1 ~ dnorm(0, 1e-4); a2 ~ dnorm(0, 1e-4)
  prec ~ dgamma(0.001, 0.001)
  s2 <- 1 / prec
}"
t0 <- proc.time()
jm <- jags.model(textConnection(model), data = list(y = y, m = m, x1 = x1, x2 = x2, n = n), n.chains = 2,
                 inits = lapply(1:2, function(k) list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = k)),
                 quiet = TRUE)
update(jm, burn, progress.bar = "none")
js <- coda.samples(jm, c("b0", "b1", "b2", "s2", "a0", "a1", "a2"), iters, progress.bar = "none")
jsec <- (proc.time() - t0)[["elapsed"]]

pairs <- c("y Beta Intercept" = "b0", "y Beta x1" = "b1", "y Beta x2" = "b2", "y Variance Residual Var." = "s2",
           "y.missing Beta Intercept" = "a0", "y.missing Beta y" = "a1", "y.missing Beta x2" = "a2")
truth <- c(1, 0.5, 0.3, 1, -1.5, 0.7, 0.3)
zall <- do.call(rbind, lapply(mnar$draws, as.matrix)); jall <- do.call(rbind, lapply(js, as.matrix))
tab <- data.frame(truth = truth, zarvo_mean = colMeans(zall[, names(pairs)]), zarvo_sd = apply(zall[, names(pairs)], 2, sd),
                  jags_mean = colMeans(jall[, pairs]), jags_sd = apply(jall[, pairs], 2, sd))
tab$gap_sd <- (tab$zarvo_mean - tab$jags_mean) / tab$jags_sd
tab$sd_ratio <- tab$zarvo_sd / tab$jags_sd
zess <- effectiveSize(mcmc.list(lapply(mnar$draws, function(d) mcmc(d[, names(pairs)]))))
jess <- effectiveSize(js[, pairs])
tab$zarvo_ess <- zess; tab$jags_ess <- jess
# The Monte Carlo error of a gap: both means carry it, in JAGS SDs.
tab$mc_error_sd <- sqrt(tab$zarvo_sd^2 / zess + tab$jags_sd^2 / jess) / tab$jags_sd
cat("\nSelection model (DROPOUT) against JAGS:\n")
print(round(tab, 4))
cat(sprintf("smallest ESS/s: zarvo %.1f (%.1f s), JAGS %.1f (%.1f s), ratio %.1f\n", min(zess) / mnar$seconds,
            mnar$seconds, min(jess) / jsec, jsec, (min(zess) / mnar$seconds) / (min(jess) / jsec)))

marall <- do.call(rbind, lapply(mar$draws, as.matrix))
keep <- names(pairs)[1:4]
bias <- data.frame(truth = truth[1:4], mar_mean = colMeans(marall[, keep]), mar_sd = apply(marall[, keep], 2, sd),
                   mnar_mean = colMeans(zall[, keep]), mnar_sd = apply(zall[, keep], 2, sd))
bias$mar_bias_sd <- (bias$mar_mean - bias$truth) / bias$mar_sd
bias$mnar_bias_sd <- (bias$mnar_mean - bias$truth) / bias$mnar_sd
cat("\nThe same data as missing at random (no DROPOUT) and as MNAR, against the truth:\n")
print(round(bias, 4))
