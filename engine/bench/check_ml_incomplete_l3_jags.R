#!/usr/bin/env Rscript
# Three levels with missing values at every level, against JAGS on the same model with
# the same priors: an incomplete binary level-1 predictor, an incomplete ordinal (three
# categories) level-2 predictor and a level-3 variable missing in some level-3
# clusters. Run by hand, not part of the tests.
#
#   Rscript engine/bench/check_ml_incomplete_l3_jags.R [ZARVO] [WORKDIR] [--quick] [--refresh]
#
# Data: 60 clinics (level 3) of 5 persons (level 2) of 6 days. t (clinic) ~ N(0, 1),
# missing in about a quarter of the clinics; w (person) is the number of cuts
# (-0.3, 0.6) below 0.5 t + e, missing for about 30% of the persons, more often where
# their mean outcome is high; b (day) = [0.4 x + 0.5 w + v2 + v3 + e > 0], sd(v2) = 0.5,
# sd(v3) = 0.4, missing on about 20% of the days, more often when y is high (all
# missing at random);
# y = 1 + 0.5 x + 0.6 b + 0.4 w + 0.5 t + u2 + u3 + e, sd(u2) = 0.5, sd(u3) = 0.4.
# The engine's model: y ~ x b w t, b ~ x w t (probit, level-2 and level-3 random
# intercepts), w ~ t (ordinal probit, a level-3 random intercept), t's own model an
# intercept-only level-3 regression (automatic). Priors: flat on coefficients and
# thresholds, p(s2) ~ 1/s2, Huang & Wand (nu = 2, A = 10 times the outcome's
# observed SD, 10 for a latent response) on each random intercept's SD.
# Tolerances: posterior means within 0.1 posterior SD, SDs within 10%.
source(file.path(dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))),
                 "mlref_common.R"))
setup <- bench_setup("check_ml_incomplete_l3_jags")

set.seed(3141)
K <- 60; P <- 5; m <- 6; J <- K * P; N <- J * m
k2 <- rep(seq_len(K), each = P)       # clinic of each person
cl <- rep(seq_len(J), each = m)       # person of each day
k1 <- k2[cl]                          # clinic of each day
t <- rnorm(K)
wz <- 0.5 * t[k2] + rnorm(J)
w <- (wz > -0.3) + (wz > 0.6)
x <- rnorm(N)
b <- as.integer(0.4 * x + 0.5 * w[cl] + rnorm(J, 0, 0.5)[cl] + rnorm(K, 0, 0.4)[k1] + rnorm(N) > 0)
y <- 1 + 0.5 * x + 0.6 * b + 0.4 * w[cl] + 0.5 * t[k1] + rnorm(J, 0, 0.5)[cl] + rnorm(K, 0, 0.4)[k1] + rnorm(N)
ybar <- as.numeric(tapply(y, cl, mean))
tobs <- ifelse(runif(K) < 0.25, NA, t)
wobs <- ifelse(runif(J) < plogis(-1.1 + 1.2 * (ybar - mean(ybar)) / sd(ybar)), NA, w)
bobs <- ifelse(runif(N) < plogis(-1.6 + 0.8 * (y - mean(y)) / sd(y)), NA, b)
write.table(data.frame(clinic = k1 + 100, person = cl + 1000, y, x, b = bobs, w = wobs[cl], t = tobs[k1]),
            "three.dat", row.names = FALSE, quote = FALSE, na = "NA")
cat(sprintf("\nthree.dat: %d rows, %d persons, %d clinics; missing b %.0f%% of days, w %.0f%% of persons, t %.0f%% of clinics\n",
            N, J, K, 100 * mean(is.na(bobs)), 100 * mean(is.na(wobs)), 100 * mean(is.na(tobs))))
z <- run_zarvo(setup, "three", c("DATA: three.dat;", "CLUSTERID: clinic person;", "ORDINAL: b w;",
                                  "MODEL: y ~ x b w t; b ~ x w t; w ~ t;", "SEED: 3142;", "BURN: 2000;",
                                  "ITERATIONS: 20000;", "CHAINS: 2;"), 2000)
