#!/usr/bin/env Rscript
# Checks the ordinal probit outcome with CLUSTERID (random intercept and a random
# slope) against JAGS on the same model and priors: flat on the coefficients and on
# the second cut (the first is 0, the intercept carries the location), Huang-Wand
# (nu = 2, A = 10 for the intercept, 10 / sd(x) for the slope) on the random
# effects' covariance. JAGS sees the likelihood with the latent response integrated
# out (dcat of normal interval probabilities). Not part of the tests: R and rjags
# are for checking only.
#
#   Rscript engine/bench/check_cluster_probit.R ZARVO [WORKDIR] [JAGS_ITERATIONS]
#
# Data: 150 clusters of 20 rows, z = 0.6 x + 0.4 w + u0 + u1 x + e, sd(u0) = 0.7,
# sd(u1) = 0.5, cut at 0 and 1.2 (three categories). Prints, per parameter, both
# posterior means and SDs, the gap of the means in zarvo's posterior SDs and the ratio
# of the SDs.
suppressPackageStartupMessages(library(rjags))
args <- commandArgs(trailingOnly = TRUE)
zarvo <- normalizePath(args[1])
work <- if (length(args) > 1) args[2] else tempfile("probitcheck")
jagsIterations <- if (length(args) > 2) as.integer(args[3]) else 10000
dir.create(work, showWarnings = FALSE, recursive = TRUE)
setwd(work)

set.seed(3101)
J <- 150; m <- 20; N <- J * m
cl <- rep(1:J, each = m)
w <- rnorm(J)
x <- 0.3 * w[cl] + rnorm(N)
u0 <- rnorm(J, 0, 0.7); u1 <- rnorm(J, 0, 0.5)
z <- 0.6 * x + 0.4 * w[cl] + u0[cl] + u1[cl] * x + rnorm(N)
y <- 1 + (z > 0) + (z > 1.2)
write.table(data.frame(school = 100 + 3 * cl, y, x, w = w[cl]), "probit.dat", row.names = FALSE, quote = FALSE)

writeLines(c("DATA: probit.dat;", "CLUSTERID: school;", "ORDINAL: y;", "MODEL: y ~ x w | x;", "SEED: 31;",
             "BURN: 2000;", "ITERATIONS: 20000;"), "probit.imp")
unlink("tp", recursive = TRUE)
zt <- system.time(status <- system2(zarvo, c("probit.imp", "--output", "probit.out", "--traceplot", "tp"), stdout = FALSE))
stopifnot(status == 0)
labels <- read.table("tp/labels.dat", header = TRUE, quote = "\"", colClasses = "character")
zd <- do.call(rbind, lapply(list.files("tp", "^burn", full.names = TRUE), function(f)
    read.csv(f, header = FALSE)[-(1:2000), -1, drop = FALSE]))
names(zd) <- paste(labels[[2]], labels[[3]])

model <- "model {
  for (j in 1:J) { u[j, 1:2] ~ dmnorm(zero, Omega) }
  for (i in 1:N) {
    mu[i] <- b[1] + b[2] * x[i] + b[3] * w[cl[i]] + u[cl[i], 1] + u[cl[i], 2] * x[i]
    p[i, 1] <- phi(-mu[i])
    p[i, 2] <- phi(c2 - mu[i]) - phi(-mu[i])
    p[i, 3] <- 1 - phi(c2 - mu[i])
    y[i] ~ dcat(p[i, 1:3])
  }
  for (k in 1:3) { b[k] ~ dnorm(0, 1.0E-8) }
  c2 ~ dunif(0, 100)
  for (k in 1:2) { ia[k] ~ dgamma(0.5, 1 / (A[k] * A[k])) }
  R[1, 1] <- 4 * ia[1]; R[2, 2] <- 4 * ia[2]; R[1, 2] <- 0; R[2, 1] <- 0
  Omega ~ dwish(R, 3)
  Sigma <- inverse(Omega)
  th1 <- -b[1]
  th2 <- c2 - b[1]
}"
jdata <- list(J = J, N = N, cl = cl, x = x, w = w, y = y, zero = c(0, 0), A = c(10, 10 / sd(x)))
inits <- function() list(b = c(0, 0, 0), c2 = 1, .RNG.name = "base::Mersenne-Twister", .RNG.seed = sample.int(1e6, 1))
jt <- system.time({
    jm <- jags.model(textConnection(model), jdata, inits, n.chains = 2, quiet = TRUE)
    update(jm, 2000, progress.bar = "none")
    js <- coda.samples(jm, c("th1", "th2", "b", "Sigma"), jagsIterations, progress.bar = "none")
})
jd <- as.matrix(js)

rows <- list(c("Threshold Th 1", "th1"), c("Threshold Th 2", "th2"), c("Beta x", "b[2]"), c("Beta w", "b[3]"),
             c("Variance L2 Intercept (i)", "Sigma[1,1]"), c("Variance L2 x", "Sigma[2,2]"),
             c("Variance L2 (i), x", "Sigma[2,1]"))
cat(sprintf("zarvo %.1f s, JAGS %.1f s (elapsed)\n", zt[["elapsed"]], jt[["elapsed"]]))
cat(sprintf("  %-28s %9s %9s %9s %9s %8s %8s\n", "parameter", "zarvo", "SD", "JAGS", "SD", "gap/SD", "SD ratio"))
for (r in rows) {
    a <- zd[[r[1]]]; b <- jd[, r[2]]
    cat(sprintf("  %-28s %9.4f %9.4f %9.4f %9.4f %8.3f %8.3f\n", r[1], mean(a), sd(a), mean(b), sd(b),
                (mean(a) - mean(b)) / sd(a), sd(a) / sd(b)))
}
cat(sprintf("  smallest ESS: zarvo %.0f, JAGS %.0f\n", min(sapply(rows, function(r) coda::effectiveSize(zd[[r[1]]]))),
            min(coda::effectiveSize(js)[sapply(rows, `[`, 2)])))
