#!/usr/bin/env Rscript
# Lagged predictors (TIMEID): against lme4::lmer on complete diary data with the lag
# built here, and against JAGS on the same model with 15% of the days missing. Run
# by hand, not part of the tests.
#
#   Rscript engine/bench/check_lags.R [ZARVO] [WORKDIR] [--quick] [--refresh]
#
# Data: 150 persons x 30 days; stress an AR(1) process around each person's level
# (sd 0.6 between persons, AR 0.4, innovation sd 1); mood = 2 + 0.3 stress(t - 1) +
# 0.5 stress(t) + u + e, sd(u) = 0.7, sd(e) = 1. The engine's model:
# mood ~ lag1(stress) stress with a random intercept; the first day of each person
# is conditioned on (it has no day before), as lmer drops the rows whose lag is NA.
# lag1c(stress) is the lag minus the person's observed mean of stress.
# Missing days: on 15% of the days mood and stress are both missing (the row stays,
# with NA), more often after a stressful day (at random given the day before), and
# 3% of the days have no row at all (a gap: the day after it is conditioned on, as
# a first day). stress's own model is a random-intercept model, stress ~ 1 (the
# engine's automatic model); JAGS fits the same model on the same rows.
# An autoregression (mood ~ lag1(mood) stress) with 15% of mood missing (not on a
# first day) against JAGS likewise.
# Tolerances: lmer: posterior means within 0.1 posterior SD of the estimates, SDs
# within 10% of the standard errors; JAGS: the same between the two posteriors.
source(file.path(dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))),
                 "mlref_common.R"))
setup <- bench_setup("check_lags")
suppressPackageStartupMessages(library(lme4))

set.seed(3636)
J <- 150; days <- 30; N <- J * days
person <- rep(sample(1000:9999, J), each = days)
cl <- rep(seq_len(J), each = days)
day <- rep(seq_len(days), J)
level <- rnorm(J, 0, 0.6)
stress <- numeric(N)
for (j in seq_len(J)) {
    rows <- which(cl == j)
    e <- rnorm(days)
    s <- numeric(days); s[1] <- e[1] / sqrt(1 - 0.16)
    for (t in 2:days) s[t] <- 0.4 * s[t - 1] + e[t]
    stress[rows] <- level[j] + s
}
lagOf <- function(x) ifelse(day == 1, NA, c(NA, x[-N]))  # rows are in day order within persons
stress_lag <- lagOf(stress)
mood <- 2 + 0.3 * ifelse(is.na(stress_lag), 0, stress_lag) + 0.5 * stress + rnorm(J, 0, 0.7)[cl] + rnorm(N)
# Shuffled rows: the engine finds the lag by the day, not by the row order.
order <- sample(N)
write.table(data.frame(person, day, mood, stress)[order, ], "complete.dat", row.names = FALSE, quote = FALSE)

run <- function(name, data, lag) run_zarvo(setup, name, c(paste0("DATA: ", data, ";"), "CLUSTERID: person;",
                                                          "TIMEID: day;", paste0("MODEL: mood ~ ", lag, " stress;"),
                                                          "SEED: 3637;", "BURN: 1000;", "ITERATIONS: 10000;",
                                                          "CHAINS: 2;"), 1000)
