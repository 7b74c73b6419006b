#!/usr/bin/env Rscript
# A factor at level 1 with its items' random intercepts (CLUSTERID) against JAGS on the
# same model and priors. Run by hand, not part of the tests.
#
#   Rscript engine/bench/check_latent_cluster_jags.R [ZARVO] [WORKDIR] [--quick] [--refresh]
#
# Data: 100 clusters of 20 rows; f ~ N(0, 1) at level 1; four continuous items
# y_k = nu_k + u_kj + lambda_k f + e, u_kj ~ N(0, tau_k), e ~ N(0, theta_k), with
# lambda = 1, 0.8, 1.2, 0.9; items 2-4 missing in about 20% of the rows, more often
# where item 1 is high (at random given it). Identification in both: f has mean 0 and
# no random intercept, the first loading is 1. Priors: flat on intercepts and loadings;
# p(s2) proportional to 1/s2 on the residual variances and f's variance (JAGS: precision
# Gamma(0.001, 0.001)); each random intercept's variance Huang & Wand's with nu = 2 and
# A = 10 times the item's observed SD, as the engine's. Asked: posterior means within
# 0.1 posterior SD of JAGS's, SDs within 10%. JAGS: 2 chains x 5,000 iterations after
# 1,000 (about 4 CPU minutes).
source(file.path(dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))),
                 "mlref_common.R"))
setup <- bench_setup("check_latent_cluster_jags")

set.seed(3471)
J <- 100; m <- 20; n <- J * m
cl <- rep(seq_len(J), each = m)
f <- rnorm(n)
lambda <- c(1, 0.8, 1.2, 0.9); nu <- c(0, 1, -0.5, 0.5); tu <- c(0.3, 0.2, 0.4, 0.25); th <- c(0.5, 0.6, 0.4, 0.5)
Y <- sapply(1:4, function(k) nu[k] + rnorm(J, 0, sqrt(tu[k]))[cl] + lambda[k] * f + rnorm(n, 0, sqrt(th[k])))
for (k in 2:4) Y[runif(n) < plogis(-1.6 + 0.8 * Y[, 1]), k] <- NA
d <- data.frame(id = 500 + cl, Y); names(d)[2:5] <- paste0("y", 1:4)
write.table(d, "cfa2.dat", row.names = FALSE, quote = FALSE, na = "NA")
cat(sprintf("\ncfa2.dat: %d rows in %d clusters; missing shares %s\n", n, J,
            paste(sprintf("%.3f", colMeans(is.na(Y))), collapse = " ")))
z <- run_zarvo(setup, "cfa2", c("DATA: cfa2.dat;", "CLUSTERID: id;", "FACTOR: f = y1 y2 y3 y4;", "SEED: 3472;",
                                 "BURN: 2000;", "ITERATIONS: 20000;", "CHAINS: 2;"), 2000)
if (z$status != "ok") say_not_run(z)
model <- paste0("model {
  for (i in 1:n) {
    f[i] ~ dnorm(0, pf)
    for (k in 1:4) { y[i, k] ~ dnorm(nu[k] + u[cl[i], k] + lambda[k] * f[i], pe[k]) }
  }
  lambda[1] <- 1
  for (k in 2:4) { lambda[k] ~ dnorm(0, 1.0E-6) }
  for (k in 1:4) {
    nu[k] ~ dnorm(0, 1.0E-6)
    pe[k] ~ dgamma(0.001, 0.001)
    theta[k] <- 1 / pe[k]
    for (j in 1:J) { u[j, k] ~ dnorm(0, prec[k]) }
    ia[k] ~ dgamma(0.5, 1 / (A[k] * A[k]))
    prec[k] ~ dgamma(1, 2 * ia[k])
    tau[k] <- 1 / prec[k]
  }
  pf ~ dgamma(0.001, 0.001)
  psi <- 1 / pf
}\n")
A <- 10 * apply(Y, 2, sd, na.rm = TRUE)
# Both chains start at the posterior's bulk (f from the complete first item, loadings 1):
# the vague priors leave a region near f = 0, where the loadings are unidentified, that a
# chain started at JAGS's default values can wander into.
f0 <- as.numeric(scale(Y[, 1]))
j <- run_jags(setup, "cfa2", model, list(n = n, J = J, cl = cl, y = Y, A = A),
              c("lambda", "nu", "theta", "tau", "psi"), if (setup$quick) 200 else 1000,
              if (setup$quick) 1000 else 5000,
              function(k) list(lambda = c(NA, 1, 1, 1), pf = 1, f = f0 * (0.9 + 0.2 * k)))
pairs <- c(lapply(2:4, function(k) list(sprintf("y%d loading", k), sprintf("y%d Beta f", k), sprintf("lambda[%d]", k))),
           lapply(1:4, function(k) list(sprintf("y%d intercept", k), sprintf("y%d Beta Intercept", k), sprintf("nu[%d]", k))),
           lapply(1:4, function(k) list(sprintf("y%d residual var.", k), sprintf("y%d Variance Residual Var.", k),
                                        sprintf("theta[%d]", k))),
           lapply(1:4, function(k) list(sprintf("y%d L2 intercept var.", k), sprintf("y%d Variance L2 Intercept (i)", k),
                                        sprintf("tau[%d]", k))),
           list(list("f variance", "f Variance Residual Var.", "psi")))
finish(list(compare_jags("A level-1 factor with its items' random intercepts: ours vs JAGS", z, j, pairs)))
