# JAGS on the missing-data scenario (b of zarvo_bench files DIR, or the
# incomplete scenario of engine/bench/scenarios): y ~ x1 x2 x3, n = 10,000,
# 20% of y and 10% of x1 missing, x1 modelled on x2 and x3 as the engine's
# automatic model does; two chains, 1,000 burn-in + 10,000 iterations. Prints
# the sampler's wall and CPU seconds (taken inside R, so R's start-up and
# the data reading are not counted), the smallest ESS (coda) and ESS per CPU
# second, and the posterior means and SDs to compare with the engine's.
#
#   Rscript engine/bench/reference_incomplete.R DIR/b.dat
#
# The engine's figures for the same file, as a whole program:
#   printf 'DATA: b.dat;\nMODEL: y ~ x1 x2 x3;\nSEED: 1;\nBURN: 1000;\nITERATIONS: 10000;\nCHAINS: 2;\n' > DIR/b2.imp
#   /usr/bin/time -v zarvo DIR/b2.imp --output DIR/b2.out
suppressMessages({ library(rjags); library(coda) })
file <- commandArgs(trailingOnly = TRUE)[1]
d <- read.table(file, header = TRUE, na.strings = "NA")
model <- "model {
  for (i in 1:n) {
    x1[i] ~ dnorm(a0 + a2 * x2[i] + a3 * x3[i], tx)
    y[i] ~ dnorm(b0 + b1 * x1[i] + b2 * x2[i] + b3 * x3[i], ty)
  }
  a0 ~ dnorm(0, 1.0E-6); a2 ~ dnorm(0, 1.0E-6); a3 ~ dnorm(0, 1.0E-6)
  b0 ~ dnorm(0, 1.0E-6); b1 ~ dnorm(0, 1.0E-6); b2 ~ dnorm(0, 1.0E-6); b3 ~ dnorm(0, 1.0E-6)
  tx ~ dgamma(0.001, 0.001); ty ~ dgamma(0.001, 0.001)
}"
inits <- list(list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = 1),
              list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = 2))
wall0 <- Sys.time()
t0 <- proc.time()
jm <- jags.model(textConnection(model), data = list(y = d$y, x1 = d$x1, x2 = d$x2, x3 = d$x3, n = nrow(d)),
                 n.chains = 2, inits = inits, quiet = TRUE)
update(jm, 1000, progress.bar = "none")
s <- coda.samples(jm, c("b0", "b1", "b2", "b3", "ty", "a0", "a2", "a3", "tx"), 10000, progress.bar = "none")
t <- proc.time() - t0
wall <- as.numeric(difftime(Sys.time(), wall0, units = "secs"))
cpu <- t[["user.self"]] + t[["sys.self"]]
ess <- effectiveSize(s)
cat(sprintf("JAGS: wall %.1f s, CPU %.1f s, min ESS %.0f (%s): %.1f per CPU s\n", wall, cpu, min(ess),
            names(which.min(ess)), min(ess) / cpu))
print(cbind(summary(s)$statistics[, 1:2], ESS = ess))
