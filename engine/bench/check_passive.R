# Passive variables (COMPUTE: passive) checked exactly against R: in every saved
# imputation each passive column must equal its expression applied in R to the
# imputed columns (within 1e-12), rows where a variable read stays missing must be NA,
# and imputation 0 (the data as read) keeps the values computed from the observed data.
# Usage: Rscript check_passive.R ZARVO
args <- commandArgs(TRUE)
zarvo <- normalizePath(args[1])
dir <- tempfile("passive")
dir.create(dir)
set.seed(3)
n <- 300
a <- rnorm(n, 5, 1); b <- 0.5 * a + rnorm(n); y <- 1 + a + b + rnorm(n)
a[runif(n) < 0.2] <- NA; b[runif(n) < 0.2] <- NA
z <- rnorm(n); z[1:10] <- NA # not in the model: stays missing
write.table(data.frame(y, a, b, z), file.path(dir, "p.dat"), row.names = FALSE, quote = FALSE, na = "NA")
writeLines(c("DATA: p.dat;",
             "COMPUTE: passive s = a + 2*b;",
             "         passive la = log(abs(a) + 1) * b^2;",
             "         passive m = mean(a b, 2);",
             "         passive s2 = s / 2 + z;",
             "         plain = y * 2;",
             "MODEL: y ~ a b;",
             "SEED: 7; NIMPS: 5;",
             "SAVE: long = imps.csv; header; csv;"), file.path(dir, "p.imp"))
stopifnot(system2(zarvo, shQuote(file.path(dir, "p.imp")), stdout = FALSE) == 0)
d <- read.csv(file.path(dir, "imps.csv"))
worst <- 0
for (m in sort(unique(d$imp))) {
  s <- d[d$imp == m, ]
  expect <- list(s = s$a + 2 * s$b, la = log(abs(s$a) + 1) * s$b^2,
                 m = ifelse(is.na(s$a) | is.na(s$b), NA, (s$a + s$b) / 2))
  expect$s2 <- expect$s / 2 + s$z
  expect$plain <- s$y * 2
  for (v in names(expect)) {
    same_na <- identical(is.na(expect[[v]]), is.na(s[[v]]))
    if (!same_na) stop(sprintf("imputation %d, %s: missing values differ", m, v))
    gap <- max(c(0, abs(expect[[v]] - s[[v]])), na.rm = TRUE)
    worst <- max(worst, gap)
    cat(sprintf("imputation %d  %-6s rows %d  NA %3d  largest difference %.2e\n", m, v, nrow(s), sum(is.na(s[[v]])), gap))
  }
}
cat(sprintf("RESULT: %s (largest difference %.2e)\n", if (worst < 1e-12) "PASS" else "FAIL", worst))
unlink(dir, recursive = TRUE)
