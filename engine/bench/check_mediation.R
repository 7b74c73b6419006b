# The automatic predictor model against JAGS on simulated mediation data
# (not a test; a check of the statistics kept beside the benchmarks).
#
#   Rscript engine/bench/check_mediation.R ZARVO [SEED]
#
# x -> m -> x1, y = 0.5 m + 0.5 x1 + e, n = 5,000, x1 34% missing at random
# given m. The engine runs "y ~ m x1; m ~ x;" (x1 gets its automatic model);
# JAGS runs the same joint model with x1 ~ m x written out. Prints both
# posteriors and the differences of the means in posterior SDs, and the
# distance of each from the true 0.5.
suppressMessages({ library(rjags); library(coda) })
args <- commandArgs(trailingOnly = TRUE)
zarvo <- args[1]
seed <- if (length(args) > 1) as.integer(args[2]) else 1
set.seed(seed)
n <- 5000
x <- rnorm(n); m <- 0.6 * x + rnorm(n); x1 <- 0.6 * m + 0.8 * rnorm(n)
y <- 0.5 * m + 0.5 * x1 + rnorm(n)
x1[runif(n) < ifelse(m > 0, 0.5, 0.18)] <- NA
dir <- tempfile(); dir.create(dir)
write.table(data.frame(y, m, x1, x), file.path(dir, "med.dat"), row.names = FALSE, quote = FALSE, na = "NA")
writeLines(c("DATA: med.dat;", "MODEL: y ~ m x1; m ~ x;", "SEED: 3;", "BURN: 1000;", "ITERATIONS: 10000;", "CHAINS: 2;"),
           file.path(dir, "med.imp"))
status <- system2(zarvo, c(file.path(dir, "med.imp"), "--output", file.path(dir, "med.out"), "--traceplot", file.path(dir, "t")),
                  stdout = FALSE)
stopifnot(status == 0)
labels <- read.table(file.path(dir, "t", "labels.dat"), header = TRUE)
draws <- rbind(read.csv(file.path(dir, "t", "burn1.csv"), header = FALSE), read.csv(file.path(dir, "t", "burn2.csv"), header = FALSE))
draws <- draws[draws[, 1] > 1000, -1]
column <- function(outcome, detail) which(labels$outcome == outcome & labels$kind == "Beta" & labels$detail == detail)

model <- "model {
  for (i in 1:n) {
    m[i] ~ dnorm(c0 + c1 * x[i], tm)
    x1[i] ~ dnorm(a0 + a1 * m[i] + a2 * x[i], tx)
    y[i] ~ dnorm(b0 + b1 * m[i] + b2 * x1[i], ty)
  }
  a0 ~ dnorm(0, 1.0E-6); a1 ~ dnorm(0, 1.0E-6); a2 ~ dnorm(0, 1.0E-6)
  b0 ~ dnorm(0, 1.0E-6); b1 ~ dnorm(0, 1.0E-6); b2 ~ dnorm(0, 1.0E-6)
  c0 ~ dnorm(0, 1.0E-6); c1 ~ dnorm(0, 1.0E-6)
  tm ~ dgamma(0.001, 0.001); tx ~ dgamma(0.001, 0.001); ty ~ dgamma(0.001, 0.001)
}"
inits <- list(list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = 1),
              list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = 2))
jm <- jags.model(textConnection(model), data = list(y = y, m = m, x1 = x1, x = x, n = n), n.chains = 2, inits = inits, quiet = TRUE)
update(jm, 1000, progress.bar = "none")
s <- as.matrix(coda.samples(jm, c("b1", "b2", "a1", "a2"), 10000, progress.bar = "none"))
rows <- list(c("y", "m", "b1", 0.5), c("y", "x1", "b2", 0.5), c("x1", "m", "a1", NA), c("x1", "x", "a2", NA))
cat(sprintf("%-10s %10s %8s %10s %8s %12s %12s\n", "parameter", "zarvo", "SD", "JAGS", "SD", "diff (SDs)", "vs truth"))
for (r in rows) {
    z <- draws[, column(r[1], r[2])]
    j <- s[, r[3]]
    truth <- as.numeric(r[4])
    cat(sprintf("%-10s %10.4f %8.4f %10.4f %8.4f %12.2f %12s\n", paste(r[1], r[2], sep = "~"), mean(z), sd(z), mean(j), sd(j),
                (mean(z) - mean(j)) / sd(j), if (is.na(truth)) "" else sprintf("%.2f", (mean(z) - truth) / sd(z))))
}
