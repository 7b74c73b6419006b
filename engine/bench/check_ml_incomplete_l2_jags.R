#!/usr/bin/env Rscript
# An incomplete binary level-2 predictor in a random-intercept model,
# against JAGS on the same model with the same priors. Run by hand, not part
# of the tests.
#
#   Rscript engine/bench/check_ml_incomplete_l2_jags.R [ZARVO] [WORKDIR] [--quick] [--refresh]
#
# Data: 150 schools of 10 students. w, a binary school variable, is
# [0.6 v + e > 0.2] (probit), missing for about 30% of the schools, more often
# where v or the school's mean outcome is high (missing at random);
# y = 1 + 0.5 x + 0.3 v + 0.8 w + u + e, sd(u) = 0.5, sd(e) = 1.
# The engine's model: y ~ x v w with a random intercept; w's own probit
# equation w ~ v (threshold, flat priors); w's missing values drawn once per
# school. Priors: flat on coefficients and thresholds, p(s2) ~ 1/s2, Huang &
# Wand (nu = 2, A = 10 times y's observed SD) on the intercept's SD.
# Tolerances: posterior means within 0.1 posterior SD, SDs within 10%.
source(file.path(dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))),
                 "mlref_common.R"))
setup <- bench_setup("check_ml_incomplete_l2_jags")

set.seed(3131)
J <- 150; m <- 10; N <- J * m
school <- rep(sample(1000:9999, J), each = m)
cl <- rep(seq_len(J), each = m)
v <- rnorm(J)
w <- as.integer(0.6 * v + rnorm(J) > 0.2)
x <- rnorm(N) + rep(rnorm(J, 0, 0.4), each = m)
y <- 1 + 0.5 * x + 0.3 * v[cl] + 0.8 * w[cl] + rnorm(J, 0, 0.5)[cl] + rnorm(N)
ybar <- as.numeric(tapply(y, cl, mean))
wmiss <- runif(J) < plogis(-1.2 + 0.8 * v + 0.8 * (ybar - mean(ybar)) / sd(ybar))
wobs <- ifelse(wmiss, NA, w)
write.table(data.frame(school, y, x, v = v[cl], w = wobs[cl]), "incomplete.dat", row.names = FALSE, quote = FALSE,
            na = "NA")
cat(sprintf("\nincomplete.dat: %d rows in %d schools; w missing in %d schools (%.0f%%)\n", N, J, sum(wmiss),
            100 * mean(wmiss)))
z <- run_zarvo(setup, "incomplete", c("DATA: incomplete.dat;", "CLUSTERID: school;", "ORDINAL: w;",
                                       "MODEL: y ~ x v w; w ~ v;", "SEED: 3132;", "BURN: 2000;", "ITERATIONS: 20000;",
                                       "CHAINS: 2;"), 2000)
if (z$status != "ok") say_not_run(z)
model <- paste0("model {
  for (j in 1:J) {
    probit(pw[j]) <- g * v[j] - tw
    w[j] ~ dbern(pw[j])
    u[j] ~ dnorm(0, prec)
  }
  for (i in 1:N) { y[i] ~ dnorm(b[1] + b[2] * x[i] + b[3] * v[cl[i]] + b[4] * w[cl[i]] + u[cl[i]], ps2) }
  for (k in 1:4) { b[k] ~ dnorm(0, 1.0E-6) }
  g ~ dnorm(0, 1.0E-6)
  tw ~ dnorm(0, 1.0E-6)
  ps2 ~ dgamma(1.0E-3, 1.0E-3)
  s2 <- 1 / ps2
", huang_wand_jags(1), "}\n")
j <- run_jags(setup, "incomplete", model,
              list(J = J, N = N, cl = cl, x = x, v = v, w = wobs, y = y, A = 10 * sd(y)),
              c("b", "g", "tw", "tau", "s2"), if (setup$quick) 200 else 2000, if (setup$quick) 1000 else 20000)
results <- list()
results$binary <- compare_jags("Incomplete binary level-2 predictor: ours vs JAGS", z, j, list(
    list("y Beta Intercept", "y Beta Intercept", "b[1]"),
    list("y Beta x", "y Beta x", "b[2]"),
    list("y Beta v", "y Beta v", "b[3]"),
    list("y Beta w", "y Beta w", "b[4]"),
    list("y Variance L2 Intercept (i)", "y Variance L2 Intercept (i)", "tau"),
    list("y Variance Residual Var.", "y Variance Residual Var.", "s2"),
    list("w Beta v", "w Beta v", "g"),
    list("w Threshold Th 1", c("w Threshold Th 1", "-w Beta Intercept"), "tw")))

# Control, which the engine fits today: the same data with w taken as a
# normal level-2 variable (its own normal regression w ~ v). It checks this
# script's side of the comparison (data, labels, draws, priors).
z <- run_zarvo(setup, "control", c("DATA: incomplete.dat;", "CLUSTERID: school;", "MODEL: y ~ x v w; w ~ v;",
                                    "SEED: 3133;", "BURN: 2000;", "ITERATIONS: 20000;", "CHAINS: 2;"), 2000)
if (z$status != "ok") say_not_run(z)
model <- paste0("model {
  for (j in 1:J) {
    w[j] ~ dnorm(g[1] + g[2] * v[j], pw)
    u[j] ~ dnorm(0, prec)
  }
  for (i in 1:N) { y[i] ~ dnorm(b[1] + b[2] * x[i] + b[3] * v[cl[i]] + b[4] * w[cl[i]] + u[cl[i]], ps2) }
  for (k in 1:4) { b[k] ~ dnorm(0, 1.0E-6) }
  for (k in 1:2) { g[k] ~ dnorm(0, 1.0E-6) }
  ps2 ~ dgamma(1.0E-3, 1.0E-3)
  s2 <- 1 / ps2
  pw ~ dgamma(1.0E-3, 1.0E-3)
  s2w <- 1 / pw
", huang_wand_jags(1), "}\n")
j <- run_jags(setup, "control", model,
              list(J = J, N = N, cl = cl, x = x, v = v, w = wobs, y = y, A = 10 * sd(y)),
              c("b", "g", "tau", "s2", "s2w"), if (setup$quick) 200 else 2000, if (setup$quick) 1000 else 20000)
results$control <- compare_jags("Control (fitted today): w as a normal level-2 predictor, ours vs JAGS", z, j, list(
    list("y Beta Intercept", "y Beta Intercept", "b[1]"),
    list("y Beta x", "y Beta x", "b[2]"),
    list("y Beta v", "y Beta v", "b[3]"),
    list("y Beta w", "y Beta w", "b[4]"),
    list("y Variance L2 Intercept (i)", "y Variance L2 Intercept (i)", "tau"),
    list("y Variance Residual Var.", "y Variance Residual Var.", "s2"),
    list("w Beta Intercept", "w Beta Intercept", "g[1]"),
    list("w Beta v", "w Beta v", "g[2]"),
    list("w Variance Residual Var.", "w Variance Residual Var.", "s2w")))
finish(results)
