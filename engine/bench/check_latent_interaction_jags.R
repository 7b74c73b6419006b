# A latent interaction against JAGS on the same model, identification and priors (not a
# test; a check kept beside the benchmarks).
#
#   Rscript engine/bench/check_latent_interaction_jags.R ZARVO [N] [SEED] [JAGS_ITERATIONS]
#
# Needs r-base-core, jags, r-cran-rjags, r-cran-coda. Two correlated factors, s (items
# p1-p3) and c (items c1-c3), and y = 0.3 s + 0.3 c + 0.4 s*c + e (residual variance
# 0.49); about 20% of p2 and c3 missing at random (on p1 and c1). Identification in
# both: factor means 0, first loadings 1; the exogenous factors as the engine writes
# them, s ~ N(0, v_s) and c ~ N(b s, v_c). Priors: flat on intercepts, loadings and
# paths (JAGS: N(0, 1000^2)), p(s2) proportional to 1/s2 on every residual variance
# (JAGS: a Gamma(0.001, 0.001) precision, the usual stand-in). Asked: posterior means
# within 0.1 posterior SD, SDs within 10%.
suppressMessages({ library(rjags); library(coda) })
args <- commandArgs(trailingOnly = TRUE)
zarvo <- args[1]
n <- if (length(args) > 1) as.integer(args[2]) else 1000
set.seed(if (length(args) > 2) as.integer(args[3]) else 55)
jagsIter <- if (length(args) > 3) as.integer(args[4]) else 10000

s <- rnorm(n)
cc <- 0.3 * s + sqrt(0.91) * rnorm(n)
y <- 0.3 * s + 0.3 * cc + 0.4 * s * cc + sqrt(0.49) * rnorm(n)
item <- function(f, l, nu, th) nu + l * f + sqrt(th) * rnorm(n)
d <- data.frame(y = y, p1 = item(s, 1, 0, 0.4), p2 = item(s, 0.8, 0.5, 0.5), p3 = item(s, 1.2, -0.5, 0.4),
                c1 = item(cc, 1, 0, 0.4), c2 = item(cc, 0.9, 0.3, 0.5), c3 = item(cc, 0.7, -0.2, 0.5))
d$p2[runif(n) < plogis(-1.5 + 0.8 * d$p1)] <- NA
d$c3[runif(n) < plogis(-1.5 + 0.8 * d$c1)] <- NA
cat(sprintf("n = %d; missing shares p2 %.3f, c3 %.3f\n", n, mean(is.na(d$p2)), mean(is.na(d$c3))))

dir <- tempfile(); dir.create(dir)
write.table(d, file.path(dir, "d.dat"), row.names = FALSE, quote = FALSE, na = "NA")
writeLines(c("DATA: d.dat;", "FACTORS: s = p1 p2 p3; c = c1 c2 c3;", "MODEL: y ~ s c s*c;", "SEED: 55;",
             "BURN: 2000;", "ITERATIONS: 20000;", "CHAINS: 2;"), file.path(dir, "r.imp"))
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
    s[i] ~ dnorm(0, ps)
    c[i] ~ dnorm(bcs * s[i], pc)
    y[i] ~ dnorm(b0 + bs * s[i] + bc * c[i] + bx * s[i] * c[i], py)
    for (j in 1:3) {
      p[i, j] ~ dnorm(nu[j] + lambda[j] * s[i], pt[j])
      q[i, j] ~ dnorm(nu[j + 3] + lambda[j + 3] * c[i], pt[j + 3])
    }
  }
  lambda[1] <- 1
  lambda[4] <- 1
  lambda[2] ~ dnorm(0, 1.0E-6); lambda[3] ~ dnorm(0, 1.0E-6)
  lambda[5] ~ dnorm(0, 1.0E-6); lambda[6] ~ dnorm(0, 1.0E-6)
  for (j in 1:6) { nu[j] ~ dnorm(0, 1.0E-6); pt[j] ~ dgamma(0.001, 0.001); th[j] <- 1 / pt[j] }
  b0 ~ dnorm(0, 1.0E-6); bs ~ dnorm(0, 1.0E-6); bc ~ dnorm(0, 1.0E-6); bx ~ dnorm(0, 1.0E-6); bcs ~ dnorm(0, 1.0E-6)
  py ~ dgamma(0.001, 0.001); vy <- 1 / py
  ps ~ dgamma(0.001, 0.001); vs <- 1 / ps
  pc ~ dgamma(0.001, 0.001)
  covsc <- bcs * vs
  vc <- bcs * bcs * vs + 1 / pc
}"
P <- as.matrix(d[, c("p1", "p2", "p3")]); Q <- as.matrix(d[, c("c1", "c2", "c3")])
t1 <- proc.time()
inits <- function(k) list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = k, s = d$p1 - mean(d$p1), c = d$c1 - mean(d$c1))
jm <- jags.model(textConnection(model), data = list(p = P, q = Q, y = d$y, n = n), n.chains = 2, quiet = TRUE,
                 inits = list(inits(1), inits(2)))