compare_lmer <- function(title, z, fit, pairs, tol_mean = 0.1, tol_sd = 0.10) {
    cat(sprintf("\n%s\n  tolerances: |mean - estimate| <= %.2f posterior SD, SD within %.0f%% of the SE\n", title,
                tol_mean, 100 * tol_sd))
    if (z$status != "ok") { say_not_run(z); return(NA) }
    est <- fixef(fit); se <- sqrt(diag(as.matrix(vcov(fit))))
    cat(sprintf("  %-26s %9s %8s %9s %8s %7s %7s  %s\n", "parameter", "ours", "SD", "lmer", "SE", "gap/SD", "SD/SE", "check"))
    ok <- TRUE
    for (p in pairs) {
        zv <- unlist(lapply(zarvo_column(z, p[[2]]), as.numeric))
        m <- mean(zv); s <- sd(zv)
        gap <- (m - est[[p[[3]]]]) / s; ratio <- s / se[[p[[3]]]]
        pass <- abs(gap) <= tol_mean && abs(ratio - 1) <= tol_sd
        ok <- ok && pass
        cat(sprintf("  %-26s %9.4f %8.4f %9.4f %8.4f %7.3f %7.3f  %s\n", p[[1]], m, s, est[[p[[3]]]], se[[p[[3]]]], gap,
                    ratio, if (pass) "PASS" else "FAIL"))
    }
    vc <- as.data.frame(VarCorr(fit))
    for (k in 1:2) {
        lab <- c("mood Variance L2 Intercept (i)", "mood Variance Residual Var.")[k]
        zv <- unlist(lapply(zarvo_column(z, lab), as.numeric))
        cat(sprintf("  %-26s %9.4f %8.4f %9.4f %8s  (ML estimate, for information)\n",
                    c("L2 intercept variance", "residual variance")[k], mean(zv), sd(zv), vc$vcov[k], ""))
    }
    ok
}
results <- list()
z <- run("complete", "complete.dat", "lag1(stress)")
fit <- lmer(mood ~ stress_lag + stress + (1 | person), REML = FALSE)
results$lmer <- compare_lmer("Complete data, lag1(stress): ours vs lmer (lag built in R, first days dropped)", z, fit,
    list(list("Intercept", "mood Beta Intercept", "(Intercept)"),
         list("lag1(stress)", "mood Beta lag1(stress)", "stress_lag"),
         list("stress", "mood Beta stress", "stress")))
stress_lagc <- stress_lag - ave(stress, cl)
z <- run("centred", "complete.dat", "lag1c(stress)")
fit <- lmer(mood ~ stress_lagc + stress + (1 | person), REML = FALSE)
results$lmerc <- compare_lmer("Complete data, lag1c(stress) (minus the person's mean): ours vs lmer", z, fit,
    list(list("Intercept", "mood Beta Intercept", "(Intercept)"),
         list("lag1c(stress)", "mood Beta lag1c(stress)", "stress_lagc"),
         list("stress", "mood Beta stress", "stress")))

# 15% missing days, more often after a stressful day; 3% of the rows left out.
missing <- runif(N) < plogis(qlogis(0.15) + 0.5 * ifelse(is.na(stress_lag), 0, stress_lag))
mood_m <- ifelse(missing, NA, mood); stress_m <- ifelse(missing, NA, stress)
kept <- day == 1 | runif(N) > 0.03
write.table(data.frame(person, day, mood = mood_m, stress = stress_m)[order[kept[order]], ], "missing.dat",
            row.names = FALSE, quote = FALSE, na = "NA")
cat(sprintf("\nmissing.dat: %d of %d days missing (%.1f%%), %d rows left out\n", sum(missing & kept), sum(kept),
            100 * mean(missing[kept]), sum(!kept)))
z <- run("missing", "missing.dat", "lag1(stress)")
# The same rows for JAGS, each with the row of the day before (0: none).
K <- which(kept); key <- paste(cl, day)[K]
prev <- match(paste(cl[K], day[K] - 1), key, nomatch = 0)
cl_k <- cl[K]; mood_k <- mood_m[K]; stress_k <- stress_m[K]
model <- paste0("model {
  for (j in 1:J) {
    u[j] ~ dnorm(0, prec)
    v[j] ~ dnorm(0, sprec)
  }
  for (i in 1:N) { stress[i] ~ dnorm(g + v[cl[i]], ps2s) }
  for (k in 1:K) { mood[rows[k]] ~ dnorm(b[1] + b[2] * stress[prev[k]] + b[3] * stress[rows[k]] + u[cl[rows[k]]], ps2) }
  for (k in 1:3) { b[k] ~ dnorm(0, 1.0E-6) }
  g ~ dnorm(0, 1.0E-6)
  ps2 ~ dgamma(1.0E-3, 1.0E-3)
  s2 <- 1 / ps2
  ps2s ~ dgamma(1.0E-3, 1.0E-3)
  s2s <- 1 / ps2s
", huang_wand_jags(1), huang_wand_jags(1, "s"), "}\n")
rows <- which(prev > 0)
j <- run_jags(setup, "missing", model,
              list(J = J, N = length(K), K = length(rows), rows = rows, prev = prev[rows], cl = cl_k, mood = mood_k,
                   stress = stress_k, A = 10 * sd(mood_k, na.rm = TRUE), sA = 10 * sd(stress_k, na.rm = TRUE)),
              c("b", "g", "tau", "s2", "stau", "s2s"), if (setup$quick) 200 else 2000, if (setup$quick) 1000 else 20000)
