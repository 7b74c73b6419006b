#!/usr/bin/env Rscript
# JAGS on the 10k-row file of bench_multilevel.sh: the same random-slope
# model with the same automatic predictor models and priors, 2 chains.
# Prints chain-iterations per second and smallest ESS per second.
# JAGS is slow here, so it runs ITERATIONS (default 1,000) after 100 burn-in;
# both rates are per second and comparable with the engine's longer run.
#
#   Rscript engine/bench/reference_multilevel.R WORKDIR [ITERATIONS]
suppressPackageStartupMessages({ library(rjags); library(coda) })
args <- commandArgs(trailingOnly = TRUE)
iterations <- if (length(args) > 1) as.integer(args[2]) else 1000
d <- read.table(file.path(args[1], "ml10k.dat"), header = TRUE, na.strings = "NA")
ids <- unique(d$id)
cl <- match(d$id, ids)
wobs <- tapply(d$w, d$id, function(v) v[1])[as.character(ids)]
sdo <- function(v) sd(v, na.rm = TRUE)
here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))))
model <- file.path(here, "multilevel.jags")
jd <- list(J = length(ids), N = nrow(d), cl = cl, x = d$x, y = d$y, w = as.numeric(wobs), zero = c(0, 0),
           A = c(10 * sdo(d$y), 10 * sdo(d$y) / sdo(d$x)), Ax = 10 * sdo(d$x))
t <- system.time({
    jm <- jags.model(model, jd, n.chains = 2, quiet = TRUE)
    update(jm, 100, progress.bar = "none")
    js <- coda.samples(jm, c("b", "Sigma", "s2", "a0", "a1", "g0", "s2x", "s2w", "tx"), iterations,
                       progress.bar = "none")
})
ess <- effectiveSize(js)
ess <- ess[!grepl("Sigma\\[1,2\\]", names(ess))] # the same entry as Sigma[2,1]
cpu <- t[["user.self"]] + t[["sys.self"]]
cat(sprintf("JAGS   wall %8.2f s  CPU %8.2f s  %9.1f chain-it/s (%.1f per CPU s)  min ESS %7.0f (%s): %8.3f /s wall %8.3f /s CPU\n",
            t[["elapsed"]], cpu, 2 * (iterations + 100) / t[["elapsed"]], 2 * (iterations + 100) / cpu,
            min(ess), names(which.min(ess)), min(ess) / t[["elapsed"]], min(ess) / cpu))
