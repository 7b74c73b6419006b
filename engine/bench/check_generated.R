# PARAMETERS, TEST and SIMPLE against lavaan, JAGS, car and lm on simulated data
# (not a test; a check of the statistics kept beside the benchmarks).
#
#   Rscript engine/bench/check_generated.R ZARVO [SEED]
#
# Needs r-base-core, jags, r-cran-rjags, r-cran-coda, r-cran-lavaan, r-cran-car.
# 1. The indirect effect a*b of x -> m -> y at n = 5,000 (complete data) against
#    lavaan's ":=" (ML, delta-method standard error): medians in posterior SDs, and
#    the asymmetry of the engine's interval beside the delta method's symmetric one.
# 2. The same with 20% of m missing at random against JAGS (same model, flat priors).
# 3. TEST: b2 = 0; b3 = b1/4 + 0.02 (a joint hypothesis) against car::linearHypothesis
#    (Wald chi-square) at n = 20,000.
# 4. SIMPLE: x | w; simple slopes at mean and +-1 SD and the Johnson-Neyman bounds against
#    the closed forms from lm (b1 + b3 z, Var = V11 + 2 z V13 + z^2 V33; bounds where
#    |slope| = 1.96 SE) at n = 20,000, bounds in SDs of the moderator.
suppressMessages({ library(lavaan); library(car); library(rjags); library(coda) })
args <- commandArgs(trailingOnly = TRUE)
zarvo <- args[1]
seed <- if (length(args) > 1) as.integer(args[2]) else 1
set.seed(seed)

run <- function(name, data, syntax) {
    dir <- tempfile(); dir.create(dir)
    write.table(data, file.path(dir, "d.dat"), row.names = FALSE, quote = FALSE, na = "NA")
    writeLines(c("DATA: d.dat;", syntax, "BURN: 1000;", "ITERATIONS: 10000;", "CHAINS: 2;"), file.path(dir, "r.imp"))
    t0 <- proc.time()[["elapsed"]]
    status <- system2(zarvo, c(file.path(dir, "r.imp"), "--output", file.path(dir, "r.out"), "--traceplot", file.path(dir, "t")),
                      stdout = FALSE)
    stopifnot(status == 0)
    labels <- read.table(file.path(dir, "t", "labels.dat"), header = TRUE)
    draws <- rbind(read.csv(file.path(dir, "t", "burn1.csv"), header = FALSE), read.csv(file.path(dir, "t", "burn2.csv"), header = FALSE))
    draws <- draws[draws[, 1] > 1000, -1]
    cat(sprintf("[%s: engine %.1f s]\n", name, proc.time()[["elapsed"]] - t0))
    list(labels = labels, draws = draws, out = readLines(file.path(dir, "r.out")), dir = dir)
}
col <- function(r, outcome, kind, detail) r$draws[, which(r$labels$outcome == outcome & r$labels$kind == kind & r$labels$detail == detail)]
interval <- function(v) quantile(v, c(0.025, 0.5, 0.975), names = FALSE)

cat("\n1. Indirect effect, n = 5000, complete data: engine against lavaan's :=\n")
n <- 5000
x <- rnorm(n); m <- 0.3 * x + rnorm(n); y <- 0.25 * m + 0.1 * x + rnorm(n)
d1 <- data.frame(x, m, y)
r1 <- run("mediation", d1, c("MODEL: m ~ x (a); y ~ m (b) x (cp);", "PARAMETERS: ind = a*b;", "SEED: 11;"))
ind <- col(r1, "ind", "Derived", "a*b")
fit <- sem("m ~ a*x\n y ~ b*m + cp*x\n ind := a*b", data = d1)
pe <- parameterEstimates(fit); pe <- pe[pe$label == "ind", ]
q <- interval(ind)
cat(sprintf("  engine  median %.5f  SD %.5f  95%% [%.5f, %.5f]  lower arm %.5f upper arm %.5f\n",
            q[2], sd(ind), q[1], q[3], q[2] - q[1], q[3] - q[2]))
cat(sprintf("  lavaan  est    %.5f  SE %.5f  95%% [%.5f, %.5f]  (delta method: arms equal)\n", pe$est, pe$se, pe$ci.lower, pe$ci.upper))
cat(sprintf("  difference of the estimates: %.3f posterior SDs (asked: within 0.1)\n", (q[2] - pe$est) / sd(ind)))