if (z$status != "ok") say_not_run(z)
model <- paste0("model {
  for (k in 1:K) {
    t[k] ~ dnorm(a0, pt)
    y3[k] ~ dnorm(0, y3prec)
    w3[k] ~ dnorm(0, wprec)
    b3[k] ~ dnorm(0, b3prec)
  }
  for (j in 1:J) {
    muw[j] <- g * t[k2[j]] + w3[k2[j]]
    pw[j, 1] <- phi(th1 - muw[j])
    pw[j, 2] <- phi(th2 - muw[j]) - phi(th1 - muw[j])
    pw[j, 3] <- 1 - phi(th2 - muw[j])
    wc[j] ~ dcat(pw[j, 1:3])
    y2[j] ~ dnorm(0, yprec)
    b2[j] ~ dnorm(0, bprec)
  }
  for (i in 1:N) {
    probit(pb[i]) <- h[1] * x[i] + h[2] * (wc[cl[i]] - 1) + h[3] * t[k1[i]] + b2[cl[i]] + b3[k1[i]] - tb
    b[i] ~ dbern(pb[i])
    y[i] ~ dnorm(c[1] + c[2] * x[i] + c[3] * b[i] + c[4] * (wc[cl[i]] - 1) + c[5] * t[k1[i]] + y2[cl[i]] + y3[k1[i]], ps2)
  }
  for (q in 1:5) { c[q] ~ dnorm(0, 1.0E-6) }
  for (q in 1:3) { h[q] ~ dnorm(0, 1.0E-6) }
  g ~ dnorm(0, 1.0E-6)
  tb ~ dnorm(0, 1.0E-6)
  th1 ~ dnorm(0, 1.0E-6)
  dth ~ dnorm(0, 1.0E-6) T(0, )
  th2 <- th1 + dth
  a0 ~ dnorm(0, 1.0E-6)
  pt ~ dgamma(1.0E-3, 1.0E-3)
  s2t <- 1 / pt
  ps2 ~ dgamma(1.0E-3, 1.0E-3)
  s2 <- 1 / ps2
", huang_wand_jags(1, "y"), huang_wand_jags(1, "y3"), huang_wand_jags(1, "w"), huang_wand_jags(1, "b"),
huang_wand_jags(1, "b3"), "}\n")
inits <- function(k) list(dth = 1, wc = ifelse(is.na(wobs), 2, NA))
j <- run_jags(setup, "three", model,
              list(K = K, J = J, N = N, k2 = k2, cl = cl, k1 = k1, x = x, b = bobs, wc = wobs + 1, t = tobs, y = y,
                   yA = 10 * sd(y), y3A = 10 * sd(y), wA = 10, bA = 10, b3A = 10),
              c("c", "h", "g", "tb", "th1", "th2", "a0", "s2t", "s2", "ytau", "y3tau", "wtau", "btau", "b3tau"),
              if (setup$quick) 200 else 2000, if (setup$quick) 1000 else 20000, inits)
results <- list()
results$three <- compare_jags("Missing values at three levels: ours vs JAGS", z, j, list(
    list("y Beta Intercept", "y Beta Intercept", "c[1]"),
    list("y Beta x", "y Beta x", "c[2]"),
    list("y Beta b", "y Beta b", "c[3]"),
    list("y Beta w", "y Beta w", "c[4]"),
    list("y Beta t", "y Beta t", "c[5]"),
    list("y Variance L2 Intercept (i)", "y Variance L2 Intercept (i)", "ytau"),
    list("y Variance L3 Intercept (i)", "y Variance L3 Intercept (i)", "y3tau"),
    list("y Variance Residual Var.", "y Variance Residual Var.", "s2"),
    list("b Beta x", "b Beta x", "h[1]"),
    list("b Beta w", "b Beta w", "h[2]"),
    list("b Beta t", "b Beta t", "h[3]"),
    list("b Threshold Th 1", "b Threshold Th 1", "tb"),
    list("b Variance L2 Intercept (i)", "b Variance L2 Intercept (i)", "btau"),
    list("b Variance L3 Intercept (i)", "b Variance L3 Intercept (i)", "b3tau"),
    list("w Beta t", "w Beta t", "g"),
    list("w Threshold Th 1", "w Threshold Th 1", "th1"),
    list("w Threshold Th 2", "w Threshold Th 2", "th2"),
    list("w Variance L3 Intercept (i)", "w Variance L3 Intercept (i)", "wtau"),
    list("t Beta Intercept", "t Beta Intercept", "a0"),
    list("t Variance Residual Var.", "t Variance Residual Var.", "s2t")))
finish(results)
