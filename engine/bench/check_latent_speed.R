#!/usr/bin/env Rscript
# Speed on a two-factor model with eight ordinal items: the smallest effective sample
# size per CPU second, ours against JAGS. Run by hand, not part of the tests.
#
#   Rscript engine/bench/check_latent_speed.R [ZARVO] [WORKDIR] [--quick] [--refresh]
#
# Data: n = 2,000; f1 ~ N(0, 1), f2 = 0.5 f1 + e (e ~ N(0, 1)); items u1-u4 on f1 and
# u5-u8 on f2, u_j* = lambda_j f + e (e ~ N(0, 1)) cut into four categories at
# tau_j1 < tau_j2 < tau_j3; every answer missing with probability 0.2 (completely at
# random). The same model, identification and priors in both: each factor's residual
# variance 1 (f2 regressed on f1, as the engine's automatic model of exogenous latent
# variables), the first loading of each factor positive, flat priors on loadings,
# thresholds and the regression of f2 on f1 (JAGS: N(0, 100^2), the first loadings
# truncated at 0, each item's thresholds three sorted draws). Ours: 2 chains x 11,000
# iterations, the first 1,000 burn-in. JAGS (glm module; slice sampling of the factor
# scores and loadings, about a CPU second per iteration of a chain here): 2 chains x
# 1,000 iterations after 200 burn-in, about 40 CPU minutes; the ESS per CPU second is a
# rate, so the shorter run compares fairly, and the posterior comparison (for
# information) has few JAGS draws. --quick: 300 after 100.
# ESS: coda::effectiveSize over both chains' draws after burn-in of every loading and
# threshold and the slope of f2 on f1; the smallest counts. CPU seconds: the whole run.
# Target: ours at least 50 times JAGS's smallest ESS per CPU second.
source(file.path(dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))),
                 "mlref_common.R"))
setup <- bench_setup("check_latent_speed")
target <- 50

set.seed(3441)
n <- 2000; J <- 8
lambda <- c(1, 0.8, 1.2, 0.9, 1, 0.7, 1.1, 0.8)
tau <- rbind(c(-1, 0, 1), c(-1.2, -0.1, 0.9), c(-0.8, 0.2, 1.2), c(-1, 0.3, 1.1),
             c(-0.9, 0, 0.9), c(-1.1, 0.1, 1), c(-0.7, 0.2, 1.3), c(-1, -0.2, 0.8))
f1 <- rnorm(n)
f2 <- 0.5 * f1 + rnorm(n)
fac <- cbind(f1, f2)[, rep(1:2, each = 4)]
U <- sapply(1:J, function(j) findInterval(lambda[j] * fac[, j] + rnorm(n), tau[j, ]))
U[matrix(runif(n * J) < 0.2, n)] <- NA
d <- data.frame(U); names(d) <- paste0("u", 1:J)
write.table(d, "speed.dat", row.names = FALSE, quote = FALSE, na = "NA")
cat(sprintf("\nspeed.dat: %d rows, %d ordinal items; %.1f%% of the answers missing\n", n, J, 100 * mean(is.na(U))))
z <- run_zarvo(setup, "speed", c("DATA: speed.dat;", "ORDINAL: u1 u2 u3 u4 u5 u6 u7 u8;",
                                  "FACTORS: f1 = u1 u2 u3 u4; f2 = u5 u6 u7 u8;", "SEED: 3442;",
                                  "BURN: 1000;", "ITERATIONS: 10000;", "CHAINS: 2;"), 1000)
if (z$status != "ok") say_not_run(z)
model <- "model {
  for (i in 1:n) {
    f[i, 1] ~ dnorm(0, 1)
    f[i, 2] ~ dnorm(b * f[i, 1], 1)
    for (j in 1:J) {
      m[i, j] <- lambda[j] * f[i, fj[j]]
      p[i, j, 1] <- phi(tau[j, 1] - m[i, j])
      p[i, j, 2] <- phi(tau[j, 2] - m[i, j]) - phi(tau[j, 1] - m[i, j])
      p[i, j, 3] <- phi(tau[j, 3] - m[i, j]) - phi(tau[j, 2] - m[i, j])
      p[i, j, 4] <- 1 - phi(tau[j, 3] - m[i, j])
      u[i, j] ~ dcat(p[i, j, 1:4])
    }
  }
  lambda[1] ~ dnorm(0, 1.0E-4) T(0, )
  lambda[5] ~ dnorm(0, 1.0E-4) T(0, )
  for (j in c(2:4, 6:8)) { lambda[j] ~ dnorm(0, 1.0E-4) }
  for (j in 1:J) {
    for (k in 1:3) { t0[j, k] ~ dnorm(0, 1.0E-4) }
    tau[j, 1:3] <- sort(t0[j, 1:3])
  }
  b ~ dnorm(0, 1.0E-4)
}"
inits <- function(k) list(lambda = rep(1, J), t0 = matrix(c(-1, 0, 1), J, 3, byrow = TRUE), b = 0)
j <- run_jags(setup, "speed", model, list(n = n, J = J, fj = rep(1:2, each = 4), u = U + 1), c("lambda", "tau", "b"),
              if (setup$quick) 100 else 200, if (setup$quick) 300 else 1000, inits)
pairs <- c(lapply(1:J, function(k) list(sprintf("u%d loading", k), sprintf("u%d Beta f%d", k, (k - 1) %/% 4 + 1),
                                        sprintf("lambda[%d]", k))),
           unlist(lapply(1:J, function(k) lapply(1:3, function(t)
               list(sprintf("u%d Th %d", k, t), sprintf("u%d Threshold Th %d", k, t), sprintf("tau[%d,%d]", k, t)))),
               recursive = FALSE),
           list(list("f2 on f1", "f2 Beta f1", "b")))
invisible(compare_jags("For information: ours vs JAGS on this model", z, j, pairs))

cat("\nSmallest ESS per CPU second\n")
jess <- sapply(pairs, function(p) ess_of(j$samples[, p[[3]]]))
jrate <- min(jess) / j$cpu
cat(sprintf("  JAGS: %.1f CPU s, smallest ESS %.0f (%s): %.3f per CPU s%s\n", j$cpu, min(jess),
            pairs[[which.min(jess)]][[1]], jrate, if (isTRUE(j$cached)) " (draws and time from the cache)" else ""))
verdict <- NA
if (z$status == "ok") {
    zcols <- lapply(pairs, function(p) zarvo_column(z, p[[2]]))
    if (any(sapply(zcols, is.null))) {
        cat("  ours: a label is absent:", paste(sapply(pairs, `[[`, 1)[sapply(zcols, is.null)], collapse = "; "), "\n")
        verdict <- FALSE
    } else {
        zess <- sapply(zcols, ess_of)
        zrate <- min(zess) / z$cpu
        cat(sprintf("  ours: %.1f CPU s (%.1f s wall), smallest ESS %.0f (%s): %.1f per CPU s\n", z$cpu, z$wall, min(zess),
                    pairs[[which.min(zess)]][[1]], zrate))
        cat(sprintf("  ours, ESS of the loadings: %s\n", paste(sprintf("%.0f", zess[1:J]), collapse = " ")))
        verdict <- zrate / jrate >= target
        cat(sprintf("  ratio ours / JAGS: %.0f (target at least %d)  %s\n", zrate / jrate, target,
                    if (verdict) "PASS" else "FAIL"))
    }
} else {
    cat(sprintf("  ours: WAITING (the engine does not fit the model yet; it must reach %.1f per CPU s)\n", target * jrate))
}
finish(list(verdict))
