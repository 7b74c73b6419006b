#!/usr/bin/env Rscript
# A logistic random-intercept model with an incomplete level-2 predictor and an
# incomplete level-1 predictor, against JAGS on the same model with the same priors.
# Run by hand, not part of the tests.
#
#   Rscript engine/bench/check_ml_logistic_incomplete.R [ZARVO] [WORKDIR] [--quick] [--refresh]
#
# Data: 120 schools of 15 students, logit P(y = 1) = -0.3 + 0.8 x + 0.5 w + u,
# sd(u) = 0.7; x a student variable with a school part (missing for 15% of the
# students, at random given w), w a school variable missing for about a quarter of the
# schools, more often where few students passed (at random given the outcomes).
# The engine's model (as its output lists): y ~ x w with a random intercept; x's
# automatic level-1 model x ~ w with a random intercept; w's level-2 model w ~ 1 (the
# school means of an incomplete level-1 predictor do not enter it). Priors: flat on
# coefficients, p(s2) ~ 1/s2 (here log s2 uniform on (-10, 10)), Huang & Wand (nu = 2)
# on each intercept SD with A = 10 (latent scale) for y and 10 times x's observed SD
# for x. Tolerances: posterior means within 0.1 posterior SD, SDs within 10%.
source(file.path(dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))),
                 "mlref_common.R"))
setup <- bench_setup("check_ml_logistic_incomplete")
results <- list()

set.seed(3141)
J <- 120; m <- 15; N <- J * m
school <- rep(sample(1000:9999, J), each = m)
cl <- rep(seq_len(J), each = m)
wj <- rnorm(J)
x <- rnorm(N) + rep(rnorm(J, 0, 0.5), each = m) + 0.3 * wj[cl]
y <- rbinom(N, 1, plogis(-0.3 + 0.8 * x + 0.5 * wj[cl] + rnorm(J, 0, 0.7)[cl]))
passed <- tapply(y, cl, mean)
wmiss <- runif(J) < ifelse(passed < median(passed), 0.4, 0.1)
xmiss <- runif(N) < plogis(-1.8 + 0.5 * wj[cl])
d <- data.frame(school, y, x = ifelse(xmiss, -99, round(x, 4)), w = ifelse(wmiss[cl], -99, round(wj[cl], 4)))
write.table(d, "incomplete.dat", row.names = FALSE, quote = FALSE)
cat(sprintf("\nincomplete.dat: %d rows in %d schools; %.1f%% ones; x missing in %.1f%% of rows, w in %.1f%% of schools\n",
            N, J, 100 * mean(y), 100 * mean(xmiss), 100 * mean(wmiss)))
z <- run_zarvo(setup, "incomplete", c("DATA: incomplete.dat;", "MISSING: -99;", "CLUSTERID: school;", "LOGISTIC: y;",
                                       "MODEL: y ~ x w;", "SEED: 3142;", "BURN: 2000;", "ITERATIONS: 20000;", "CHAINS: 2;"),
               2000)
if (z$status != "ok") say_not_run(z)

xo <- ifelse(xmiss, NA, round(x, 4))
wo <- ifelse(wmiss, NA, round(wj, 4))
model <- paste0("model {
  for (j in 1:J) {
    w[j] ~ dnorm(c0, 1 / c2)
    u[j] ~ dnorm(0, prec)
    s[j] ~ dnorm(0, xprec)
  }
  for (i in 1:N) {
    x[i] ~ dnorm(g[1] + g[2] * w[cl[i]] + s[cl[i]], 1 / x2)
    logit(p[i]) <- b[1] + b[2] * x[i] + b[3] * w[cl[i]] + u[cl[i]]
    y[i] ~ dbern(p[i])
  }
  for (k in 1:3) { b[k] ~ dnorm(0, 1.0E-6) }
  for (k in 1:2) { g[k] ~ dnorm(0, 1.0E-6) }
  c0 ~ dnorm(0, 1.0E-6)
  lc2 ~ dunif(-10, 10)
  c2 <- exp(lc2)
  lx2 ~ dunif(-10, 10)
  x2 <- exp(lx2)
", huang_wand_jags(1), huang_wand_jags(1, "x"), "}\n")
j <- run_jags(setup, "incomplete", model,
              list(J = J, N = N, cl = cl, x = xo, w = wo, y = y, A = 10, xA = 10 * sd(xo, na.rm = TRUE)),
              c("b", "tau", "g", "xtau", "x2", "c0", "c2"), if (setup$quick) 200 else 2000,
              if (setup$quick) 1000 else 20000)
results$jags <- compare_jags("Ours vs JAGS, the same model and priors", z, j, list(
    list("y Beta Intercept", "y Beta Intercept", "b[1]"),
    list("y Beta x", "y Beta x", "b[2]"),
    list("y Beta w", "y Beta w", "b[3]"),
    list("y Variance L2 Intercept (i)", "y Variance L2 Intercept (i)", "tau"),
    list("x Beta Intercept", "x Beta Intercept", "g[1]"),
    list("x Beta w", "x Beta w", "g[2]"),
    list("x Variance L2 Intercept (i)", "x Variance L2 Intercept (i)", "xtau"),
    list("x Variance Residual Var.", "x Variance Residual Var.", "x2"),
    list("w Beta Intercept", "w Beta Intercept", "c0"),
    list("w Variance Residual Var.", "w Variance Residual Var.", "c2")))
finish(results)
