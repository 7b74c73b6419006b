#!/usr/bin/env Rscript
# Nominal variables with clusters against JAGS on the same multinomial-probit
# model with the same priors: a nominal outcome with a random intercept per
# category, and an incomplete nominal predictor of a normal outcome (its own
# model with a random intercept per category). Run by hand, not part of the
# tests.
#
#   Rscript engine/bench/check_ml_nominal_jags.R [ZARVO] [WORKDIR] [--quick] [--refresh]
#
# The latent model of a nominal g with categories 1, 2, 3: difference scores
# W_k = b_k0 + b_k1 x + u_kj + e_k (k = 2, 3), e_k ~ N(0, 1) independent,
# u_kj ~ N(0, tau_k); g is 1 when both scores are below 0, else the larger
# one's category. In JAGS each score is a normal node and the observed category
# a Bernoulli "ones" node whose probability is the indicator of the score region
# (1 inside, 0 outside): the same joint density of scores and category as the
# engine's. A missing category is the region the scores fall in, so y sees the
# scores' dummy codes. Priors: flat on coefficients (N(0, 1e6)), Huang & Wand
# (nu = 2, A = 10 latent SDs; A = 10 times y's observed SD for y's intercept) on
# the random intercepts' SDs, p(s2) ~ 1/s2 (gamma(0.001, 0.001) on 1/s2).
# Tolerances: posterior means within 0.1 posterior SD, SDs within 10%.
source(file.path(dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))),
                 "mlref_common.R"))
setup <- bench_setup("check_ml_nominal_jags")

category <- function(w2, w3) ifelse(pmax(w2, w3) < 0, 1L, ifelse(w2 > w3, 2L, 3L))
# JAGS's scores must start inside their observed category's region.
start_scores <- function(g) cbind(ifelse(g == 2, 1, ifelse(g == 3, 0.5, -1)), ifelse(g == 3, 1, ifelse(g == 2, 0.5, -1)))
region <- "
  for (i in 1:N) {
    for (k in 1:2) { W[i, k] ~ dnorm(mu[i, k], 1) }
    d2[i] <- step(W[i, 1]) * step(W[i, 1] - W[i, 2])
    d3[i] <- step(W[i, 2]) * step(W[i, 2] - W[i, 1])
  }
  for (o in 1:NO) {
    inside[o] <- ifelse(g[obs[o]] == 1, (1 - d2[obs[o]]) * (1 - d3[obs[o]]), ifelse(g[obs[o]] == 2, d2[obs[o]], d3[obs[o]]))
    ones[o] ~ dbern(inside[o])
  }
"
set.seed(3151)
J <- 120; m <- 10; N <- J * m
id <- rep(sample(1000:9999, J), each = m)
cl <- rep(seq_len(J), each = m)
x <- rnorm(N) + rep(rnorm(J, 0, 0.3), each = m)
results <- list()

# 1. A nominal outcome with a random intercept per category.
g <- category(0.3 + 0.8 * x + rnorm(J, 0, 0.7)[cl] + rnorm(N), -0.2 - 0.5 * x + rnorm(J, 0, 0.5)[cl] + rnorm(N))
write.table(data.frame(id, g, x), "outcome.dat", row.names = FALSE, quote = FALSE)
cat(sprintf("\noutcome.dat: %d rows in %d clusters; categories %s\n", N, J, paste(table(g), collapse = " / ")))
z <- run_zarvo(setup, "outcome", c("DATA: outcome.dat;", "CLUSTERID: id;", "NOMINAL: g;", "MODEL: g ~ x;",
                                    "SEED: 3152;", "BURN: 2000;", "ITERATIONS: 20000;"), 2000)
if (z$status != "ok") say_not_run(z)
model <- paste0("model {", region, "
  for (i in 1:N) { for (k in 1:2) { mu[i, k] <- b[k, 1] + b[k, 2] * x[i] + u[cl[i], k] } }
  for (k in 1:2) {
    for (j in 1:J) { u[j, k] ~ dnorm(0, s2_prec[k]) }
    for (c in 1:2) { b[k, c] ~ dnorm(0, 1.0E-6) }
    ia[k] ~ dgamma(0.5, 1 / (A * A))
    s2_prec[k] ~ dgamma(1, 2 * ia[k])
    tau[k] <- 1 / s2_prec[k]
  }
}\n")
j <- run_jags(setup, "outcome", model, list(N = N, J = J, NO = N, obs = seq_len(N), cl = cl, x = x, g = g, ones = rep(1, N),
                                            A = 10),
              c("b", "tau"), if (setup$quick) 200 else 2000, if (setup$quick) 1000 else 20000,
              inits = function(k) list(W = start_scores(g)))
