#!/usr/bin/env Rscript
# A square of a level-1 predictor in a random-intercept model, complete and
# incomplete, against JAGS on the same model with the same priors. Run by hand,
# not part of the tests.
#
#   Rscript engine/bench/check_ml_square_jags.R [ZARVO] [WORKDIR] [--quick] [--refresh]
#
# Data: 120 schools of 10 students; w a school variable, x = 0.4 w + ux + e
# (sd(ux) = 0.4), y = 1 + 0.5 x - 0.3 x^2 + 0.4 w + u + e, sd(u) = 0.5,
# sd(e) = 1. x is missing for about a quarter of the students, more often where
# y is high (missing at random given y).
# 1. x complete: x*x is a column like any other.
# 2. x incomplete: the engine's model y ~ x x*x w with x's automatic model
#    x ~ w (a random intercept), x's missing values by Metropolis-Hastings.
# Priors: flat on coefficients, p(s2) ~ 1/s2, Huang & Wand (nu = 2, A = 10
# times the outcome's observed SD) on each random intercept's SD.
# Tolerances: posterior means within 0.1 posterior SD, SDs within 10%.
source(file.path(dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))),
                 "mlref_common.R"))
setup <- bench_setup("check_ml_square_jags")
burn <- if (setup$quick) 200 else 2000
iterations <- if (setup$quick) 1000 else 20000

set.seed(3141)
J <- 120; m <- 10; N <- J * m
school <- rep(sample(1000:9999, J), each = m)
cl <- rep(seq_len(J), each = m)
wj <- rnorm(J)
x <- 0.4 * wj[cl] + rnorm(J, 0, 0.4)[cl] + rnorm(N)
y <- 1 + 0.5 * x - 0.3 * x^2 + 0.4 * wj[cl] + rnorm(J, 0, 0.5)[cl] + rnorm(N)
xmiss <- runif(N) < plogis(-1.3 + 0.8 * (y - mean(y)) / sd(y))
xobs <- ifelse(xmiss, NA, x)
write.table(data.frame(school, y, x, w = wj[cl]), "complete.dat", row.names = FALSE, quote = FALSE)
write.table(data.frame(school, y, x = xobs, w = wj[cl]), "incomplete.dat", row.names = FALSE, quote = FALSE, na = "NA")
cat(sprintf("\n%d rows in %d schools; x missing in %d rows (%.0f%%)\n", N, J, sum(xmiss), 100 * mean(xmiss)))

outcome <- paste0("
  for (j in 1:J) { u[j] ~ dnorm(0, prec) }
  for (i in 1:N) { y[i] ~ dnorm(b[1] + b[2] * x[i] + b[3] * x[i] * x[i] + b[4] * w[cl[i]] + u[cl[i]], ps2) }
  for (k in 1:4) { b[k] ~ dnorm(0, 1.0E-6) }
  ps2 ~ dgamma(1.0E-3, 1.0E-3)
  s2 <- 1 / ps2
", huang_wand_jags(1))
pairs <- list(
    list("y Beta Intercept", "y Beta Intercept", "b[1]"),
    list("y Beta x", "y Beta x", "b[2]"),
    list("y Beta x*x", "y Beta x*x", "b[3]"),
    list("y Beta w", "y Beta w", "b[4]"),
    list("y Variance L2 Intercept (i)", "y Variance L2 Intercept (i)", "tau"),
    list("y Variance Residual Var.", "y Variance Residual Var.", "s2"))
results <- list()

z <- run_zarvo(setup, "complete", c("DATA: complete.dat;", "CLUSTERID: school;", "MODEL: y ~ x x*x w;",
                                     "SEED: 3142;", "BURN: 2000;", "ITERATIONS: 20000;", "CHAINS: 2;"), 2000)
if (z$status != "ok") say_not_run(z)
j <- run_jags(setup, "complete", paste0("model {", outcome, "}\n"),
              list(J = J, N = N, cl = cl, x = x, w = wj, y = y, A = 10 * sd(y)), c("b", "tau", "s2"), burn, iterations)
results$complete <- compare_jags("1. Square of a complete predictor: ours vs JAGS", z, j, pairs)

z <- run_zarvo(setup, "incomplete", c("DATA: incomplete.dat;", "CLUSTERID: school;",
                                       "MODEL: y ~ x x*x w;", "SEED: 3143;", "BURN: 2000;", "ITERATIONS: 20000;",
                                       "CHAINS: 2;"), 2000)
if (z$status != "ok") say_not_run(z)
model <- paste0("model {", outcome, "
  for (j in 1:J) { ux[j] ~ dnorm(0, xprec) }
  for (i in 1:N) { x[i] ~ dnorm(a[1] + a[2] * w[cl[i]] + ux[cl[i]], px2) }
  for (k in 1:2) { a[k] ~ dnorm(0, 1.0E-6) }
  px2 ~ dgamma(1.0E-3, 1.0E-3)
  sx2 <- 1 / px2
", huang_wand_jags(1, "x"), "}\n")
j <- run_jags(setup, "incomplete", model,
              list(J = J, N = N, cl = cl, x = xobs, w = wj, y = y, A = 10 * sd(y), xA = 10 * sd(xobs, na.rm = TRUE)),
              c("b", "tau", "s2", "a", "xtau", "sx2"), burn, iterations)
results$incomplete <- compare_jags("2. Square of an incomplete predictor: ours vs JAGS", z, j, c(pairs, list(
    list("x Beta Intercept", "x Beta Intercept", "a[1]"),
    list("x Beta w", "x Beta w", "a[2]"),
    list("x Variance L2 Intercept (i)", "x Variance L2 Intercept (i)", "xtau"),
    list("x Variance Residual Var.", "x Variance Residual Var.", "sx2"))))

finish(results)
