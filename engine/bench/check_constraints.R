#!/usr/bin/env Rscript
# Checks fixed and equal coefficients ("x@0.8", "x (= a)" in MODEL).
# 1. lm with an offset: y = 1 + 0.5 x1 + 0.5 x2 + 0.8 x3 + e, complete, n = 5000; zarvo
#    fits y ~ x1 (a) x2 (= a) x3@0.8, lm fits y ~ I(x1 + x2) + offset(0.8 x3); then a
#    fixed intercept, y ~ 1@1 x1 x2 x3, against lm(y - 1 ~ 0 + x1 + x2 + x3). With a
#    flat prior the posterior median should sit on the estimate (gap in posterior SDs
#    near 0) and the posterior SD on the standard error (ratio near 1).
# 2. JAGS: a slope tied across two equations with 20% of x3 missing at random on x1,
#    y ~ x1 (a) x2 x3; m ~ x1 (= a) (x3 gets its own regression on x1 and x2, as
#    zarvo's automatic predictor model); JAGS fits the same model with one parameter
#    for both slopes and vague priors. Gaps in JAGS posterior SDs.
# 3. JAGS, with clusters: example 6.2's schools with a random intercept, the intercept
#    fixed at 50 and ses*climate's slope set equal to climate's,
#    math ~ 1@50 ses climate (c) ses*climate (= c); JAGS with zarvo's priors (flat
#    coefficients, p(s2) ~ 1/s2 approximated by a vague gamma, the intercepts' SD
#    half-t(2, A), A = 10 x the outcome's SD). Gaps in JAGS posterior SDs.
#   Rscript engine/bench/check_constraints.R ZARVO [WORKDIR] [N]
#   PARTS=3 Rscript ...   only the parts named
suppressMessages({library(rjags); library(coda)})
invisible(load.module("glm")) # block updates of the coefficients: x1 lies far from zero
args <- commandArgs(trailingOnly = TRUE)
zarvo <- normalizePath(args[1])
dir <- if (length(args) > 1) args[2] else tempfile("zarvo-constraints")
n <- if (length(args) > 2) as.integer(args[3]) else 5000
dir.create(dir, showWarnings = FALSE)
set.seed(3203)
x1 <- rnorm(n, 10, 1)
x2 <- 0.4 * x1 + rnorm(n)
x3 <- rnorm(n)
y <- 1 + 0.5 * x1 + 0.5 * x2 + 0.8 * x3 + rnorm(n)
m <- 2 + 0.5 * x1 + rnorm(n, 0, 1.5)
full <- data.frame(y, x1, x2, x3, m)
write.table(full, file.path(dir, "complete.dat"), row.names = FALSE, col.names = FALSE)
x3m <- x3
x3m[runif(n) < plogis(-1.5 + 0.8 * (x1 - 10))] <- NA
cat(sprintf("n = %d; %.1f%% of x3 missing in part 2\n", n, 100 * mean(is.na(x3m))))
write.table(data.frame(y, x1, x2, x3 = x3m, m), file.path(dir, "incomplete.dat"), row.names = FALSE,
            col.names = FALSE, na = ".")

burn <- 2000; iters <- 10000
parts <- Sys.getenv("PARTS", "123")
run <- function(name, data, model) {
    syntax <- file.path(dir, paste0(name, ".imp"))
    writeLines(c(paste0("DATA: ", data, ";"), "VARIABLES: y x1 x2 x3 m;", paste("MODEL:", model), "SEED: 7;",
                 paste0("BURN: ", burn, ";"), paste0("ITERATIONS: ", iters, ";"), "CHAINS: 2;"), syntax)
    tp <- file.path(dir, paste0(name, ".tp"))
    status <- system2(zarvo, c(syntax, "--traceplot", tp, "--output", file.path(dir, paste0(name, ".out"))),
                      stdout = FALSE)
    if (status != 0) stop("zarvo failed on ", name)
    labels <- read.table(file.path(tp, "labels.dat"), header = TRUE)
    d <- do.call(rbind, lapply(1:2, function(k)
        as.matrix(read.csv(file.path(tp, paste0("burn", k, ".csv")), header = FALSE))[-(1:burn), -1]))
    colnames(d) <- paste(labels[[1]], labels[[3]])
    d
}
row <- function(what, draws, est, se) {
    med <- median(draws); s <- sd(draws)
    cat(sprintf("  %-22s %10.5f %9.5f %10.5f %9.5f %8.3f %7.3f\n", what, med, s, est, se,
                if (se > 0) (med - est) / s else NA, if (se > 0) s / se else NA))
}
header <- function(ref) cat(sprintf("  %-22s %10s %9s %10s %9s %8s %7s\n", "parameter", "zarvo", "SD", ref, "SD",
                                    "gap/SD", "ratio"))

