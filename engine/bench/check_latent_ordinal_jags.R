# A factor measured by ordinal items with missing answers against JAGS on the same
# model, identification and priors (not a test; a check kept beside the benchmarks).
#
#   Rscript engine/bench/check_latent_ordinal_jags.R ZARVO [N] [SEED] [JAGS_ITERATIONS]
#
# Needs r-base-core, jags, r-cran-rjags, r-cran-coda. One factor f ~ N(0, 1) and five
# 4-category items, u_j* = lambda_j f + e (e ~ N(0, 1)) cut at tau_j1 < tau_j2 < tau_j3;
# about 20% of the answers of items 2-5 missing at random (on item 1, complete).
# Identification in both: the factor's variance is 1 and the first loading positive;
# priors flat on loadings and thresholds (JAGS: N(0, 100^2), the first loading truncated
# at 0, thresholds sorted). Asked: posterior medians within 0.1 posterior SD, SDs within 10%.
suppressMessages({ library(rjags); library(coda) })
args <- commandArgs(trailingOnly = TRUE)
zarvo <- args[1]
n <- if (length(args) > 1) as.integer(args[2]) else 1000
set.seed(if (length(args) > 2) as.integer(args[3]) else 35)
jagsIter <- if (length(args) > 3) as.integer(args[4]) else 20000

J <- 5
lambda <- c(1, 0.8, 1.2, 0.9, 0.7)
tau <- rbind(c(-1, 0, 1), c(-1.2, -0.1, 0.9), c(-0.8, 0.2, 1.2), c(-1, 0.3, 1.1), c(-0.5, 0.4, 1.5))
f <- rnorm(n)
U <- sapply(1:J, function(j) findInterval(lambda[j] * f + rnorm(n), tau[j, ]))
for (j in 2:J) U[runif(n) < plogis(-1.6 + 0.6 * (U[, 1] - 1.5)), j] <- NA
cat(sprintf("n = %d; missing shares: %s\n", n, paste(sprintf("%.3f", colMeans(is.na(U))), collapse = " ")))

dir <- tempfile(); dir.create(dir)
d <- data.frame(U); names(d) <- paste0("u", 1:J)
write.table(d, file.path(dir, "d.dat"), row.names = FALSE, quote = FALSE, na = "NA")
writeLines(c("DATA: d.dat;", sprintf("ORDINAL: %s;", paste(names(d), collapse = " ")),
             sprintf("FACTOR: f = %s;", paste(names(d), collapse = " ")), "SEED: 35;", "BURN: 2000;",
             "ITERATIONS: 40000;", "CHAINS: 2;"), file.path(dir, "r.imp"))
t0 <- proc.time()
stopifnot(system2(zarvo, c(file.path(dir, "r.imp"), "--output", file.path(dir, "r.out"), "--traceplot", file.path(dir, "t")),
                  stdout = FALSE) == 0)
te <- proc.time() - t0
labels <- read.table(file.path(dir, "t", "labels.dat"), header = TRUE)
draws <- rbind(read.csv(file.path(dir, "t", "burn1.csv"), header = FALSE), read.csv(file.path(dir, "t", "burn2.csv"), header = FALSE))
draws <- draws[draws[, 1] > 2000, -1]
engine <- function(y, kind, detail) draws[, which(labels$outcome == y & labels$kind == kind & labels$detail == detail)]

model <- "model {
  for (i in 1:n) {
    f[i] ~ dnorm(0, 1)
    for (j in 1:J) {
      m[i, j] <- lambda[j] * f[i]
      p[i, j, 1] <- phi(tau[j, 1] - m[i, j])
      p[i, j, 2] <- phi(tau[j, 2] - m[i, j]) - phi(tau[j, 1] - m[i, j])
      p[i, j, 3] <- phi(tau[j, 3] - m[i, j]) - phi(tau[j, 2] - m[i, j])
      p[i, j, 4] <- 1 - phi(tau[j, 3] - m[i, j])
      u[i, j] ~ dcat(p[i, j, 1:4])
    }
  }
  lambda[1] ~ dnorm(0, 1.0E-4) T(0, )
  for (j in 2:J) { lambda[j] ~ dnorm(0, 1.0E-4) }
  for (j in 1:J) {
    for (k in 1:3) { t0[j, k] ~ dnorm(0, 1.0E-4) }
    tau[j, 1:3] <- sort(t0[j, 1:3])
  }
}"
t1 <- proc.time()
jm <- jags.model(textConnection(model), data = list(u = U + 1, n = n, J = J), n.chains = 2, quiet = TRUE,
                 inits = list(list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = 1, lambda = rep(1, J), t0 = matrix(c(-1, 0, 1), J, 3, byrow = TRUE)),
                              list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = 2, lambda = rep(0.5, J), t0 = matrix(c(-0.5, 0.1, 0.6), J, 3, byrow = TRUE))))
update(jm, 2000, progress.bar = "none")
s <- coda.samples(jm, c("lambda", "tau"), jagsIter, progress.bar = "none")
tj <- proc.time() - t1
js <- as.matrix(s)

rows <- list()
for (j in 1:J) {
    v <- engine(paste0("u", j), "Beta", "f"); w <- js[, sprintf("lambda[%d]", j)]
    rows[[length(rows) + 1]] <- data.frame(what = sprintf("loading u%d", j), engine = median(v), sd = sd(v), jags = median(w), jags.sd = sd(w),
                                           ess = effectiveSize(v), jags.ess = effectiveSize(s[, sprintf("lambda[%d]", j)])[[1]])
    for (k in 1:3) {
        v <- engine(paste0("u", j), "Threshold", paste("Th", k)); w <- js[, sprintf("tau[%d,%d]", j, k)]
        rows[[length(rows) + 1]] <- data.frame(what = sprintf("threshold u%d %d", j, k), engine = median(v), sd = sd(v), jags = median(w),
                                               jags.sd = sd(w), ess = effectiveSize(v), jags.ess = effectiveSize(s[, sprintf("tau[%d,%d]", j, k)])[[1]])
    }
}
tab <- do.call(rbind, rows)
tab$diff.sd <- (tab$engine - tab$jags) / tab$sd
tab$sd.ratio <- tab$sd / tab$jags.sd
tab$ok <- ifelse(abs(tab$diff.sd) <= 0.1 & abs(tab$sd.ratio - 1) <= 0.1, "PASS", "FAIL")
options(width = 200)
print(format(tab, digits = 3), row.names = FALSE)
ce <- te[["user.self"]] + te[["user.child"]]; cj <- tj[["user.self"]]
cat(sprintf("CPU s: engine %.1f, JAGS %.1f; smallest ESS per CPU s: engine %.1f, JAGS %.2f (ratio %.1f)\n", ce, cj,
            min(tab$ess) / ce, min(tab$jags.ess) / cj, (min(tab$ess) / ce) / (min(tab$jags.ess) / cj)))
cat(sprintf("OVERALL: %s\n", if (all(tab$ok == "PASS")) "PASS" else "FAIL"))
