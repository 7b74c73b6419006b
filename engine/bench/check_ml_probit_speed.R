#!/usr/bin/env Rscript
# Speed on the multilevel probit model: the smallest effective sample size
# per CPU second, ours against JAGS. Run by hand, not part of the tests.
#
#   Rscript engine/bench/check_ml_probit_speed.R [ZARVO] [WORKDIR] [--quick] [--refresh]
#
# Data: 10,000 rows in 200 clusters of 50, y* = -0.2 + 0.5 x + 0.4 w + u + e,
# sd(u) = 0.6, y = [y* > 0]; x a level-1 variable with a cluster part, w a
# level-2 variable. Both fit 2 chains x 11,000 iterations, the first 1,000
# burn-in, with the same priors (flat; Huang & Wand, nu = 2, A = 10 latent
# SDs). ESS: coda::effectiveSize over both chains' draws after burn-in, of
# the slopes, the threshold and the intercept variance; the smallest counts.
# CPU seconds: the whole run (ours: every thread of the engine process; JAGS:
# compiling, burn-in and sampling, with its glm module's block updates).
# Without the glm module JAGS is far slower here (slice sampling: 0.28 ESS
# per CPU s over 2 x 1,100 iterations against about 40 with it); the target
# is against the faster. Target: ours at least 100 times JAGS's smallest
# ESS per CPU second. The posterior means and SDs are compared too, for
# information.
source(file.path(dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))),
                 "mlref_common.R"))
setup <- bench_setup("check_ml_probit_speed")
latent <- as.numeric(Sys.getenv("ZARVO_LATENT_SCALE", "1"))
target <- 100

set.seed(3141)
J <- 200; m <- 50; N <- J * m
id <- rep(sample(1000:99999, J), each = m)
cl <- rep(seq_len(J), each = m)
wj <- rnorm(J)
x <- rnorm(N) + rep(rnorm(J, 0, 0.5), each = m)
y <- as.integer(-0.2 + 0.5 * x + 0.4 * wj[cl] + rnorm(J, 0, 0.6)[cl] + rnorm(N) > 0)
write.table(data.frame(id, y, x, w = wj[cl]), "speed.dat", row.names = FALSE, quote = FALSE)
cat(sprintf("\nspeed.dat: %d rows in %d clusters; %.1f%% ones\n", N, J, 100 * mean(y)))
z <- run_zarvo(setup, "speed", c("DATA: speed.dat;", "CLUSTERID: id;", "ORDINAL: y;", "MODEL: y ~ x w;", "SEED: 3142;",
                                  "BURN: 1000;", "ITERATIONS: 10000;", "CHAINS: 2;"), 1000)
if (z$status != "ok") say_not_run(z)
model <- paste0("model {
  for (j in 1:J) { u[j] ~ dnorm(0, prec) }
  for (i in 1:N) {
    probit(p[i]) <- b[1] * x[i] + b[2] * w[cl[i]] + u[cl[i]] - t
    y[i] ~ dbern(p[i])
  }
  for (k in 1:2) { b[k] ~ dnorm(0, 1.0E-6) }
  t ~ dnorm(0, 1.0E-6)
", huang_wand_jags(1), "}\n")
j <- run_jags(setup, "speed", model, list(J = J, N = N, cl = cl, x = x, w = wj, y = y, A = 10 * latent),
              c("b", "t", "tau"), if (setup$quick) 100 else 1000, if (setup$quick) 1000 else 10000)
pairs <- list(list("y Beta x", "y Beta x", "b[1]"),
              list("y Beta w", "y Beta w", "b[2]"),
              list("y Threshold Th 1", c("y Threshold Th 1", "-y Beta Intercept"), "t"),
              list("y Variance L2 Intercept (i)", "y Variance L2 Intercept (i)", "tau"))
invisible(compare_jags("For information: ours vs JAGS on this model", z, j, pairs))

verdict <- speed_table(z, j, pairs, target, N * 2 * 11000)
finish(list(verdict))
