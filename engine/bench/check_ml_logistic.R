#!/usr/bin/env Rscript
# A logistic random-intercept model against lme4::glmer (adaptive
# Gauss-Hermite quadrature, nAGQ = 10) and against JAGS with the same priors.
# Run by hand, not part of the tests.
#
#   Rscript engine/bench/check_ml_logistic.R [ZARVO] [WORKDIR] [--quick] [--refresh]
#
# Data: 150 schools of 20 students, logit P(y = 1) = -0.4 + 0.7 x + 0.5 w + u,
# sd(u) = 0.8; x a student variable (with a school part), w a school variable.
# Against glmer: each fixed effect within 2 of our posterior SDs of glmer's
# estimate, and our posterior median of the intercept variance within 15% of
# glmer's (a posterior mean of a variance lies above the mode that maximum
# likelihood estimates; the median is between). Against JAGS (flat priors on
# the coefficients, Huang & Wand with nu = 2 and A = 10 latent SDs on the
# intercept's SD; ZARVO_LATENT_SCALE sets that SD if the engine's rule
# differs): means within 0.1 posterior SD, SDs within 10%.
source(file.path(dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))),
                 "mlref_common.R"))
suppressPackageStartupMessages(library(lme4))
setup <- bench_setup("check_ml_logistic")
latent <- as.numeric(Sys.getenv("ZARVO_LATENT_SCALE", "1"))
results <- list()

set.seed(3121)
J <- 150; m <- 20; N <- J * m
school <- rep(sample(1000:9999, J), each = m)
cl <- rep(seq_len(J), each = m)
wj <- rnorm(J)
x <- rnorm(N) + rep(rnorm(J, 0, 0.5), each = m)
y <- rbinom(N, 1, plogis(-0.4 + 0.7 * x + 0.5 * wj[cl] + rnorm(J, 0, 0.8)[cl]))
d <- data.frame(school, y, x, w = wj[cl])
write.table(d, "logistic.dat", row.names = FALSE, quote = FALSE)
cat(sprintf("\nlogistic.dat: %d rows in %d schools; %.1f%% ones\n", N, J, 100 * mean(y)))
z <- run_zarvo(setup, "logistic", c("DATA: logistic.dat;", "CLUSTERID: school;", "LOGISTIC: y;", "MODEL: y ~ x w;",
                                     "SEED: 3122;", "BURN: 2000;", "ITERATIONS: 20000;", "CHAINS: 2;"), 2000)
if (z$status != "ok") say_not_run(z)

# glmer.
f <- glmer(y ~ x + w + (1 | school), data = d, family = binomial, nAGQ = 10)
co <- summary(f)$coefficients
tau <- as.data.frame(VarCorr(f))$vcov[1]
cat("\n1. Ours vs glmer(nAGQ = 10)\n  tolerances: fixed effects within 2 of our posterior SDs; intercept variance (our median) within 15%\n")
cat(sprintf("  %-30s %9s %8s %9s %8s %8s  %s\n", "parameter", "ours", "SD", "glmer", "SE", "gap", "check"))
ok <- TRUE
for (k in seq_len(nrow(co))) {
    label <- paste("y Beta", c("Intercept", "x", "w")[k])
    if (z$status != "ok") {
        cat(sprintf("  %-30s %9s %8s %9.4f %8.4f %8s  %s\n", label, "-", "-", co[k, 1], co[k, 2], "-", "WAITING"))
        next
    }
    zc <- zarvo_column(z, label)
    if (is.null(zc)) { cat(sprintf("  %-30s absent  FAIL (no label)\n", label)); ok <- FALSE; next }
    zv <- unlist(lapply(zc, as.numeric))
    gap <- (mean(zv) - co[k, 1]) / sd(zv)
    pass <- abs(gap) <= 2
    ok <- ok && pass
    cat(sprintf("  %-30s %9.4f %8.4f %9.4f %8.4f %8.3f  %s\n", label, mean(zv), sd(zv), co[k, 1], co[k, 2], gap,
                if (pass) "PASS (in SDs)" else "FAIL (in SDs)"))
}
label <- "y Variance L2 Intercept (i)"
if (z$status != "ok") {
    cat(sprintf("  %-30s %9s %8s %9.4f %8s %8s  %s\n", label, "-", "-", tau, "", "-", "WAITING"))
} else {
    zc <- zarvo_column(z, label)
    if (is.null(zc)) { cat(sprintf("  %-30s absent  FAIL (no label)\n", label)); ok <- FALSE } else {
        zv <- unlist(lapply(zc, as.numeric))
        rel <- median(zv) / tau - 1
        pass <- abs(rel) <= 0.15
        ok <- ok && pass
        cat(sprintf("  %-30s %9.4f %8.4f %9.4f %8s %7.1f%%  %s (median %.4f)\n", label, mean(zv), sd(zv), tau, "", 100 * rel,
                    if (pass) "PASS" else "FAIL", median(zv)))
    }
}
results$glmer <- if (z$status == "ok") ok else NA

