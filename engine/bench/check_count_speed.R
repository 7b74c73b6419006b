#!/usr/bin/env Rscript
# Speed on a negative binomial random-intercept model: the smallest effective
# sample size per CPU second, ours against JAGS. Run by hand, not part of the tests.
#
#   Rscript engine/bench/check_count_speed.R [ZARVO] [WORKDIR] [--quick] [--refresh]
#
# Data: 5,000 rows in 100 clusters of 50, log mu = 0.3 + 0.4 x + 0.3 w + u,
# sd(u) = 0.5, y ~ NB(r = 1.5, mu); x a level-1 variable, w a level-2 one. Both fit
# 2 chains x 11,000 iterations, the first 1,000 burn-in, with the same priors
# (flat coefficients, r ~ Gamma(0.01, 0.01), Huang & Wand with nu = 2 and A = 10 on
# the intercept's SD). JAGS updates the coefficients and r by slice sampling (its
# glm module has no negative binomial family). ESS: coda::effectiveSize over both
# chains' draws after burn-in of the three coefficients, r and the intercept
# variance; the smallest counts. CPU seconds: the whole run (ours: every thread of
# the engine process; JAGS: compiling, burn-in and sampling). Target: ours at least
# 50 times JAGS's smallest ESS per CPU second. The posterior means and SDs are
# compared too (0.1 SD, 10%).
source(file.path(dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))),
                 "mlref_common.R"))
setup <- bench_setup("check_count_speed")
target <- 50

set.seed(3611)
J <- 100; m <- 50; N <- J * m
id <- rep(sample(1000:99999, J), each = m)
cl <- rep(seq_len(J), each = m)
wj <- rnorm(J)
x <- rnorm(N)
y <- rnbinom(N, size = 1.5, mu = exp(0.3 + 0.4 * x + 0.3 * wj[cl] + rnorm(J, 0, 0.5)[cl]))
write.table(data.frame(id, y, x, w = wj[cl]), "speed.dat", row.names = FALSE, quote = FALSE)
cat(sprintf("\nspeed.dat: %d rows in %d clusters; mean count %.2f, variance %.2f\n", N, J, mean(y), var(y)))
z <- run_zarvo(setup, "speed", c("DATA: speed.dat;", "CLUSTERID: id;", "COUNT: y;", "MODEL: y ~ x w;", "SEED: 3612;",
                                  "BURN: 1000;", "ITERATIONS: 10000;", "CHAINS: 2;"), 1000)
if (z$status != "ok") say_not_run(z)
model <- paste0("model {
  for (j in 1:J) { u[j] ~ dnorm(0, prec) }
  for (i in 1:N) {
    log(mu[i]) <- b[1] + b[2] * x[i] + b[3] * w[cl[i]] + u[cl[i]]
    p[i] <- r / (r + mu[i])
    y[i] ~ dnegbin(p[i], r)
  }
  for (k in 1:3) { b[k] ~ dnorm(0, 1.0E-6) }
  r ~ dgamma(0.01, 0.01)
", huang_wand_jags(1), "}\n")
j <- run_jags(setup, "speed", model, list(J = J, N = N, cl = cl, x = x, w = wj, y = y, A = 10),
              c("b", "r", "tau"), if (setup$quick) 100 else 1000, if (setup$quick) 1000 else 10000,
              inits = function(k) list(r = 1))
pairs <- list(list("y Beta Intercept", "y Beta Intercept", "b[1]"),
              list("y Beta x", "y Beta x", "b[2]"),
              list("y Beta w", "y Beta w", "b[3]"),
              list("y Dispersion r", "y Dispersion r", "r"),
              list("y Variance L2 Intercept (i)", "y Variance L2 Intercept (i)", "tau"))
invisible(compare_jags("For information: ours vs JAGS on this model", z, j, pairs))

verdict <- speed_table(z, j, pairs, target)
finish(list(verdict))