if (grepl("1", parts)) {
cat("\n1. Against lm with an offset (complete data)\n")
d <- run("tied", "complete.dat", "y ~ x1 (a) x2 (= a) x3@0.8;")
f <- summary(lm(y ~ I(x1 + x2) + offset(0.8 * x3), data = full))$coefficients
header("lm")
row("y Intercept", d[, "y Intercept"], f[1, 1], f[1, 2])
row("y x1 = y x2 (a)", d[, "y x1"], f[2, 1], f[2, 2])
cat(sprintf("  y x2 draws equal y x1: %s; y x3 always 0.8: %s\n", isTRUE(all(d[, "y x2"] == d[, "y x1"])),
            isTRUE(all(d[, "y x3"] == 0.8))))
d <- run("fixed", "complete.dat", "y ~ 1@1 x1 x2 x3;")
f <- summary(lm(I(y - 1) ~ 0 + x1 + x2 + x3, data = full))$coefficients
for (v in c("x1", "x2", "x3")) row(paste("y", v), d[, paste("y", v)], f[v, 1], f[v, 2])
cat(sprintf("  y Intercept always 1: %s\n", isTRUE(all(d[, "y Intercept"] == 1))))

}

if (grepl("2", parts)) {
cat("\n2. Against JAGS: x1's slope tied across y and m, 20% of x3 missing\n")
d <- run("cross", "incomplete.dat", "y ~ x1 (a) x2 x3;\n       m ~ x1 (= a);")
jm <- "
model {
  for (i in 1:n) {
    x3[i] ~ dnorm(c0 + c1 * x1[i] + c2 * x2[i], tx)
    y[i] ~ dnorm(b0 + a * x1[i] + b2 * x2[i] + b3 * x3[i], ty)
    m[i] ~ dnorm(d0 + a * x1[i], tm)
  }
  b0 ~ dnorm(0, 1e-6); a ~ dnorm(0, 1e-6); b2 ~ dnorm(0, 1e-6); b3 ~ dnorm(0, 1e-6)
  d0 ~ dnorm(0, 1e-6); c0 ~ dnorm(0, 1e-6); c1 ~ dnorm(0, 1e-6); c2 ~ dnorm(0, 1e-6)
  ty ~ dgamma(0.001, 0.001); tm ~ dgamma(0.001, 0.001); tx ~ dgamma(0.001, 0.001)
  sy <- 1 / ty; sm <- 1 / tm
}"
t0 <- proc.time()
j <- jags.model(textConnection(jm), data = list(y = y, m = m, x1 = x1, x2 = x2, x3 = x3m, n = n), n.chains = 2,
                inits = lapply(1:2, function(k) list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = k)),
                quiet = TRUE)
update(j, burn, progress.bar = "none")
s <- as.matrix(coda.samples(j, c("b0", "a", "b2", "b3", "d0", "sy", "sm"), iters, progress.bar = "none"))
cat(sprintf("  (JAGS: %.0f s)\n", (proc.time() - t0)[["elapsed"]]))
header("JAGS")
pairs <- list(c("y Intercept", "b0"), c("y x1", "a"), c("y x2", "b2"), c("y x3", "b3"),
              c("y Residual Var.", "sy"), c("m Intercept", "d0"), c("m x1", "a"), c("m Residual Var.", "sm"))