cat("\n2. Indirect effect, 20% of the mediator missing at random: engine against JAGS\n")
m2 <- m; m2[runif(n) < ifelse(x > 0, 0.28, 0.12)] <- NA
d2 <- data.frame(x, m = m2, y)
cat(sprintf("  missing share of m: %.3f\n", mean(is.na(m2))))
r2 <- run("mediation, missing m", d2, c("MODEL: m ~ x (a); y ~ m (b) x (cp);", "PARAMETERS: ind = a*b;", "SEED: 12;"))
ind2 <- col(r2, "ind", "Derived", "a*b")
model <- "model {
  for (i in 1:n) {
    m[i] ~ dnorm(a0 + a * x[i], tm)
    y[i] ~ dnorm(b0 + b * m[i] + cp * x[i], ty)
  }
  a0 ~ dnorm(0, 1.0E-6); a ~ dnorm(0, 1.0E-6); b0 ~ dnorm(0, 1.0E-6); b ~ dnorm(0, 1.0E-6); cp ~ dnorm(0, 1.0E-6)
  tm ~ dgamma(0.001, 0.001); ty ~ dgamma(0.001, 0.001)
  ind <- a * b
}"
inits <- list(list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = 1), list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = 2))
t0 <- proc.time()[["elapsed"]]
jm <- jags.model(textConnection(model), data = list(x = x, m = m2, y = y, n = n), n.chains = 2, inits = inits, quiet = TRUE)
update(jm, 1000, progress.bar = "none")
js <- as.matrix(coda.samples(jm, "ind", 10000, progress.bar = "none"))[, "ind"]
cat(sprintf("[JAGS %.1f s]\n", proc.time()[["elapsed"]] - t0))
qe <- interval(ind2); qj <- interval(js)
cat(sprintf("  engine  median %.5f  SD %.5f  95%% [%.5f, %.5f]\n", qe[2], sd(ind2), qe[1], qe[3]))
cat(sprintf("  JAGS    median %.5f  SD %.5f  95%% [%.5f, %.5f]\n", qj[2], sd(js), qj[1], qj[3]))
cat(sprintf("  difference of the medians: %.3f posterior SDs (asked: within 0.1); of the SDs: %.1f%%\n",
            (qe[2] - qj[2]) / sd(js), 100 * (sd(ind2) / sd(js) - 1)))

cat("\n3. Joint Wald test, n = 20000: engine against car::linearHypothesis\n")
n <- 20000
x1 <- rnorm(n); x2 <- 0.3 * x1 + rnorm(n); x3 <- rnorm(n)
y <- 1 + 0.4 * x1 + 0.02 * x2 + 0.13 * x3 + rnorm(n)
d3 <- data.frame(y, x1, x2, x3)
r3 <- run("Wald test", d3, c("MODEL: y ~ x1 (b1) x2 (b2) x3 (b3);", "TEST: b2 = 0; b3 = b1/4 + 0.02;", "SEED: 13;"))
w <- as.numeric(sub(".*Wald statistic +", "", grep("Wald statistic", r3$out, value = TRUE)))
p <- as.numeric(sub(".*p-value \\(chi-square\\) +", "", grep("p-value \\(chi-square\\)", r3$out, value = TRUE)))
lh <- linearHypothesis(lm(y ~ x1 + x2 + x3, data = d3), c("x2 = 0", "x3 - 0.25*x1 = 0.02"), test = "Chisq")
cat(sprintf("  engine  W %.4f  p %.4g\n  car     W %.4f  p %.4g\n  difference of W: %.2f%% (asked: within 5%%)\n",
            w, p, lh$Chisq[2], lh[["Pr(>Chisq)"]][2], 100 * (w / lh$Chisq[2] - 1)))

cat("\n4. Simple slopes and Johnson-Neyman bounds, n = 20000: engine against lm\n")
x <- rnorm(n); w <- 1 + 2 * rnorm(n)
y <- 0.5 + 0.02 * x + 0.3 * w + 0.05 * x * w + rnorm(n)
d4 <- data.frame(y, x, w)
r4 <- run("simple slopes", d4, c("MODEL: y ~ x w x*w;", "SIMPLE: x | w;", "SEED: 14;"))
f <- lm(y ~ x * w, data = d4); b <- coef(f); V <- vcov(f)
zs <- mean(w) + c(-1, 0, 1) * sd(w)
details <- r4$labels$detail[r4$labels$outcome == "y" & grepl("^x \\| w = ", r4$labels$detail)]
for (k in 1:3) {
    s <- col(r4, "y", "Beta", details[k])
    z <- zs[k]
    est <- b["x"] + b["x:w"] * z
    se <- sqrt(V["x", "x"] + 2 * z * V["x", "x:w"] + z^2 * V["x:w", "x:w"])
    cat(sprintf("  %-22s engine %.5f (SD %.5f)  lm %.5f (SE %.5f)  diff %.3f SDs\n", details[k], median(s), sd(s), est, se,
                (median(s) - est) / sd(s)))
}
# Closed-form bounds: (b1 + b3 z)^2 = c^2 (V11 + 2 z V13 + z^2 V33), c = qnorm(0.975).
cc <- qnorm(0.975)
A <- b["x:w"]^2 - cc^2 * V["x:w", "x:w"]; B <- 2 * (b["x"] * b["x:w"] - cc^2 * V["x", "x:w"]); C <- b["x"]^2 - cc^2 * V["x", "x"]
roots <- sort(Re(polyroot(c(C, B, A))))
line <- grep("^    w ", r4$out, value = TRUE)
found <- as.numeric(regmatches(line, gregexpr("-?[0-9]+\\.[0-9]+", line))[[1]])
cat(sprintf("  engine region: %s\n", trimws(line)))
cat(sprintf("  lm bounds: %.4f and %.4f\n", roots[1], roots[2]))
cat(sprintf("  differences in SDs of w: %s (asked: within 0.05)\n",
            paste(sprintf("%.4f", (found - roots[seq_along(found)]) / sd(w)), collapse = ", ")))
