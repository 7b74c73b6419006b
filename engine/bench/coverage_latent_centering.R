# Monte Carlo study of latent group-mean centring (CENTER: latent) against centring at
# the observed cluster means, clusters of 5 (Luedtke et al., 2008, Psychological Methods
# 13(3)). Population: x_ij = xb_j + e_ij, xb_j ~ N(1, 0.3), e_ij ~ N(0, 0.7) (ICC of
# x 0.3, so the reliability of a cluster's observed mean is 0.68);
# y_ij = 0.5 + 0.3 (x_ij - xb_j) + 0.8 xb_j + u_j + r_ij, u_j ~ N(0, 0.25), r_ij ~ N(0, 1).
# The observed-mean model regresses y on x - mean_j(x) and mean_j(x): its between slope
# converges to 0.3 + 0.68 (0.8 - 0.3) = 0.64, not 0.8. The latent model's x#1 slope
# should be unbiased with 95% intervals covering 0.8 in 93-97% of the replications.
# Usage: Rscript coverage_latent_centering.R ZARVO [REPLICATIONS [CLUSTERS]]
args <- commandArgs(TRUE)
zarvo <- normalizePath(args[1])
reps <- if (length(args) > 1) as.integer(args[2]) else 500
J <- if (length(args) > 2) as.integer(args[3]) else 100
n <- 5
truth <- c(within = 0.3, between = 0.8)
dir <- tempfile("latentcentring")
dir.create(dir)
one <- function(r) {
  set.seed(1000 + r)
  id <- rep(1:J, each = n)
  xb <- rnorm(J, 1, sqrt(0.3))[id]
  x <- xb + rnorm(J * n, 0, sqrt(0.7))
  y <- 0.5 + 0.3 * (x - xb) + 0.8 * xb + rnorm(J, 0, 0.5)[id] + rnorm(J * n)
  rd <- file.path(dir, r)
  dir.create(rd)
  write.table(data.frame(id, x, y, xbar = ave(x, id)), file.path(rd, "d.dat"), row.names = FALSE, quote = FALSE)
  common <- c("DATA: d.dat;", "CLUSTERID: id;", paste0("SEED: ", r, ";"), "BURN: 1000; ITERATIONS: 3000;")
  fit <- function(name, lines) {
    writeLines(c(common, lines), file.path(rd, paste0(name, ".imp")))
    status <- system2(zarvo, c(shQuote(file.path(rd, paste0(name, ".imp"))), "--traceplot", shQuote(file.path(rd, name))),
                      stdout = FALSE, stderr = FALSE)
    if (status != 0) return(rep(NA, 8))
    e <- read.csv(file.path(rd, name, "estimates.csv"))
    # Parameters 2 and 3: the within and the between slope in both models.
    c(e$median[2], e$lower[2], e$upper[2], e$median[3], e$lower[3], e$upper[3], e$psr[3], e$ess[3])
  }
  c(fit("observed", c("CENTER: groupmean = x;", "MODEL: y ~ x xbar;")),
    fit("latent", c("CENTER: latent = x;", "MODEL: y ~ x;")))
}
res <- do.call(rbind, parallel::mclapply(seq_len(reps), one, mc.cores = 4))
summarise <- function(cols, label) {
  ok <- !is.na(res[, cols[1]])
  m <- res[ok, , drop = FALSE]
  w <- m[, cols[1]]; b <- m[, cols[4]]
  data.frame(model = label, runs = sum(ok),
             within_mean = mean(w), within_bias = mean(w) - truth[["within"]],
             within_cover = mean(m[, cols[2]] <= truth[["within"]] & truth[["within"]] <= m[, cols[3]]),
             between_mean = mean(b), between_bias = mean(b) - truth[["between"]],
             between_mc_se = sd(b) / sqrt(length(b)),
             between_cover = mean(m[, cols[5]] <= truth[["between"]] & truth[["between"]] <= m[, cols[6]]),
             worst_psr = max(m[, cols[7]]), least_ess = min(m[, cols[8]]))
}
out <- rbind(summarise(1:8, "observed cluster means"), summarise(9:16, "latent cluster means"))
cat(sprintf("%d replications, %d clusters of %d, true within 0.3, between 0.8 (medians; 95%% intervals)\n", reps, J, n))
print(out, digits = 3, row.names = FALSE)
unlink(dir, recursive = TRUE)
