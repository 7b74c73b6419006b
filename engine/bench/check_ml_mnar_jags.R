#!/usr/bin/env Rscript
# Missing not at random with clusters against JAGS on the same models with the same
# priors. Run by hand, not part of the tests.
#
#   Rscript engine/bench/check_ml_mnar_jags.R [ZARVO] [WORKDIR] [--quick] [--refresh]
#
# 1. Selection model (DROPOUT): 150 schools of 10 students, y = 1 + 0.5 x + 0.3 w +
#    u + e, sd(u) = 0.6, sd(e) = 1; y missing with probability
#    Phi(-1 + 0.6 y + 0.3 x + v), sd(v) = 0.4 (about 40% missing), so the larger y,
#    the likelier it is missing, and more so in some schools. The engine fits
#    MODEL: y ~ x w; DROPOUT: y ~ x; the indicator's probit equation with a
#    random intercept of its own (independent of y's). JAGS fits the same joint
#    model: y ~ dnorm with its random intercept, m ~ dbern(phi(a0 + a1 y + a2 x + v)).
# 2. Pattern mixture (MISIND): the same design, y missing with probability
#    0.2 + 0.2 [x > 0] and shifted there by -0.8 + 0.4 x; the engine is given those
#    shifts. JAGS fits the observed pattern's random-intercept regression; the
#    regression averaged over both patterns ("y.marginal") is b plus the fixed
#    least-squares fit of the shifts, (X'X)^-1 X' (r (d0 + d1 x)), computed here.
# Priors as the engine's: flat on the coefficients, p(s2) ~ 1/s2 (JAGS: gamma(0.001,
# 0.001) on the precision), each random-intercept variance under the Huang & Wand
# prior with nu = 2 and A = 10 times the outcome's observed SD (10 for the probit's
# latent response, whose SD is 1). Tolerances: posterior means within 0.1 posterior
# SD, SDs within 10%. The last line is OVERALL: PASS, FAIL or WAITING FOR THE ENGINE.
source(file.path(dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))),
                 "mlref_common.R"))
setup <- bench_setup("check_ml_mnar_jags")
burn <- if (setup$quick) 500 else 4000
iterations <- if (setup$quick) 2000 else 40000
results <- list()

# 1. Selection model.
set.seed(3151)
J <- 150; m <- 10; N <- J * m
school <- rep(sample(1000:9999, J), each = m)
cl <- rep(seq_len(J), each = m)
wj <- rnorm(J)
x <- rnorm(N)
y <- 1 + 0.5 * x + 0.3 * wj[cl] + rnorm(J, 0, 0.6)[cl] + rnorm(N)
r <- as.integer(runif(N) < pnorm(-1 + 0.6 * y + 0.3 * x + rnorm(J, 0, 0.4)[cl]))
y[r == 1] <- NA
write.table(data.frame(school, y, x, w = wj[cl]), "selection.dat", row.names = FALSE, quote = FALSE, na = ".")
cat(sprintf("\nselection.dat: %d rows in %d schools; %.1f%% of y missing\n", N, J, 100 * mean(r)))
z <- run_zarvo(setup, "selection", c("DATA: selection.dat;", "CLUSTERID: school;", "MODEL: y ~ x w;",
                                      "DROPOUT: y ~ x;", "SEED: 3152;", "BURN: 4000;", "ITERATIONS: 40000;",
                                      "CHAINS: 2;"), 4000)
if (z$status != "ok") say_not_run(z)
model <- paste0("model {
  for (j in 1:J) {
    u[j] ~ dnorm(0, prec)
    v[j] ~ dnorm(0, dprec)
  }
  for (i in 1:N) {
    y[i] ~ dnorm(b[1] + b[2] * x[i] + b[3] * w[cl[i]] + u[cl[i]], ps2)
    r[i] ~ dbern(phi(a[1] + a[2] * y[i] + a[3] * x[i] + v[cl[i]]))
  }
  for (k in 1:3) { b[k] ~ dnorm(0, 1.0E-6); a[k] ~ dnorm(0, 1.0E-6) }
  ps2 ~ dgamma(1.0E-3, 1.0E-3)
  s2 <- 1 / ps2
", huang_wand_jags(1), huang_wand_jags(1, "d"), "}\n")
j <- run_jags(setup, "selection", model,
              list(J = J, N = N, cl = cl, x = x, w = wj, y = y, r = r, A = 10 * sd(y, na.rm = TRUE), dA = 10),
              c("b", "a", "s2", "tau", "dtau"), burn, iterations,
              inits = function(k) list(b = c(1, 0.5, 0.3), a = c(-1, 0.1 * k, 0), ps2 = 1))
