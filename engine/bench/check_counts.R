#!/usr/bin/env Rscript
# Count outcomes (COUNT) against maximum likelihood and JAGS. Run by hand, not
# part of the tests.
#
#   Rscript engine/bench/check_counts.R [ZARVO] [WORKDIR] [--quick] [--refresh]
#
# 1. Negative binomial, 20,000 rows, log mu = 0.5 + 0.4 x - 0.3 z, r = 2, against
#    MASS::glm.nb; 2. Poisson, the same predictors, against glm(family = poisson):
#    each coefficient's posterior mean within 0.1 posterior SD of the estimate and
#    its posterior SD within 10% of the standard error (r against glm.nb's theta
#    for information: its SE is asymptotic). 3. Negative binomial with a random
#    intercept, 150 clusters of 30, sd(u) = 0.5, against glmmTMB(nbinom2): fixed
#    effects as in 1; the intercept variance (our median) and r within 15% (a
#    posterior of a variance is skewed; ML estimates its mode). 4. Negative binomial
#    with two incomplete normal predictors (missing at random), 2,000 rows, against
#    JAGS with the same model, priors (flat, r ~ Gamma(0.01, 0.01)) and predictor
#    models: means within 0.1 posterior SD, SDs within 10%. 5. The same with a Poisson
#    outcome (its predictors' missing values by Metropolis-Hastings), against JAGS.
#    6. An incomplete level-2 negative binomial predictor of a random-intercept model
#    (150 schools of 10), against JAGS (0.1 SD, 10%). 7. A Poisson random-intercept
#    model (150 clusters of 30) against lme4::glmer(nAGQ = 10), as 3.
source(file.path(dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))),
                 "mlref_common.R"))
suppressPackageStartupMessages({ library(MASS); library(glmmTMB) })
setup <- bench_setup("check_counts")
results <- list()

# Ours against an estimate and standard error per label.
compare_ml <- function(title, z, rows, tol_mean = 0.1, tol_sd = 0.10) {
    cat(sprintf("\n%s\n  tolerances: |mean - estimate| <= %.2f of our posterior SD, SD within %.0f%% of the SE\n",
                title, tol_mean, 100 * tol_sd))
    cat(sprintf("  %-28s %9s %8s %9s %8s %7s %7s  %s\n", "parameter", "ours", "SD", "ML", "SE", "gap/SD", "SD/SE",
                "check"))
    ok <- TRUE
    for (r in rows) {
        zc <- zarvo_column(z, r$label)
        if (is.null(zc)) { cat(sprintf("  %-28s absent  FAIL\n", r$label)); ok <- FALSE; next }
        zv <- unlist(lapply(zc, as.numeric))
        centre <- if (isTRUE(r$median)) median(zv) else mean(zv)
        gap <- (centre - r$est) / sd(zv)
        ratio <- sd(zv) / r$se
        pass <- if (isTRUE(r$info)) NA else if (!is.null(r$rel)) abs(centre / r$est - 1) <= r$rel else
            abs(gap) <= tol_mean && abs(ratio - 1) <= tol_sd
        if (!is.na(pass)) ok <- ok && pass
        cat(sprintf("  %-28s %9.4f %8.4f %9.4f %8.4f %7.3f %7.3f  %s\n", r$label, centre, sd(zv), r$est, r$se, gap,
                    ratio, if (is.na(pass)) "(information)" else if (pass) "PASS" else "FAIL"))
    }
    ok
}

coef_rows <- function(y, co, labels) lapply(seq_along(labels), function(k)
    list(label = paste(y, "Beta", labels[k]), est = co[k, 1], se = co[k, 2]))

# 1 and 2: large single-level samples.
set.seed(3601)
n <- 20000
x <- rnorm(n); z <- rbinom(n, 1, 0.4)
mu <- exp(0.5 + 0.4 * x - 0.3 * z)
d <- data.frame(y = rnbinom(n, size = 2, mu = mu), yp = rpois(n, mu), x, z)
write.table(d, "counts.dat", row.names = FALSE, quote = FALSE)
zn <- run_zarvo(setup, "negbin", c("DATA: counts.dat;", "COUNT: y;", "MODEL: y ~ x z;", "SEED: 3602;", "BURN: 1000;",
                                   "ITERATIONS: 10000;"), 1000)