for (p in pairs) row(p[1], d[, p[1]], median(s[, p[2]]), sd(s[, p[2]]))
cat(sprintf("  m x1 draws equal y x1: %s; effective sizes of the tied slope: zarvo %.0f, JAGS %.0f\n",
            isTRUE(all(d[, "m x1"] == d[, "y x1"])), effectiveSize(d[, "y x1"]), effectiveSize(s[, "a"])))

}

if (grepl("3", parts)) {
cat("\n3. Against JAGS with clusters: a random intercept, the intercept fixed, two slopes tied\n")
schools <- read.table(file.path(dirname(normalizePath(sub("--file=", "", grep("--file=", commandArgs(), value = TRUE)))),
                                "../../examples/Ex6.2 - Random slope and cross-level interaction/schools.dat"),
                      header = TRUE)
write.table(schools, file.path(dir, "schools.dat"), row.names = FALSE, col.names = TRUE, quote = FALSE)
syntax <- file.path(dir, "schools.imp")
writeLines(c("DATA: schools.dat;", "CLUSTERID: school;", "MODEL: math ~ 1@50 ses climate (c) ses*climate (= c);",
             "SEED: 7;", paste0("BURN: ", burn, ";"), paste0("ITERATIONS: ", iters, ";"), "CHAINS: 2;"), syntax)
tp <- file.path(dir, "schools.tp")
if (system2(zarvo, c(syntax, "--traceplot", tp, "--output", file.path(dir, "schools.out")), stdout = FALSE) != 0)
    stop("zarvo failed on schools")
labels <- read.table(file.path(tp, "labels.dat"), header = TRUE)
d <- do.call(rbind, lapply(1:2, function(k)
    as.matrix(read.csv(file.path(tp, paste0("burn", k, ".csv")), header = FALSE))[-(1:burn), -1]))
colnames(d) <- paste(labels[[1]], labels[[2]], labels[[3]])
g <- as.integer(factor(schools$school))
A <- 10 * sd(schools$math)
jm <- "
model {
  for (i in 1:n) {
    math[i] ~ dnorm(50 + b1 * ses[i] + c * climate[i] + c * ses[i] * climate[i] + u[g[i]], te)
  }
  for (j in 1:J) { u[j] ~ dnorm(0, 1 / (su * su)) }
  b1 ~ dnorm(0, 1e-6); c ~ dnorm(0, 1e-6)
  su ~ dt(0, 1 / (A * A), 2) T(0,)
  te ~ dgamma(0.001, 0.001)
  se2 <- 1 / te; su2 <- su * su
}"
j <- jags.model(textConnection(jm), data = list(math = schools$math, ses = schools$ses, climate = schools$climate,
                                                g = g, n = nrow(schools), J = max(g), A = A), n.chains = 2,
                inits = lapply(1:2, function(k) list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = k)),
                quiet = TRUE)
update(j, burn, progress.bar = "none")
s <- as.matrix(coda.samples(j, c("b1", "c", "se2", "su2"), iters, progress.bar = "none"))
header("JAGS")
find <- function(pattern) grep(pattern, colnames(d), value = TRUE)[1]
row("math ses", d[, "math Beta ses"], median(s[, "b1"]), sd(s[, "b1"]))
row("math climate (c)", d[, "math Beta climate"], median(s[, "c"]), sd(s[, "c"]))
row("math residual variance", d[, find("^math .*Residual")], median(s[, "se2"]), sd(s[, "se2"]))
row("math L2 intercept var.", d[, find("^math .*Intercept.*L2|^math .*L2.*Intercept")], median(s[, "su2"]), sd(s[, "su2"]))
cat(sprintf("  intercept always 50: %s; ses*climate draws equal climate: %s\n",
            isTRUE(all(d[, "math Beta Intercept"] == 50)),
            isTRUE(all(d[, "math Beta ses*climate"] == d[, "math Beta climate"]))))
}