update(jm, 2000, progress.bar = "none")
smp <- coda.samples(jm, c("lambda", "nu", "th", "b0", "bs", "bc", "bx", "vy", "vs", "covsc", "vc"), jagsIter, progress.bar = "none")
tj <- proc.time() - t1
js <- as.matrix(smp)

items <- c("p1", "p2", "p3", "c1", "c2", "c3")
checks <- list()
add <- function(what, v, j) checks[[length(checks) + 1]] <<- list(what = what, v = v, j = j)
for (k in c(2, 3, 5, 6)) add(sprintf("loading %s", items[k]), engine(items[k], "Beta", if (k <= 3) "s" else "c"), sprintf("lambda[%d]", k))
for (k in 1:6) add(sprintf("intercept %s", items[k]), engine(items[k], "Beta", "Intercept"), sprintf("nu[%d]", k))
for (k in 1:6) add(sprintf("residual var %s", items[k]), engine(items[k], "Variance", "Residual Var."), sprintf("th[%d]", k))
add("y intercept", engine("y", "Beta", "Intercept"), "b0")
add("y on s", engine("y", "Beta", "s"), "bs")
add("y on c", engine("y", "Beta", "c"), "bc")
add("y on s*c", engine("y", "Beta", "s*c"), "bx")
add("y residual var", engine("y", "Variance", "Residual Var."), "vy")
add("var s", engine("s", "Covariance", "s"), "vs")
add("cov c s", engine("c", "Covariance", "s"), "covsc")
add("var c", engine("c", "Covariance", "c"), "vc")
tab <- do.call(rbind, lapply(checks, function(k) {
    w <- js[, k$j]
    data.frame(what = k$what, engine = mean(k$v), sd = sd(k$v), jags = mean(w), jags.sd = sd(w),
               ess = effectiveSize(k$v), jags.ess = effectiveSize(smp[, k$j])[[1]])
}))
tab$diff.sd <- (tab$engine - tab$jags) / tab$sd
tab$sd.ratio <- tab$sd / tab$jags.sd
tab$ok <- ifelse(abs(tab$diff.sd) <= 0.1 & abs(tab$sd.ratio - 1) <= 0.1, "PASS", "FAIL")
options(width = 200)
print(format(tab, digits = 3), row.names = FALSE)
ce <- te[["user.self"]] + te[["user.child"]]; cj <- tj[["user.self"]]
cat(sprintf("CPU s: engine %.1f, JAGS %.1f; smallest ESS per CPU s: engine %.1f, JAGS %.2f\n", ce, cj,
            min(tab$ess) / ce, min(tab$jags.ess) / cj))
cat(sprintf("OVERALL: %s\n", if (all(tab$ok == "PASS")) "PASS" else "FAIL"))