if (zn$status != "ok") say_not_run(zn) else {
    f <- glm.nb(y ~ x + z, data = d)
    results$negbin <- compare_ml("1. Negative binomial (n = 20,000) vs MASS::glm.nb", zn,
                                 c(coef_rows("y", summary(f)$coefficients, c("Intercept", "x", "z")),
                                   list(list(label = "y Dispersion r", est = f$theta, se = f$SE.theta, info = TRUE))))
}
zp <- run_zarvo(setup, "poisson", c("DATA: counts.dat;", "COUNT: poisson = yp;", "MODEL: yp ~ x z;", "SEED: 3603;",
                                    "BURN: 1000;", "ITERATIONS: 10000;"), 1000)
if (zp$status != "ok") say_not_run(zp) else {
    g <- glm(yp ~ x + z, family = poisson, data = d)
    results$poisson <- compare_ml("2. Poisson (n = 20,000) vs glm(family = poisson)", zp,
                                  coef_rows("yp", summary(g)$coefficients, c("Intercept", "x", "z")))
}

# 3: a random intercept.
set.seed(3604)
J <- 150; m <- 30; N <- J * m
cl <- rep(seq_len(J), each = m)
w <- rep(rnorm(J), each = m)
x <- rnorm(N)
y <- rnbinom(N, size = 1.5, mu = exp(0.3 + 0.4 * x + 0.3 * w + rnorm(J, 0, 0.5)[cl]))
dm <- data.frame(id = cl * 7 + 100, y, x, w)
write.table(dm, "counts_ml.dat", row.names = FALSE, quote = FALSE)
zm <- run_zarvo(setup, "negbin_ml", c("DATA: counts_ml.dat;", "CLUSTERID: id;", "COUNT: y;", "MODEL: y ~ x w;",
                                      "SEED: 3605;", "BURN: 1000;", "ITERATIONS: 10000;"), 1000)
if (zm$status != "ok") say_not_run(zm) else {
    t <- glmmTMB(y ~ x + w + (1 | id), family = nbinom2, data = dm)
    co <- summary(t)$coefficients$cond
    tau <- VarCorr(t)$cond$id[1, 1]
    results$glmmtmb <- compare_ml("3. Negative binomial, 150 clusters of 30, vs glmmTMB(nbinom2)", zm,
                                  c(coef_rows("y", co, c("Intercept", "x", "w")),
                                    list(list(label = "y Variance L2 Intercept (i)", est = tau, se = NA, rel = 0.15,
                                              median = TRUE),
                                         list(label = "y Dispersion r", est = sigma(t), se = NA, rel = 0.15,
                                              median = TRUE))))
}

# 4: incomplete predictors, against JAGS.
set.seed(3606)
n <- 2000
dist <- rnorm(n); mot <- 0.3 * dist + rnorm(n); hea <- -0.4 * mot + rnorm(n)
y <- rnbinom(n, size = 1.5, mu = exp(1 - 0.35 * mot + 0.25 * hea + 0.15 * dist))
full <- list(mot = mot, hea = hea)
mot[runif(n) < plogis(-1.5 + 0.8 * dist)] <- NA
hea[runif(n) < plogis(-1.8 + 0.6 * dist)] <- NA
di <- data.frame(y, mot, hea, dist)
write.table(di, "counts_missing.dat", row.names = FALSE, quote = FALSE, na = "NA")
cat(sprintf("\ncounts_missing.dat: %d rows; mot missing %.0f%%, hea missing %.0f%%\n", n, 100 * mean(is.na(mot)),
            100 * mean(is.na(hea))))
zi <- run_zarvo(setup, "negbin_missing", c("DATA: counts_missing.dat;", "COUNT: y;", "MODEL: y ~ mot hea dist;",
                                           "SEED: 3607;", "BURN: 1000;", "ITERATIONS: 10000;"), 1000)
if (zi$status != "ok") say_not_run(zi)
# Our automatic predictor models: mot on dist, hea on mot and dist (each on the
# predictors before it that do not depend on it), flat coefficients, 1/s2.
model <- "model {
  for (i in 1:N) {
    mot[i] ~ dnorm(a0 + a1 * dist[i], pm)
    hea[i] ~ dnorm(c0 + c1 * mot[i] + c2 * dist[i], ph)
    log(mu[i]) <- b0 + b1 * mot[i] + b2 * hea[i] + b3 * dist[i]
    p[i] <- r / (r + mu[i])
    y[i] ~ dnegbin(p[i], r)
  }
  b0 ~ dnorm(0, 1.0E-6); b1 ~ dnorm(0, 1.0E-6); b2 ~ dnorm(0, 1.0E-6); b3 ~ dnorm(0, 1.0E-6)
  a0 ~ dnorm(0, 1.0E-6); a1 ~ dnorm(0, 1.0E-6)
  c0 ~ dnorm(0, 1.0E-6); c1 ~ dnorm(0, 1.0E-6); c2 ~ dnorm(0, 1.0E-6)
  pm ~ dgamma(0.001, 0.001); ph ~ dgamma(0.001, 0.001)
  r ~ dgamma(0.01, 0.01)
}\n"
j <- run_jags(setup, "negbin_missing", model, list(N = n, y = y, mot = mot, hea = hea, dist = dist),
              c("b0", "b1", "b2", "b3", "r"), if (setup$quick) 200 else 2000, if (setup$quick) 1000 else 10000,
              inits = function(k) list(r = 1, b0 = 0))
