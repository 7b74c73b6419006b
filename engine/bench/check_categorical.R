#!/usr/bin/env Rscript
# Checks the engine's categorical outcomes against MCMCpack on simulated
# complete data: ordinal probit (MCMCoprobit), binary probit (MCMCprobit) and
# logistic (MCMClogit). Prints, per parameter, both posterior means and SDs,
# the gap in posterior SDs, the SD ratio, and the smallest ESS per second of
# each program (elapsed time of the sampler alone for MCMCpack, of the whole
# process for zarvo).
#   Rscript engine/bench/check_categorical.R ZARVO [WORKDIR] [N]
suppressMessages({library(MCMCpack); library(coda)})
args <- commandArgs(trailingOnly = TRUE)
zarvo <- normalizePath(args[1])
dir <- if (length(args) > 1) args[2] else tempfile("zarvo-cat")
n <- if (length(args) > 2) as.integer(args[3]) else 2000
dir.create(dir, showWarnings = FALSE)
set.seed(18)
x1 <- rnorm(n); x2 <- rnorm(n); x3 <- rbinom(n, 1, 0.4)
y <- cut(0.6 * x1 - 0.4 * x2 + 0.5 * x3 + rnorm(n), c(-Inf, -1, -0.2, 0.5, 1.3, Inf), labels = FALSE)
b <- rbinom(n, 1, plogis(-0.3 + 0.8 * x1 - 0.5 * x2))
bp <- as.integer(0.2 + 0.7 * x1 - 0.3 * x2 + rnorm(n) > 0)
d <- data.frame(y, b, bp, x1, x2, x3)
write.table(d, file.path(dir, "cat.dat"), row.names = FALSE, col.names = FALSE)

run_zarvo <- function(outcome, declare, burn, iterations) {
    syntax <- file.path(dir, paste0(outcome, ".imp"))
    writeLines(c("DATA: cat.dat;", "VARIABLES: y b bp x1 x2 x3;", paste0(declare, ": ", outcome, ";"),
                 paste0("MODEL: ", outcome, " ~ x1 x2 x3;"), "SEED: 90;", paste0("BURN: ", burn, ";"),
                 paste0("ITERATIONS: ", iterations, ";"), "CHAINS: 2;"), syntax)
    tp <- file.path(dir, paste0("tp_", outcome))
    el <- system.time(system2(zarvo, c(syntax, "--traceplot", tp), stdout = FALSE))[["elapsed"]]
    labels <- read.table(file.path(tp, "labels.dat"), header = TRUE)
    draws <- lapply(1:2, function(k) {
        m <- as.matrix(read.csv(file.path(tp, paste0("burn", k, ".csv")), header = FALSE))[-(1:burn), -1]
        colnames(m) <- paste(labels[[2]], labels[[3]])
        m
    })
    list(draws = draws, seconds = el)
}

compare <- function(title, z, ref, refSeconds) {
    keep <- colnames(ref)
    zd <- do.call(rbind, z$draws)[, keep, drop = FALSE]
    zess <- effectiveSize(mcmc.list(lapply(z$draws, function(m) mcmc(m[, keep, drop = FALSE]))))
    ress <- effectiveSize(mcmc(ref))
    tab <- data.frame(zarvo_mean = colMeans(zd), zarvo_sd = apply(zd, 2, sd), ref_mean = colMeans(ref),
                      ref_sd = apply(ref, 2, sd))
    tab$gap_sd <- (tab$zarvo_mean - tab$ref_mean) / tab$ref_sd
    tab$sd_ratio <- tab$zarvo_sd / tab$ref_sd
    tab$zarvo_ess <- zess
    tab$ref_ess <- ress
    cat("\n", title, "\n", sep = "")
    print(round(tab, 4))
    cat(sprintf("smallest ESS/s: zarvo %.1f (%.1f s), reference %.1f (%.1f s), ratio %.1f\n",
                min(zess) / z$seconds, z$seconds, min(ress) / refSeconds, refSeconds,
                (min(zess) / z$seconds) / (min(ress) / refSeconds)))
}

# Ordinal probit. MCMCpack fixes the first cut at 0 and keeps an intercept;
# zarvo's thresholds are cut points of a latent response without intercept.
iters <- 200000
t0 <- proc.time()
f <- MCMCoprobit(y ~ x1 + x2 + x3, data = d, burnin = 5000, mcmc = iters, tune = 0.25, seed = 1, verbose = 0)
sec <- (proc.time() - t0)[["elapsed"]]
m <- as.matrix(f)
ref <- cbind(-m[, 1], m[, grep("gamma", colnames(m))] - m[, 1], m[, 2:4])
colnames(ref) <- c(paste("Threshold Th", 1:4), "Beta x1", "Beta x2", "Beta x3")
compare("ORDINAL y (5 categories): zarvo vs MCMCoprobit", run_zarvo("y", "ORDINAL", 2000, 20000), ref, sec)

t0 <- proc.time()
f <- MCMCprobit(bp ~ x1 + x2 + x3, data = d, burnin = 2000, mcmc = 50000, seed = 1)
sec <- (proc.time() - t0)[["elapsed"]]
m <- as.matrix(f)
ref <- cbind(-m[, 1], m[, 2:4])
colnames(ref) <- c("Threshold Th 1", "Beta x1", "Beta x2", "Beta x3")
compare("ORDINAL bp (binary probit): zarvo vs MCMCprobit", run_zarvo("bp", "ORDINAL", 2000, 20000), ref, sec)

t0 <- proc.time()
f <- MCMClogit(b ~ x1 + x2 + x3, data = d, burnin = 2000, mcmc = 50000, tune = 1.1, seed = 1)
sec <- (proc.time() - t0)[["elapsed"]]
m <- as.matrix(f)
ref <- cbind(m, exp(m[, 2:4]))
colnames(ref) <- c("Beta Intercept", "Beta x1", "Beta x2", "Beta x3", "Odds Ratio x1", "Odds Ratio x2", "Odds Ratio x3")
compare("LOGISTIC b: zarvo vs MCMClogit", run_zarvo("b", "LOGISTIC", 2000, 20000), ref, sec)