# JAGS.
model <- paste0("model {
  for (j in 1:J) { u[j] ~ dnorm(0, prec) }
  for (i in 1:N) {
    logit(p[i]) <- b[1] + b[2] * x[i] + b[3] * w[cl[i]] + u[cl[i]]
    y[i] ~ dbern(p[i])
  }
  for (k in 1:3) { b[k] ~ dnorm(0, 1.0E-6) }
", huang_wand_jags(1), "  sdu <- sqrt(tau)\n}\n")
j <- run_jags(setup, "logistic", model, list(J = J, N = N, cl = cl, x = x, w = wj, y = y, A = 10 * latent),
              c("b", "tau", "sdu"), if (setup$quick) 200 else 2000, if (setup$quick) 1000 else 20000)
results$jags <- compare_jags("2. Ours vs JAGS, the same priors", z, j, list(
    list("y Beta Intercept", "y Beta Intercept", "b[1]"),
    list("y Beta x", "y Beta x", "b[2]"),
    list("y Beta w", "y Beta w", "b[3]"),
    list("y Variance L2 Intercept (i)", "y Variance L2 Intercept (i)", "tau"),
    list("y SD L2 Intercept (i)", "y Standard Deviation L2 Intercept (i)", "sdu")))

# Control, which the engine fits today: the same data as one level, against
# glm (within 2 posterior SDs) and JAGS. It checks this script's side.
z <- run_zarvo(setup, "logistic-control", c("DATA: logistic.dat;", "LOGISTIC: y;", "MODEL: y ~ x w;", "SEED: 3123;",
                                             "BURN: 2000;", "ITERATIONS: 20000;", "CHAINS: 2;"), 2000)
if (z$status != "ok") say_not_run(z)
co <- summary(glm(y ~ x + w, binomial, d))$coefficients
cat("\nControl (fitted today): the data as one level, ours vs glm\n")
ok <- TRUE
for (k in seq_len(nrow(co))) {
    label <- paste("y Beta", c("Intercept", "x", "w")[k])
    zc <- if (z$status == "ok") zarvo_column(z, label)
    if (is.null(zc)) { cat(sprintf("  %-30s %s\n", label, if (z$status == "ok") "absent  FAIL" else "WAITING")); ok <- FALSE; next }
    zv <- unlist(lapply(zc, as.numeric))
    gap <- (mean(zv) - co[k, 1]) / sd(zv)
    ok <- ok && abs(gap) <= 2
    cat(sprintf("  %-30s %9.4f %8.4f %9.4f %8.4f %8.3f  %s\n", label, mean(zv), sd(zv), co[k, 1], co[k, 2], gap,
                if (abs(gap) <= 2) "PASS (in SDs)" else "FAIL (in SDs)"))
}
results$controlGlm <- if (z$status == "ok") ok else NA
j <- run_jags(setup, "logistic-control", "model {
  for (i in 1:N) {
    logit(p[i]) <- b[1] + b[2] * x[i] + b[3] * w[cl[i]]
    y[i] ~ dbern(p[i])
  }
  for (k in 1:3) { b[k] ~ dnorm(0, 1.0E-6) }
}", list(N = N, cl = cl, x = x, w = wj, y = y), "b", if (setup$quick) 200 else 2000, if (setup$quick) 1000 else 20000)
results$controlJags <- compare_jags("Control (fitted today): the data as one level, ours vs JAGS", z, j, list(
    list("y Beta Intercept", "y Beta Intercept", "b[1]"),
    list("y Beta x", "y Beta x", "b[2]"),
    list("y Beta w", "y Beta w", "b[3]")))
finish(results)