results$jags <- compare_jags("4. Negative binomial with incomplete predictors vs JAGS", zi, j,
                             list(list("y Beta Intercept", "y Beta Intercept", "b0"),
                                  list("y Beta mot", "y Beta mot", "b1"),
                                  list("y Beta hea", "y Beta hea", "b2"),
                                  list("y Beta dist", "y Beta dist", "b3"),
                                  list("y Dispersion r", "y Dispersion r", "r")))

# 5: a Poisson outcome with incomplete predictors (the same predictors and missingness
# as 4, a Poisson count), against JAGS with the same predictor models.
set.seed(3608)
yp <- rpois(n, exp(0.5 - 0.35 * full$mot + 0.25 * full$hea + 0.15 * dist))
dp <- data.frame(yp, mot, hea, dist)
write.table(dp, "poisson_missing.dat", row.names = FALSE, quote = FALSE, na = "NA")
zq <- run_zarvo(setup, "poisson_missing", c("DATA: poisson_missing.dat;", "COUNT: poisson = yp;",
                                            "MODEL: yp ~ mot hea dist;", "SEED: 3609;", "BURN: 1000;",
                                            "ITERATIONS: 10000;"), 1000)
if (zq$status != "ok") say_not_run(zq)
model <- "model {
  for (i in 1:N) {
    mot[i] ~ dnorm(a0 + a1 * dist[i], pm)
    hea[i] ~ dnorm(c0 + c1 * mot[i] + c2 * dist[i], ph)
    log(mu[i]) <- b0 + b1 * mot[i] + b2 * hea[i] + b3 * dist[i]
    yp[i] ~ dpois(mu[i])
  }
  b0 ~ dnorm(0, 1.0E-6); b1 ~ dnorm(0, 1.0E-6); b2 ~ dnorm(0, 1.0E-6); b3 ~ dnorm(0, 1.0E-6)
  a0 ~ dnorm(0, 1.0E-6); a1 ~ dnorm(0, 1.0E-6)
  c0 ~ dnorm(0, 1.0E-6); c1 ~ dnorm(0, 1.0E-6); c2 ~ dnorm(0, 1.0E-6)
  pm ~ dgamma(0.001, 0.001); ph ~ dgamma(0.001, 0.001)
}\n"
j <- run_jags(setup, "poisson_missing", model, list(N = n, yp = yp, mot = mot, hea = hea, dist = dist),
              c("b0", "b1", "b2", "b3"), if (setup$quick) 200 else 2000, if (setup$quick) 1000 else 10000,
              inits = function(k) list(b0 = 0))
results$poisson_jags <- compare_jags("5. Poisson with incomplete predictors vs JAGS", zq, j,
                                     list(list("yp Beta Intercept", "yp Beta Intercept", "b0"),
                                          list("yp Beta mot", "yp Beta mot", "b1"),
                                          list("yp Beta hea", "yp Beta hea", "b2"),
                                          list("yp Beta dist", "yp Beta dist", "b3")))

# 6: an incomplete level-2 count predictor (a negative binomial school variable w,
# missing for about a quarter of the schools, more often where v or the school's mean
# outcome is high) of a normal random-intercept outcome, against JAGS: w's own model
# w ~ v (negative binomial), y ~ x v w; priors flat, r ~ Gamma(0.01, 0.01), p(s2) ~
# 1/s2, Huang & Wand (nu = 2, A = 10 times y's observed SD) on the intercept's SD.
set.seed(3610)
J <- 150; m <- 10; N <- J * m
school <- rep(sample(1000:9999, J), each = m)
cl <- rep(seq_len(J), each = m)
v <- rnorm(J)
w <- rnbinom(J, size = 2, mu = exp(0.8 + 0.3 * v))
x <- rnorm(N)
y <- 1 + 0.5 * x + 0.3 * v[cl] + 0.2 * w[cl] + rnorm(J, 0, 0.5)[cl] + rnorm(N)
ybar <- as.numeric(tapply(y, cl, mean))
wobs <- ifelse(runif(J) < plogis(-1.2 + 0.8 * v + 0.8 * (ybar - mean(ybar)) / sd(ybar)), NA, w)
write.table(data.frame(school, y, x, v = v[cl], w = wobs[cl]), "count_l2.dat", row.names = FALSE, quote = FALSE,
            na = "NA")
