#!/usr/bin/env Rscript
# Checks incomplete categorical predictors against JAGS: a normal outcome on a
# complete x, an incomplete binary u and an incomplete 4-category ordinal o (30%
# missing at random, depending on x). zarvo's automatic predictor models are
# u ~ x (probit) and o ~ x u (ordinal probit); JAGS fits the same factorisation
# with vague priors. Prints the outcome model's coefficients from both, the gap in
# posterior SDs and the smallest ESS per second of each.
#   Rscript engine/bench/check_categorical_jags.R ZARVO [WORKDIR] [N]
suppressMessages({library(rjags); library(coda)})
args <- commandArgs(trailingOnly = TRUE)
zarvo <- normalizePath(args[1])
dir <- if (length(args) > 1) args[2] else tempfile("zarvo-jags")
n <- if (length(args) > 2) as.integer(args[3]) else 1000
dir.create(dir, showWarnings = FALSE)
set.seed(1818)
x <- rnorm(n)
u <- as.integer(0.3 + 0.8 * x + rnorm(n) > 0)
o <- cut(0.5 * x + 0.6 * u + rnorm(n), c(-Inf, -0.3, 0.5, 1.2, Inf), labels = FALSE)
y <- 1 + 0.5 * x + 0.7 * u - 0.3 * o + rnorm(n)
pm <- ifelse(x > 0, 0.42, 0.18) # about 30% missing, at random given x
u[runif(n) < pm] <- NA
o[runif(n) < pm] <- NA
write.table(data.frame(y, x, u, o), file.path(dir, "mix.dat"), row.names = FALSE, col.names = FALSE, na = ".")

burn <- 2000; iters <- 10000
syntax <- file.path(dir, "mix.imp")
writeLines(c("DATA: mix.dat;", "VARIABLES: y x u o;", "ORDINAL: u o;", "MODEL: y ~ x u o;", "SEED: 5;",
             paste0("BURN: ", burn, ";"), paste0("ITERATIONS: ", iters, ";"), "CHAINS: 2;"), syntax)
tp <- file.path(dir, "tp")
zsec <- system.time(system2(zarvo, c(syntax, "--traceplot", tp, "--output", file.path(dir, "mix.out")),
                            stdout = FALSE))[["elapsed"]]
labels <- read.table(file.path(tp, "labels.dat"), header = TRUE)
zd <- lapply(1:2, function(k) {
    m <- as.matrix(read.csv(file.path(tp, paste0("burn", k, ".csv")), header = FALSE))[-(1:burn), -1]
    colnames(m) <- paste(labels[[1]], labels[[2]], labels[[3]])
    mcmc(m)
})

model <- "
model {
  for (i in 1:n) {
    pu[i] <- phi(a0 + a1 * x[i])
    u[i] ~ dbern(pu[i])
    eta[i] <- c1 * x[i] + c2 * u[i]
    q[i, 1] <- phi(tau[1] - eta[i])
    for (k in 2:3) { q[i, k] <- phi(tau[k] - eta[i]) - phi(tau[k - 1] - eta[i]) }
    q[i, 4] <- 1 - phi(tau[3] - eta[i])
    o[i] ~ dcat(q[i, 1:4])
    y[i] ~ dnorm(b0 + b1 * x[i] + b2 * u[i] + b3 * o[i], prec)
  }
  a0 ~ dnorm(0, 1e-4); a1 ~ dnorm(0, 1e-4); c1 ~ dnorm(0, 1e-4); c2 ~ dnorm(0, 1e-4)
  for (k in 1:3) { tau0[k] ~ dnorm(0, 0.01) }
  tau <- sort(tau0)
  b0 ~ dnorm(0, 1e-4); b1 ~ dnorm(0, 1e-4); b2 ~ dnorm(0, 1e-4); b3 ~ dnorm(0, 1e-4)
  prec ~ dgamma(0.001, 0.001)
  s2 <- 1 / prec
}"
t0 <- proc.time()
jm <- jags.model(textConnection(model), data = list(y = y, x = x, u = u, o = o, n = n), n.chains = 2,
                 inits = lapply(1:2, function(k) list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = k,
                                                       tau0 = c(-0.5, 0.3, 1.0) + 0.1 * k, c1 = 0, c2 = 0)),
                 quiet = TRUE)
update(jm, burn, progress.bar = "none")
js <- coda.samples(jm, c("b0", "b1", "b2", "b3", "s2", "a1", "c1", "c2", "tau"), iters, progress.bar = "none")
jsec <- (proc.time() - t0)[["elapsed"]]

pairs <- c("y Beta Intercept" = "b0", "y Beta x" = "b1", "y Beta u" = "b2", "y Beta o" = "b3",
           "y Variance Residual Var." = "s2", "u Beta x" = "a1", "o Beta x" = "c1", "o Beta u" = "c2",
           "o Threshold Th 1" = "tau[1]", "o Threshold Th 3" = "tau[3]")
zall <- do.call(rbind, lapply(zd, as.matrix)); jall <- do.call(rbind, lapply(js, as.matrix))
tab <- data.frame(zarvo_mean = colMeans(zall[, names(pairs)]), zarvo_sd = apply(zall[, names(pairs)], 2, sd),
                  jags_mean = colMeans(jall[, pairs]), jags_sd = apply(jall[, pairs], 2, sd))
tab$gap_sd <- (tab$zarvo_mean - tab$jags_mean) / tab$jags_sd
tab$sd_ratio <- tab$zarvo_sd / tab$jags_sd
zess <- effectiveSize(mcmc.list(lapply(zd, function(m) mcmc(m[, names(pairs)]))))
jess <- effectiveSize(js[, pairs])
tab$zarvo_ess <- zess; tab$jags_ess <- jess
print(round(tab, 4))
cat(sprintf("smallest ESS/s: zarvo %.1f (%.1f s), JAGS %.1f (%.1f s), ratio %.1f\n", min(zess) / zsec, zsec,
            min(jess) / jsec, jsec, (min(zess) / zsec) / (min(jess) / jsec)))