results$jags <- compare_jags("15% missing days and 3% absent rows, lag1(stress): ours vs JAGS on the same model", z, j, list(
    list("mood Intercept", "mood Beta Intercept", "b[1]"),
    list("mood on lag1(stress)", "mood Beta lag1(stress)", "b[2]"),
    list("mood on stress", "mood Beta stress", "b[3]"),
    list("mood L2 intercept var.", "mood Variance L2 Intercept (i)", "tau"),
    list("mood residual var.", "mood Variance Residual Var.", "s2"),
    list("stress Intercept", "stress Beta Intercept", "g"),
    list("stress L2 intercept var.", "stress Variance L2 Intercept (i)", "stau"),
    list("stress residual var.", "stress Variance Residual Var.", "s2s")))

# An autoregression: mood on its own lag, mood missing on 15% of the days but never on a
# first day (a missing first day of an outcome that predicts is refused: nothing models
# it), stress complete. A missing mood is drawn from its equation that day and the
# next day's, where it is the lag.
set.seed(3638)
ar <- numeric(N)
for (j in seq_len(J)) {
    rows <- which(cl == j)
    a <- 2 / (1 - 0.4) + rnorm(1, 0, 0.7)
    m <- a + rnorm(1)
    for (t in seq_along(rows)) {
        m <- if (t == 1) m else 2 + 0.4 * m + 0.5 * stress[rows[t]] + (a - 2 / (1 - 0.4)) + rnorm(1)
        ar[rows[t]] <- m
    }
}
ar_m <- ifelse(day > 1 & runif(N) < 0.15, NA, ar)
write.table(data.frame(person, day, mood = ar_m, stress)[order, ], "auto.dat", row.names = FALSE, quote = FALSE,
            na = "NA")
z <- run("auto", "auto.dat", "lag1(mood)")
model <- paste0("model {
  for (j in 1:J) { u[j] ~ dnorm(0, prec) }
  for (k in 1:K) { mood[rows[k]] ~ dnorm(b[1] + b[2] * mood[rows[k] - 1] + b[3] * stress[rows[k]] + u[cl[rows[k]]], ps2) }
  for (k in 1:3) { b[k] ~ dnorm(0, 1.0E-6) }
  ps2 ~ dgamma(1.0E-3, 1.0E-3)
  s2 <- 1 / ps2
", huang_wand_jags(1), "}\n")
rows <- which(day > 1)
j <- run_jags(setup, "auto", model,
              list(J = J, K = length(rows), rows = rows, cl = cl, mood = ar_m, stress = stress,
                   A = 10 * sd(ar_m, na.rm = TRUE)),
              c("b", "tau", "s2"), if (setup$quick) 200 else 2000, if (setup$quick) 1000 else 20000)
results$auto <- compare_jags("An autoregression, mood ~ lag1(mood) stress, 15% of mood missing: ours vs JAGS", z, j, list(
    list("mood Intercept", "mood Beta Intercept", "b[1]"),
    list("mood on lag1(mood)", "mood Beta lag1(mood)", "b[2]"),
    list("mood on stress", "mood Beta stress", "b[3]"),
    list("mood L2 intercept var.", "mood Variance L2 Intercept (i)", "tau"),
    list("mood residual var.", "mood Variance Residual Var.", "s2")))
finish(results)