cat(sprintf("\ncount_l2.dat: %d rows in %d schools; w missing in %d schools\n", N, J, sum(is.na(wobs))))
zl <- run_zarvo(setup, "count_l2", c("DATA: count_l2.dat;", "CLUSTERID: school;", "COUNT: w;",
                                     "MODEL: y ~ x v w; w ~ v;", "SEED: 3611;", "BURN: 2000;", "ITERATIONS: 20000;"),
                2000)
if (zl$status != "ok") say_not_run(zl)
model <- paste0("model {
  for (j in 1:J) {
    log(mw[j]) <- g[1] + g[2] * v[j]
    pw[j] <- r / (r + mw[j])
    w[j] ~ dnegbin(pw[j], r)
    u[j] ~ dnorm(0, prec)
  }
  for (i in 1:N) { y[i] ~ dnorm(b[1] + b[2] * x[i] + b[3] * v[cl[i]] + b[4] * w[cl[i]] + u[cl[i]], ps2) }
  for (k in 1:4) { b[k] ~ dnorm(0, 1.0E-6) }
  for (k in 1:2) { g[k] ~ dnorm(0, 1.0E-6) }
  r ~ dgamma(0.01, 0.01)
  ps2 ~ dgamma(1.0E-3, 1.0E-3)
  s2 <- 1 / ps2
", huang_wand_jags(1), "}\n")
j <- run_jags(setup, "count_l2", model, list(J = J, N = N, cl = cl, x = x, v = v, w = wobs, y = y, A = 10 * sd(y)),
              c("b", "g", "r", "tau", "s2"), if (setup$quick) 200 else 2000, if (setup$quick) 1000 else 20000,
              inits = function(k) list(r = 1))
results$count_l2 <- compare_jags("6. Incomplete level-2 count predictor vs JAGS", zl, j,
                                 list(list("y Beta Intercept", "y Beta Intercept", "b[1]"),
                                      list("y Beta x", "y Beta x", "b[2]"),
                                      list("y Beta v", "y Beta v", "b[3]"),
                                      list("y Beta w", "y Beta w", "b[4]"),
                                      list("y Variance L2 Intercept (i)", "y Variance L2 Intercept (i)", "tau"),
                                      list("y Variance Residual Var.", "y Variance Residual Var.", "s2"),
                                      list("w Beta Intercept", "w Beta Intercept", "g[1]"),
                                      list("w Beta v", "w Beta v", "g[2]"),
                                      list("w Dispersion r", "w Dispersion r", "r")))

# 7: a Poisson outcome with a random intercept (150 clusters of 30), against
# lme4::glmer(nAGQ = 10): fixed effects as in 1, the intercept variance by our median
# within 15%.
set.seed(3612)
J <- 150; m <- 30; N <- J * m
cl <- rep(seq_len(J), each = m)
w <- rep(rnorm(J), each = m)
x <- rnorm(N)
y <- rpois(N, exp(0.3 + 0.4 * x + 0.3 * w + rnorm(J, 0, 0.5)[cl]))
dq <- data.frame(id = cl * 7 + 100, y, x, w)
write.table(dq, "poisson_ml.dat", row.names = FALSE, quote = FALSE)
zr <- run_zarvo(setup, "poisson_ml", c("DATA: poisson_ml.dat;", "CLUSTERID: id;", "COUNT: poisson = y;",
                                       "MODEL: y ~ x w;", "SEED: 3613;", "BURN: 1000;", "ITERATIONS: 10000;"), 1000)
if (zr$status != "ok") say_not_run(zr) else {
    g <- lme4::glmer(y ~ x + w + (1 | id), family = poisson, data = dq, nAGQ = 10)
    results$glmer <- compare_ml("7. Poisson, 150 clusters of 30, vs glmer(poisson, nAGQ = 10)", zr,
                                c(coef_rows("y", summary(g)$coefficients, c("Intercept", "x", "w")),
                                  list(list(label = "y Variance L2 Intercept (i)", est = lme4::VarCorr(g)$id[1, 1],
                                            se = NA, rel = 0.15, median = TRUE))))
}
finish(results)