results$selection <- compare_jags("1. Selection model (DROPOUT) with a random intercept in both equations: ours vs JAGS",
                                  z, j, list(
    list("y Beta Intercept", "y Beta Intercept", "b[1]"),
    list("y Beta x", "y Beta x", "b[2]"),
    list("y Beta w", "y Beta w", "b[3]"),
    list("y Variance L2 Intercept (i)", "y Variance L2 Intercept (i)", "tau"),
    list("y Variance Residual Var.", "y Variance Residual Var.", "s2"),
    list("y.missing Beta Intercept", "y.missing Beta Intercept", "a[1]"),
    list("y.missing Beta y", "y.missing Beta y", "a[2]"),
    list("y.missing Beta x", "y.missing Beta x", "a[3]"),
    list("y.missing Variance L2 (i)", "y.missing Variance L2 Intercept (i)", "dtau")))

# 2. Pattern mixture.
set.seed(3161)
x <- rnorm(N)
y <- 1 + 0.5 * x + 0.3 * wj[cl] + rnorm(J, 0, 0.6)[cl] + rnorm(N)
r <- as.integer(runif(N) < ifelse(x > 0, 0.4, 0.2))
y[r == 1] <- NA
write.table(data.frame(school, y, x, w = wj[cl]), "pattern.dat", row.names = FALSE, quote = FALSE, na = ".")
cat(sprintf("\npattern.dat: %d rows in %d schools; %.1f%% of y missing\n", N, J, 100 * mean(r)))
z <- run_zarvo(setup, "pattern", c("DATA: pattern.dat;", "CLUSTERID: school;", "MODEL: y ~ x w;", "MISIND: y;",
                                    "  intercept = -0.8;", "  x = 0.4;", "SEED: 3162;", "BURN: 2000;",
                                    "ITERATIONS: 20000;", "CHAINS: 2;"), 2000)
if (z$status != "ok") say_not_run(z)
X <- cbind(1, x, wj[cl])
shift <- as.numeric(solve(crossprod(X), crossprod(X, r * (-0.8 + 0.4 * x))))
obs <- which(r == 0)
model <- paste0("model {
  for (j in 1:J) { u[j] ~ dnorm(0, prec) }
  for (k in 1:n) { y[k] ~ dnorm(b[1] + b[2] * x[k] + b[3] * w[cl[k]] + u[cl[k]], ps2) }
  for (k in 1:3) { b[k] ~ dnorm(0, 1.0E-6); marg[k] <- b[k] + shift[k] }
  ps2 ~ dgamma(1.0E-3, 1.0E-3)
  s2 <- 1 / ps2
", huang_wand_jags(1), "}\n")
j <- run_jags(setup, "pattern", model,
              list(J = J, n = length(obs), cl = cl[obs], x = x[obs], w = wj, y = y[obs], shift = shift,
                   A = 10 * sd(y, na.rm = TRUE)),
              c("b", "marg", "s2", "tau"), burn, iterations)
results$pattern <- compare_jags("2. Pattern mixture (MISIND) with a random intercept: ours vs JAGS", z, j, list(
    list("y Beta Intercept", "y Beta Intercept", "b[1]"),
    list("y Beta x", "y Beta x", "b[2]"),
    list("y Beta w", "y Beta w", "b[3]"),
    list("y Variance L2 Intercept (i)", "y Variance L2 Intercept (i)", "tau"),
    list("y Variance Residual Var.", "y Variance Residual Var.", "s2"),
    list("y.marginal Beta Intercept", "y.marginal Beta Intercept", "marg[1]"),
    list("y.marginal Beta x", "y.marginal Beta x", "marg[2]"),
    list("y.marginal Beta w", "y.marginal Beta w", "marg[3]")))
finish(results)
