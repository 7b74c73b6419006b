# A measurement model with a latent mediator against lavaan (ML, missing = "ml") on
# simulated data (not a test; a check of the statistics kept beside the benchmarks).
#
#   Rscript engine/bench/check_latent_lavaan.R ZARVO [N] [SEED]
#
# Needs r-base-core and r-cran-lavaan. n = 2,000 (default): x -> f1 -> f2 and x -> f2,
# f1 measured by y1-y3, f2 by y4-y6; y2, y3, y5, y6 each about 20% missing at random
# (on x and the first items, which are complete). Both fit the same model with the same
# identification (first loadings 1, latent intercepts 0, x fixed). Asked: every
# loading, intercept, variance and path within 0.1 posterior SD of the ML estimate
# (the engine's median) and posterior SDs within 10% of the ML standard errors.
suppressMessages(library(lavaan))
args <- commandArgs(trailingOnly = TRUE)
zarvo <- args[1]
n <- if (length(args) > 1) as.integer(args[2]) else 2000
set.seed(if (length(args) > 2) as.integer(args[3]) else 34)

x <- rnorm(n)
f1 <- 0.5 * x + rnorm(n)
f2 <- 0.4 * f1 + 0.3 * x + rnorm(n, 0, sqrt(0.6))
lambda <- c(1, 0.8, 1.2, 1, 0.7, 0.9); nu <- c(2, 1, 0.5, 0, 1.5, -1); theta <- c(0.5, 0.6, 0.4, 0.5, 0.3, 0.6)
Y <- sapply(1:6, function(j) nu[j] + lambda[j] * (if (j <= 3) f1 else f2) + rnorm(n, 0, sqrt(theta[j])))
for (j in c(2, 3, 5, 6)) {
    driver <- if (j <= 3) Y[, 1] else Y[, 4]
    Y[runif(n) < plogis(-1.7 + 0.7 * as.numeric(scale(driver)) + 0.5 * x), j] <- NA
}
d <- data.frame(x, Y); names(d) <- c("x", paste0("y", 1:6))
cat(sprintf("n = %d; missing shares: %s\n", n, paste(sprintf("%.3f", colMeans(is.na(d))[-1]), collapse = " ")))

dir <- tempfile(); dir.create(dir)
write.table(d, file.path(dir, "d.dat"), row.names = FALSE, quote = FALSE, na = "NA")
writeLines(c("DATA: d.dat;", "FACTORS: f1 = y1 y2 y3; f2 = y4 y5 y6;", "MODEL: f1 ~ x; f2 ~ f1 x;",
             "SEED: 34;", "BURN: 2000;", "ITERATIONS: 20000;", "CHAINS: 2;"), file.path(dir, "r.imp"))
t0 <- proc.time()[["elapsed"]]
stopifnot(system2(zarvo, c(file.path(dir, "r.imp"), "--output", file.path(dir, "r.out"), "--traceplot",
                          file.path(dir, "t")), stdout = FALSE) == 0)
cat(sprintf("engine: %.1f s\n", proc.time()[["elapsed"]] - t0))
labels <- read.table(file.path(dir, "t", "labels.dat"), header = TRUE)
draws <- rbind(read.csv(file.path(dir, "t", "burn1.csv"), header = FALSE), read.csv(file.path(dir, "t", "burn2.csv"), header = FALSE))
draws <- draws[draws[, 1] > 2000, -1]
# The engine's posterior median and SD of a parameter, from its draws.
engine <- function(y, detail) {
    v <- draws[, which(labels$outcome == y & labels$detail == detail & labels$kind %in% c("Beta", "Variance"))]
    c(median(v), sd(v))
}

fit <- sem("f1 =~ y1 + y2 + y3\n f2 =~ y4 + y5 + y6\n f1 ~ x\n f2 ~ f1 + x", data = d, missing = "ml")
pe <- parameterEstimates(fit)
rows <- list()
add <- function(what, y, label, est, se) rows[[length(rows) + 1]] <<- c(list(what = what), as.list(setNames(c(engine(y, label), est, se), c("median", "sd", "ml", "se"))))
for (j in c(2, 3, 5, 6)) {
    f <- if (j <= 3) "f1" else "f2"; p <- pe[pe$lhs == f & pe$op == "=~" & pe$rhs == paste0("y", j), ]
    add(sprintf("loading y%d on %s", j, f), paste0("y", j), f, p$est, p$se)
}
for (j in 1:6) {
    p <- pe[pe$lhs == paste0("y", j) & pe$op == "~1", ]; add(sprintf("intercept y%d", j), paste0("y", j), "Intercept", p$est, p$se)
    p <- pe[pe$lhs == paste0("y", j) & pe$op == "~~" & pe$rhs == paste0("y", j), ]
    add(sprintf("residual variance y%d", j), paste0("y", j), "Residual Var.", p$est, p$se)
}
for (pr in list(c("f1", "x"), c("f2", "f1"), c("f2", "x"))) {
    p <- pe[pe$lhs == pr[1] & pe$op == "~" & pe$rhs == pr[2], ]; add(sprintf("path %s ~ %s", pr[1], pr[2]), pr[1], pr[2], p$est, p$se)
}
for (f in c("f1", "f2")) {
    p <- pe[pe$lhs == f & pe$op == "~~" & pe$rhs == f, ]; add(sprintf("residual variance %s", f), f, "Residual Var.", p$est, p$se)
}
tab <- do.call(rbind, lapply(rows, as.data.frame))
tab$diff.sd <- (tab$median - tab$ml) / tab$sd
tab$sd.ratio <- tab$sd / tab$se
tab$ok <- ifelse(abs(tab$diff.sd) <= 0.1 & abs(tab$sd.ratio - 1) <= 0.1, "PASS", "FAIL")
options(width = 200)
print(format(tab, digits = 4), row.names = FALSE)
cat(sprintf("OVERALL: %s\n", if (all(tab$ok == "PASS")) "PASS" else "FAIL"))
