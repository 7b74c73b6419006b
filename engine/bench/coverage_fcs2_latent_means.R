#!/usr/bin/env Rscript
# Latent cluster means with small clusters: a Monte Carlo study of the between-cluster
# effect (Luedtke et al. 2008, Psychological Methods 13(3)). Clusters of 5: x_ij = mu_j +
# e_ij (ICC of x 0.2), y_ij = 1 + 0.2 (x_ij - mu_j) + 0.8 mu_j + u_j + r_ij. The engine's
# two-level FCS of x and y estimates the between effect as "y#1 regressed on x#1 at
# level-2" (latent means); the observed-mean version is lmer(y ~ (x - xbar_j) + xbar_j +
# (1 | cluster)), whose xbar_j slope is pulled toward the within effect. Prints bias and
# the coverage of 95% intervals (judged within 0.93-0.97). Not part of the tests.
#
#   Rscript engine/bench/coverage_fcs2_latent_means.R [ZARVO] [WORKDIR] [REPS] [CLUSTERS]
suppressMessages(library(lme4))
args <- commandArgs(TRUE)
zarvo <- normalizePath(if (length(args) >= 1) args[1] else "build-release/tree/zarvo")
work <- if (length(args) >= 2) args[2] else file.path(tempdir(), "zarvo-latent-means")
reps <- if (length(args) >= 3) as.integer(args[3]) else 200
J <- if (length(args) >= 4) as.integer(args[4]) else 100
size <- 5; bw <- 0.2; bb <- 0.8
dir.create(work, showWarnings = FALSE, recursive = TRUE)
writeLines(c("DATA: d.dat;", "CLUSTERID: g;", "FCS: x y;", "BURN: 1000;", "ITERATIONS: 4000;", "CHAINS: 1;"),
           file.path(work, "f.imp"))
set.seed(2008)
res <- t(sapply(seq_len(reps), function(r) {
  g <- rep(seq_len(J), each = size)
  mu <- rnorm(J, 0, sqrt(0.2))
  x <- mu[g] + rnorm(J * size, 0, sqrt(0.8))
  y <- 1 + bw * (x - mu[g]) + bb * mu[g] + rnorm(J, 0, sqrt(0.1))[g] + rnorm(J * size, 0, sqrt(0.5))
  d <- data.frame(g, x, y)
  write.table(d, file.path(work, "d.dat"), row.names = FALSE, quote = FALSE)
  writeLines(sub("^SEED.*", "", readLines(file.path(work, "f.imp"))), file.path(work, "f.imp"))
  cat(sprintf("SEED: %d;\n", r), file = file.path(work, "f.imp"), append = TRUE)
  st <- system2(zarvo, c(file.path(work, "f.imp"), "--traceplot", file.path(work, "trace"), "--output",
                         file.path(work, "f.out")), stdout = FALSE)
  stopifnot(st == 0)
  lab <- read.table(file.path(work, "trace", "labels.dat"), skip = 1, stringsAsFactors = FALSE)
  est <- read.csv(file.path(work, "trace", "estimates.csv"))
  k <- which(lab$V1 == "y" & lab$V2 == "Level-2" & lab$V3 == "#1 ~ x#1")
  kw <- which(lab$V1 == "y" & lab$V2 == "Level-1" & lab$V3 == "x")
  d$xbar <- ave(d$x, d$g); d$xw <- d$x - d$xbar
  f <- lmer(y ~ xw + xbar + (1 | g), data = d)
  b <- fixef(f)[["xbar"]]; se <- sqrt(vcov(f)["xbar", "xbar"])
  c(latent = est$median[k], latentIn = est$lower[k] <= bb && bb <= est$upper[k],
    within = est$median[kw], withinIn = est$lower[kw] <= bw && bw <= est$upper[kw],
    observed = b, observedIn = abs(b - bb) <= 1.96 * se)
}))
cat(sprintf("\nBetween-cluster effect %.1f (within %.1f), %d clusters of %d, %d replications\n", bb, bw, J, size, reps))
cat(sprintf("%-34s %9s %9s %9s %s\n", "estimate", "average", "bias", "cover95", ""))
row <- function(name, v, inside, truth) {
  cover <- mean(inside)
  judged <- if (cover >= 0.93 && cover <= 0.97) "within 0.93-0.97" else "outside 0.93-0.97"
  cat(sprintf("%-34s %9.3f %9.3f %9.3f %s\n", name, mean(v), mean(v) - truth, cover, judged))
}
row("between, latent means (engine)", res[, "latent"], res[, "latentIn"], bb)
row("within (engine)", res[, "within"], res[, "withinIn"], bw)
row("between, observed means (lmer)", res[, "observed"], res[, "observedIn"], bb)
cat(sprintf("MC SE of a coverage near 0.95: %.3f\n", sqrt(0.95 * 0.05 / reps)))