results$outcome <- compare_jags("Nominal outcome, random intercept per category: ours vs JAGS", z, j, list(
    list("g.2 Beta Intercept", "g.2 Beta Intercept", "b[1,1]"),
    list("g.2 Beta x", "g.2 Beta x", "b[1,2]"),
    list("g.3 Beta Intercept", "g.3 Beta Intercept", "b[2,1]"),
    list("g.3 Beta x", "g.3 Beta x", "b[2,2]"),
    list("g.2 Variance L2 Intercept (i)", "g.2 Variance L2 Intercept (i)", "tau[1]"),
    list("g.3 Variance L2 Intercept (i)", "g.3 Variance L2 Intercept (i)", "tau[2]")))

# 2. An incomplete nominal predictor: y = 1 + 0.6 [g = 2] + 1.0 [g = 3] + 0.5 x + u + e,
# sd(u) = 0.5; g from the scores above (random intercepts sd 0.5 and 0.4), missing for
# about a quarter of the rows, more often where x is high (missing at random).
g <- category(0.2 + 0.5 * x + rnorm(J, 0, 0.5)[cl] + rnorm(N), -0.1 + 0.4 * x + rnorm(J, 0, 0.4)[cl] + rnorm(N))
y <- 1 + 0.6 * (g == 2) + 1.0 * (g == 3) + 0.5 * x + rnorm(J, 0, 0.5)[cl] + rnorm(N)
gmiss <- runif(N) < plogis(-1.2 + 0.8 * x)
gobs <- ifelse(gmiss, NA, g)
write.table(data.frame(id, y, g = gobs, x), "predictor.dat", row.names = FALSE, quote = FALSE, na = "NA")
cat(sprintf("\npredictor.dat: %d rows in %d clusters; g missing in %d rows (%.0f%%)\n", N, J, sum(gmiss), 100 * mean(gmiss)))
z <- run_zarvo(setup, "predictor", c("DATA: predictor.dat;", "CLUSTERID: id;", "NOMINAL: g;", "MODEL: y ~ g x;",
                                      "SEED: 3153;", "BURN: 2000;", "ITERATIONS: 20000;"), 2000)
if (z$status != "ok") say_not_run(z)
model <- paste0("model {", region, "
  for (i in 1:N) {
    for (k in 1:2) { mu[i, k] <- a[k, 1] + a[k, 2] * x[i] + r[cl[i], k] }
    y[i] ~ dnorm(b[1] + b[2] * d2[i] + b[3] * d3[i] + b[4] * x[i] + u[cl[i]], ps2)
  }
  for (k in 1:2) {
    for (j in 1:J) { r[j, k] ~ dnorm(0, r_prec[k]) }
    for (c in 1:2) { a[k, c] ~ dnorm(0, 1.0E-6) }
    r_ia[k] ~ dgamma(0.5, 1 / (100))
    r_prec[k] ~ dgamma(1, 2 * r_ia[k])
    rtau[k] <- 1 / r_prec[k]
  }
  for (j in 1:J) { u[j] ~ dnorm(0, prec) }
  for (k in 1:4) { b[k] ~ dnorm(0, 1.0E-6) }
  ps2 ~ dgamma(1.0E-3, 1.0E-3)
  s2 <- 1 / ps2
", huang_wand_jags(1), "}\n")
obs <- which(!gmiss)
gstart <- ifelse(gmiss, 1L, g)
j <- run_jags(setup, "predictor", model,
              list(N = N, J = J, NO = length(obs), obs = obs, cl = cl, x = x, g = gobs, y = y, ones = rep(1, length(obs)),
                   A = 10 * sd(y)),
              c("b", "a", "tau", "s2", "rtau"), if (setup$quick) 200 else 2000, if (setup$quick) 1000 else 20000,
              inits = function(k) list(W = start_scores(gstart)))
results$predictor <- compare_jags("Incomplete nominal predictor with clusters: ours vs JAGS", z, j, list(
    list("y Beta Intercept", "y Beta Intercept", "b[1]"),
    list("y Beta g.2", "y Beta g.2", "b[2]"),
    list("y Beta g.3", "y Beta g.3", "b[3]"),
    list("y Beta x", "y Beta x", "b[4]"),
    list("y Variance L2 Intercept (i)", "y Variance L2 Intercept (i)", "tau"),
    list("y Variance Residual Var.", "y Variance Residual Var.", "s2"),
    list("g.2 Beta Intercept", "g.2 Beta Intercept", "a[1,1]"),
    list("g.2 Beta x", "g.2 Beta x", "a[1,2]"),
    list("g.3 Beta Intercept", "g.3 Beta Intercept", "a[2,1]"),
    list("g.3 Beta x", "g.3 Beta x", "a[2,2]"),
    list("g.2 Variance L2 Intercept (i)", "g.2 Variance L2 Intercept (i)", "rtau[1]"),
    list("g.3 Variance L2 Intercept (i)", "g.3 Variance L2 Intercept (i)", "rtau[2]")))
finish(results)
