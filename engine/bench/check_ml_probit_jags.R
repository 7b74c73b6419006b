#!/usr/bin/env Rscript
# Multilevel probit outcomes against JAGS on the same latent-response model
# with the same priors. Run by hand, not part of the tests.
#
#   Rscript engine/bench/check_ml_probit_jags.R [ZARVO] [WORKDIR] [--quick] [--refresh]
#
# 1. An ordinal outcome (4 categories) with a random intercept: 120 schools
#    of 15 students, y* = 0.6 x + 0.4 w + u + e, e ~ N(0, 1), sd(u) = 0.6,
#    cut at -0.8, 0.2, 1.0; x a student variable, w a school variable.
# 2. A binary probit outcome with a random intercept and a random slope of
#    x: 150 schools of 20, y* = -0.3 + 0.5 x + 0.4 w + u0 + u1 x + e,
#    sd(u0) = 0.7, sd(u1) = 0.4, cor 0.3, y = [y* > 0].
# The model as the engine defines it: the latent response's level-1 variance
# fixed at 1, no intercept but K - 1 thresholds (flat prior), flat priors on
# the slopes, the random effects' covariance matrix under the Huang & Wand
# prior (nu = 2, half-t scale A = 10 latent SDs, per unit of x for a slope;
# ZARVO_LATENT_SCALE sets that latent SD if the engine's rule differs). JAGS
# integrates the latent responses out (dordered.probit and the probit link of
# its glm module: the same posterior, faster mixing of the thresholds).
# Tolerances: posterior means within 0.1 posterior SD, SDs within 10%. The
# last line is OVERALL: PASS, FAIL or WAITING FOR THE ENGINE (exit 0, 1, 2).
source(file.path(dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))),
                 "mlref_common.R"))
setup <- bench_setup("check_ml_probit_jags")
latent <- as.numeric(Sys.getenv("ZARVO_LATENT_SCALE", "1"))
burn <- if (setup$quick) 200 else 2000
iterations <- if (setup$quick) 1000 else 20000
results <- list()

# 1. Ordinal, random intercept.
set.seed(3101)
J <- 120; m <- 15; N <- J * m
school <- rep(sample(1000:9999, J), each = m)
cl <- rep(seq_len(J), each = m)
wj <- rnorm(J)
x <- rnorm(N) + rep(rnorm(J, 0, 0.4), each = m)
ystar <- 0.6 * x + 0.4 * wj[cl] + rnorm(J, 0, 0.6)[cl] + rnorm(N)
y <- 1 + findInterval(ystar, c(-0.8, 0.2, 1.0))
write.table(data.frame(school, y, x, w = wj[cl]), "ordinal.dat", row.names = FALSE, quote = FALSE)
cat(sprintf("\nordinal.dat: %d rows in %d schools; categories %s\n", N, J, paste(table(y), collapse = " ")))
z <- run_zarvo(setup, "ordinal", c("DATA: ordinal.dat;", "CLUSTERID: school;", "ORDINAL: y;", "MODEL: y ~ x w;",
                                    "SEED: 3102;", "BURN: 2000;", "ITERATIONS: 20000;", "CHAINS: 2;"), 2000)
if (z$status != "ok") say_not_run(z)
# Hierarchically centred for JAGS's mixing: v_j = u_j + mu, cut points
# (0, g1, g1 + g2), thresholds t_k = cut_k - mu. A linear map of Jacobian 1
# from the flat prior on ordered (t1, t2, t3), so the posterior is the same.
model <- paste0("model {
  for (j in 1:J) { v[j] ~ dnorm(mu, prec) }
  for (i in 1:N) { y[i] ~ dordered.probit(b[1] * x[i] + b[2] * w[cl[i]] + v[cl[i]], cut) }
  for (k in 1:2) { b[k] ~ dnorm(0, 1.0E-6) }
  mu ~ dnorm(0, 1.0E-6)
  for (k in 1:(K - 2)) { g[k] ~ dunif(0, 50) }
  cut[1] <- 0
  for (k in 2:(K - 1)) { cut[k] <- cut[k - 1] + g[k - 1] }
  for (k in 1:(K - 1)) { t[k] <- cut[k] - mu }
", huang_wand_jags(1), "  sdu <- sqrt(tau)\n}\n")
j <- run_jags(setup, "ordinal", model,
              list(J = J, N = N, K = 4, cl = cl, x = x, w = wj, y = y, A = 10 * latent),
              c("b", "t", "tau", "sdu"), burn, iterations,
              inits = function(k) list(g = c(1, 1), mu = 0.1 * k, b = c(0, 0)))
results$ordinal <- compare_jags("1. Ordinal outcome, random intercept: ours vs JAGS", z, j, list(
    list("y Beta x", "y Beta x", "b[1]"),
    list("y Beta w", "y Beta w", "b[2]"),
    list("y Threshold Th 1", "y Threshold Th 1", "t[1]"),
    list("y Threshold Th 2", "y Threshold Th 2", "t[2]"),
    list("y Threshold Th 3", "y Threshold Th 3", "t[3]"),
    list("y Variance L2 Intercept (i)", "y Variance L2 Intercept (i)", "tau"),
    list("y SD L2 Intercept (i)", "y Standard Deviation L2 Intercept (i)", "sdu")))

# Control, which the engine fits today: the same data as one level (no
# random intercept). It checks this script's side: thresholds' labels and
# signs, the draws, the JAGS model's conventions.
z <- run_zarvo(setup, "ordinal-control", c("DATA: ordinal.dat;", "ORDINAL: y;", "MODEL: y ~ x w;", "SEED: 3103;",
                                            "BURN: 2000;", "ITERATIONS: 20000;", "CHAINS: 2;"), 2000)
