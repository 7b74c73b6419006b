# WEIGHT against survey::svyglm, run by hand (never in the tests):
#
#   Rscript engine/bench/check_weights.R [ZARVO] [WORKDIR]
#
# A survey of 3,000 from a population with two strata, the smaller one (30%)
# oversampled to half the sample (weights 0.6 and 1.4); y = 1 + 0.6 x - 1.5 s + e,
# x = 0.5 s + noise, and the analysis y ~ x leaves s out, so the weighted and unweighted
# regressions differ (the sampling is informative for it). 25% of x is then made
# missing at random given y and the weight. The engine imputes it with WEIGHT (50
# imputations) and its generated pool.R pools svyglm fits by Rubin's rules; the
# reference is svyglm on the complete data. Checks, per coefficient:
#   |pooled - complete| < 1 complete-data SE, and pooled SE / complete SE within 0.95-1.5.
# For contrast it also pools the imputations of a run without WEIGHT (x's imputation
# model then ignores the design) and prints, not judges, their distance.
# Prints a table and OVERALL: PASS or FAIL (exit code 0 or 1).
suppressPackageStartupMessages({
    library(survey)
    library(mitools)
})

source(file.path(dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))),
                 "mlref_common.R"))
setup <- bench_setup("check_weights")
zarvo <- setup$zarvo
work <- setup$work

set.seed(3604)
n <- 3000
s <- rep(c(1, 0), each = n / 2)
w <- ifelse(s == 1, 0.3 / 0.5, 0.7 / 0.5)
x <- 0.5 * s + rnorm(n)
y <- 1 + 0.6 * x - 1.5 * s + rnorm(n)
complete <- data.frame(y, x, w)
reference <- svyglm(y ~ x, design = svydesign(ids = ~1, weights = ~w, data = complete))
ref_est <- coef(reference)
ref_se <- sqrt(diag(vcov(reference)))
xm <- x
xm[runif(n) < plogis(qlogis(0.25) - 0.8 * (y - mean(y)) + 0.8 * (w - 1))] <- NA
cat(sprintf("  x missing: %.1f%%\n", 100 * mean(is.na(xm))))
write.table(data.frame(y, x = xm, w), "survey.dat", row.names = FALSE, na = "-99", quote = FALSE)

# Runs the engine and its pool.R; returns the pooled estimates and SEs.
pooled <- function(name, weight) {
    writeLines(c("DATA: survey.dat;", "MISSING: -99;", "MODEL: y ~ x;", if (weight) "WEIGHT: w;",
                 "SEED: 3604; BURN: 1000; ITERATIONS: 10000;",
                 paste0("NIMPS: 50; SAVE: stacked = ", name, ".dat; header; rscript = ", name, ".R;")),
               paste0(name, ".imp"))
    if (system2(zarvo, c(paste0(name, ".imp"), "--output", paste0(name, ".out")), stdout = FALSE) != 0)
        stop("the engine failed: see ", file.path(work, paste0(name, ".out")))
    if (weight) {
        # The generated script, as a user runs it.
        text <- system2("Rscript", paste0(name, ".R"), stdout = TRUE)
        writeLines(text, paste0(name, ".pooled.txt"))
        block <- text[seq(grep("Outcome Variable:  y", text)[1], length(text))]
        row <- function(term) as.numeric(strsplit(trimws(grep(paste0("^  ", term, " "), block, value = TRUE)[1]), " +")[[1]][2:3])
        return(rbind(Intercept = row("Intercept"), x = row("x")))
    }
    d <- read.table(paste0(name, ".dat"), header = TRUE)
    fits <- lapply(split(d[, -1], d$imp), function(di)
        svyglm(y ~ x, design = svydesign(ids = ~1, weights = ~w, data = di)))
    p <- MIcombine(fits)
    cbind(coef(p), sqrt(diag(vcov(p))))
}
with_weight <- pooled("weighted", TRUE)
without <- pooled("unweighted", FALSE)

rows <- list()
verdict <- TRUE
for (k in 1:2) {
    term <- c("Intercept", "x")[k]
    distance <- abs(with_weight[k, 1] - ref_est[k]) / ref_se[k]
    ratio <- with_weight[k, 2] / ref_se[k]
    ok <- distance < 1 && ratio > 0.95 && ratio < 1.5
    verdict <- verdict && ok
    rows[[k]] <- data.frame(term, complete = sprintf("%.4f (%.4f)", ref_est[k], ref_se[k]),
                            pooled = sprintf("%.4f (%.4f)", with_weight[k, 1], with_weight[k, 2]),
                            `distance/SE` = sprintf("%.2f", distance), `SE ratio` = sprintf("%.2f", ratio),
                            `no WEIGHT: distance/SE` = sprintf("%.2f", abs(without[k, 1] - ref_est[k]) / ref_se[k]),
                            result = if (ok) "PASS" else "FAIL", check.names = FALSE)
}
print(do.call(rbind, rows), row.names = FALSE, right = FALSE)
cat(if (verdict) "OVERALL: PASS\n" else "OVERALL: FAIL\n")
quit(status = if (verdict) 0 else 1)
