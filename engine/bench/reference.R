# Reference figures for the benchmark scenarios, on the files that
# zarvo_bench writes (zarvo_bench files DIR):
#   d  MCMCpack's MCMCregress, one chain, 1,000 burn-in + 200,000 iterations;
#   e  JAGS, y ~ x1 x2 x1*x2 with x1 missing (x1 modelled on x2, as the
#      engine's automatic model does), two chains, 1,000 + 10,000.
# Times are taken inside R around the sampler only (proc.time), so R's
# start-up and the data reading are not counted.
#
#   Rscript engine/bench/reference.R DIR
suppressMessages({ library(MCMCpack); library(rjags); library(coda) })
dir <- commandArgs(trailingOnly = TRUE)[1]
report <- function(label, its, seconds, draws) {
    ess <- min(effectiveSize(draws))
    cat(sprintf("%-12s %8.2f s CPU  %10.0f it/s  min ESS %8.0f: %9.0f /s CPU\n", label, seconds, its / seconds, ess, ess / seconds))
}

d <- read.table(file.path(dir, "d.dat"), header = TRUE, na.strings = "NA")
t0 <- proc.time()
fit <- MCMCregress(y ~ x1 + x2 + x3, data = d, burnin = 1000, mcmc = 200000, seed = 1)
t <- proc.time() - t0
report("MCMCregress d", 201000, t[["user.self"]] + t[["sys.self"]], fit)

e <- read.table(file.path(dir, "e.dat"), header = TRUE, na.strings = "NA")
model <- "model {
  for (i in 1:n) {
    x1[i] ~ dnorm(a0 + a1 * x2[i], tx)
    y[i] ~ dnorm(b0 + b1 * x1[i] + b2 * x2[i] + b3 * x1[i] * x2[i], ty)
  }
  a0 ~ dnorm(0, 1.0E-6); a1 ~ dnorm(0, 1.0E-6)
  b0 ~ dnorm(0, 1.0E-6); b1 ~ dnorm(0, 1.0E-6); b2 ~ dnorm(0, 1.0E-6); b3 ~ dnorm(0, 1.0E-6)
  tx ~ dgamma(0.001, 0.001); ty ~ dgamma(0.001, 0.001)
}"
inits <- list(list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = 1),
              list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = 2))
t0 <- proc.time()
jm <- jags.model(textConnection(model), data = list(y = e$y, x1 = e$x1, x2 = e$x2, n = nrow(e)),
                 n.chains = 2, inits = inits, quiet = TRUE)
update(jm, 1000, progress.bar = "none")
s <- coda.samples(jm, c("b0", "b1", "b2", "b3", "a0", "a1", "tx", "ty"), 10000, progress.bar = "none")
t <- proc.time() - t0
report("JAGS e", 22000, t[["user.self"]] + t[["sys.self"]], s)
print(summary(s)$statistics[, 1:2])