if (z$status != "ok") say_not_run(z)
j <- run_jags(setup, "ordinal-control", "model {
  for (i in 1:N) { y[i] ~ dordered.probit(b[1] * x[i] + b[2] * w[cl[i]], t) }
  for (k in 1:2) { b[k] ~ dnorm(0, 1.0E-6) }
  t[1] ~ dnorm(0, 1.0E-6)
  for (k in 2:(K - 1)) { g[k - 1] ~ dunif(0, 50); t[k] <- t[k - 1] + g[k - 1] }
}", list(N = N, K = 4, cl = cl, x = x, w = wj, y = y), c("b", "t"), burn, iterations,
              inits = function(k) list(t = c(-1 + 0.1 * k, NA, NA), g = c(1, 1), b = c(0, 0)))
results$ordinalControl <- compare_jags("Control (fitted today): the ordinal data as one level, ours vs JAGS", z, j, list(
    list("y Beta x", "y Beta x", "b[1]"),
    list("y Beta w", "y Beta w", "b[2]"),
    list("y Threshold Th 1", "y Threshold Th 1", "t[1]"),
    list("y Threshold Th 2", "y Threshold Th 2", "t[2]"),
    list("y Threshold Th 3", "y Threshold Th 3", "t[3]")))

# 2. Binary probit, random intercept and random slope of x.
set.seed(3111)
J <- 150; m <- 20; N <- J * m
school <- rep(sample(1000:9999, J), each = m)
cl <- rep(seq_len(J), each = m)
wj <- rnorm(J)
x <- rnorm(N)
S <- matrix(c(0.49, 0.3 * 0.7 * 0.4, 0.3 * 0.7 * 0.4, 0.16), 2)
u <- matrix(rnorm(2 * J), J) %*% chol(S)
ystar <- -0.3 + 0.5 * x + 0.4 * wj[cl] + u[cl, 1] + u[cl, 2] * x + rnorm(N)
y <- as.integer(ystar > 0)
write.table(data.frame(school, y, x, w = wj[cl]), "binary.dat", row.names = FALSE, quote = FALSE)
cat(sprintf("\nbinary.dat: %d rows in %d schools; %.1f%% ones\n", N, J, 100 * mean(y)))
z <- run_zarvo(setup, "binary", c("DATA: binary.dat;", "CLUSTERID: school;", "ORDINAL: y;", "MODEL: y ~ x w | x;",
                                   "SEED: 3112;", "BURN: 2000;", "ITERATIONS: 20000;", "CHAINS: 2;"), 2000)
if (z$status != "ok") say_not_run(z)
model <- paste0("model {
  for (j in 1:J) { u[j, 1:2] ~ dmnorm(zero, Omega) }
  for (i in 1:N) {
    probit(p[i]) <- b[1] * x[i] + b[2] * w[cl[i]] + u[cl[i], 1] + u[cl[i], 2] * x[i] - t
    y[i] ~ dbern(p[i])
  }
  for (k in 1:2) { b[k] ~ dnorm(0, 1.0E-6) }
  t ~ dnorm(0, 1.0E-6)
", huang_wand_jags(2), "  sd1 <- sqrt(Sigma[1, 1])\n  sd2 <- sqrt(Sigma[2, 2])\n}\n")
j <- run_jags(setup, "binary", model,
              list(J = J, N = N, cl = cl, x = x, w = wj, y = y, zero = c(0, 0), A = 10 * latent * c(1, 1 / sd(x))),
              c("b", "t", "Sigma", "sd1", "sd2"), burn, iterations)
results$binary <- compare_jags("2. Binary probit outcome, random intercept and slope: ours vs JAGS", z, j, list(
    list("y Beta x", "y Beta x", "b[1]"),
    list("y Beta w", "y Beta w", "b[2]"),
    list("y Threshold Th 1", c("y Threshold Th 1", "-y Beta Intercept"), "t"),
    list("y Variance L2 Intercept (i)", "y Variance L2 Intercept (i)", "Sigma[1,1]"),
    list("y Variance L2 x", "y Variance L2 x", "Sigma[2,2]"),
    list("y Variance L2 (i), x", "y Variance L2 (i), x", "Sigma[2,1]"),
    list("y SD L2 Intercept (i)", "y Standard Deviation L2 Intercept (i)", "sd1"),
    list("y SD L2 x", "y Standard Deviation L2 x", "sd2")))

# Control, which the engine fits today: the binary data as one level.
z <- run_zarvo(setup, "binary-control", c("DATA: binary.dat;", "ORDINAL: y;", "MODEL: y ~ x w;", "SEED: 3113;",
                                           "BURN: 2000;", "ITERATIONS: 20000;", "CHAINS: 2;"), 2000)
if (z$status != "ok") say_not_run(z)
j <- run_jags(setup, "binary-control", "model {
  for (i in 1:N) {
    probit(p[i]) <- b[1] * x[i] + b[2] * w[cl[i]] - t
    y[i] ~ dbern(p[i])
  }
  for (k in 1:2) { b[k] ~ dnorm(0, 1.0E-6) }
  t ~ dnorm(0, 1.0E-6)
}", list(N = N, cl = cl, x = x, w = wj, y = y), c("b", "t"), burn, iterations)
results$binaryControl <- compare_jags("Control (fitted today): the binary data as one level, ours vs JAGS", z, j, list(
    list("y Beta x", "y Beta x", "b[1]"),
    list("y Beta w", "y Beta w", "b[2]"),
    list("y Threshold Th 1", c("y Threshold Th 1", "-y Beta Intercept"), "t")))
finish(results)
