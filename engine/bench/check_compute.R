#!/usr/bin/env Rscript
# COMPUTE, TRANSFORM, FILTER and BYGROUP against the same operations in R.
#
#   Rscript engine/bench/check_compute.R ZARVO [WORKDIR]
#
# 1. Every computed column of the engine's saved data (imputation 0 of SAVE: long, the
#    data as the model saw it) equals R's on the data file within 1e-12 (absolute, or
#    relative for values above 1), with the same missing cells.
# 2. FILTER keeps exactly the rows R's subset() keeps (the case numbers).
# 3. BYGROUP: each group's posterior medians are lm's estimates on that group's rows
#    (flat priors: the posterior of the coefficients is a t around them) within 0.1
#    posterior SD, and the posterior SDs lm's standard errors times
#    sqrt((n - p) / (n - p - 2)) within 5%.
# Prints a table per check and a last line OVERALL: PASS or FAIL (exit code 0 or 1).

args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1) stop("usage: check_compute.R ZARVO [WORKDIR]")
zarvo <- normalizePath(args[1])
work <- if (length(args) >= 2) args[2] else file.path(tempdir(), "zarvo-check-compute")
dir.create(work, showWarnings = FALSE, recursive = TRUE)
script <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))
examples <- normalizePath(file.path(dirname(script), "..", "..", "examples"))
ok <- TRUE

run <- function(syntax, name, trace = FALSE) {
  path <- file.path(work, name)
  writeLines(syntax, path)
  a <- c(path, "--output", file.path(work, paste0(name, ".out")))
  if (trace) {
    dir.create(file.path(work, "trace"), showWarnings = FALSE)
    a <- c(a, "--traceplot", file.path(work, "trace"))
  }
  errors <- file.path(work, "stderr.txt")
  status <- system2(zarvo, a, stdout = file.path(work, "stdout.txt"), stderr = errors)
  if (status != 0) stop(paste(readLines(errors), collapse = "\n"))
}

# --- 1 and 2: computed columns and filters on Ex4.11's data --------------------------
invisible(file.copy(file.path(examples, "Ex4.11 - Computed scale scores and a filter", "survey.dat"), work, overwrite = TRUE))
d <- read.table(file.path(work, "survey.dat"), header = TRUE, na.strings = "-99")
d$case <- seq_len(nrow(d))
statements <- c(
  "TRANSFORM: q4 = 6 - q4;",
  "COMPUTE: score = mean(q1 q2 q3 q4, 3);",
  "  m1 = mean(q1 q2 q3 q4);",
  "  s2 = sum(q1 q2 q3, 2);",
  "  sall = sum(q1 q2 q3 q4);",
  "  lage = log(age);",
  "  l10 = log10(age) * 2^-1;",
  "  e = exp(-age / 40) + sqrt(age) - abs(q1 - 3) ** 2;",
  "  pw = -age^0.5 + (q1 + 1)^2^0.5;",
  "  rc = recode(q2, 1 2 = 0, 3 = 1, else = NA);",
  "  rk = recode(q3, 5 = 50);",
  "  ie = ifelse(age >= 40 & !(q1 == 1) | q2 > 4, wellbeing / age, -1);",
  "  ob = observed(q1) + 10 * observed(wellbeing);",
  "  ch = score * lage - 1.5e1 / (age + 0.5);")
r <- d
r$q4 <- 6 - r$q4
items <- r[, c("q1", "q2", "q3", "q4")]
nobs <- rowSums(!is.na(items))
r$score <- ifelse(nobs >= 3, rowSums(items, na.rm = TRUE) / nobs, NA)
r$m1 <- ifelse(nobs >= 1, rowSums(items, na.rm = TRUE) / nobs, NA)
n3 <- rowSums(!is.na(r[, c("q1", "q2", "q3")]))
r$s2 <- ifelse(n3 >= 2, rowSums(r[, c("q1", "q2", "q3")], na.rm = TRUE), NA)
r$sall <- rowSums(items)
r$lage <- log(r$age)
r$l10 <- log10(r$age) * 2^-1
r$e <- exp(-r$age / 40) + sqrt(r$age) - abs(r$q1 - 3)^2
r$pw <- -r$age^0.5 + (r$q1 + 1)^(2^0.5)
r$rc <- ifelse(r$q2 %in% c(1, 2), 0, ifelse(r$q2 == 3, 1, NA))
r$rc[is.na(r$q2)] <- NA
r$rk <- ifelse(r$q3 == 5, 50, r$q3)
cond <- (r$age >= 40 & !(r$q1 == 1)) | r$q2 > 4
r$ie <- ifelse(cond, r$wellbeing / r$age, -1)
r$ob <- as.numeric(!is.na(r$q1)) + 10 * as.numeric(!is.na(r$wellbeing))
r$ch <- r$score * r$lage - 1.5e1 / (r$age + 0.5)
computed <- c("q4", "score", "m1", "s2", "sall", "lage", "l10", "e", "pw", "rc", "rk", "ie", "ob", "ch")

filters <- list(
  list(engine = "age >= 18;", r = function(x) subset(x, age >= 18)),
  list(engine = "age >= 18 & q1 > 2;", r = function(x) subset(x, age >= 18 & q1 > 2)),
  list(engine = "q2 >= 3 | q3 == 1;\n  score > 2.5;", r = function(x) subset(x, (q2 >= 3 | q3 == 1) & score > 2.5)),
  list(engine = "observed(wellbeing) & ie != -1;", r = function(x) subset(x, !is.na(wellbeing) & ie != -1)))

filterTable <- character()
columnTable <- character()
for (k in seq_along(filters)) {
  f <- filters[[k]]
  syntax <- c("DATA: survey.dat;", "MISSING: -99;", statements, paste("FILTER:", f$engine),
              "MODEL: wellbeing ~ score lage;", "BURN: 50; ITERATIONS: 50; SEED: 5;", "NIMPS: 1;",
              "SAVE: long = imps.csv; header; csv;")
  run(syntax, sprintf("compute%d.imp", k))
  saved <- read.csv(file.path(work, "imps.csv"), na.strings = "NA")
  saved <- saved[saved$imp == 0, ]
  expected <- f$r(r)
  same <- identical(as.integer(saved$case), as.integer(expected$case))
  filterTable <- c(filterTable, sprintf("  %-44s %6d %6d  %s", gsub("\n *", " ", f$engine), nrow(saved),
                                        nrow(expected), if (same) "PASS" else "FAIL"))
  ok <- ok && same
  if (k == 1 && same) {
    for (col in computed) {
      a <- saved[[col]]
      b <- expected[[col]]
      naSame <- identical(is.na(a), is.na(b))
      diff <- if (any(!is.na(a))) max(abs(a - b)[!is.na(a)] / pmax(1, abs(b[!is.na(a)]))) else 0
      pass <- naSame && diff <= 1e-12
      ok <- ok && pass
      columnTable <- c(columnTable, sprintf("  %-8s %8d %8d %12.2e  %s", col, length(a), sum(is.na(a)), diff,
                                            if (pass) "PASS" else "FAIL"))
    }
  }
}
cat("COMPUTE and TRANSFORM against R (imputation 0 of the saved data):\n\n")
cat(sprintf("  %-8s %8s %8s %12s  %s\n", "column", "rows", "missing", "largest diff", "result"))
cat(paste(columnTable, collapse = "\n"), "\n\n")
cat("FILTER row sets against subset():\n\n")
cat(sprintf("  %-44s %6s %6s\n", "FILTER", "zarvo", "R"))
cat(paste(filterTable, collapse = "\n"), "\n\n")

# --- 3: BYGROUP against lm per group, on Ex4.12 ---------------------------------------
invisible(file.copy(file.path(examples, "Ex4.12 - Regression fitted by group", "tracks.dat"), work, overwrite = TRUE))
t <- read.table(file.path(work, "tracks.dat"), header = TRUE, na.strings = "-99")
run(c("DATA: tracks.dat;", "MISSING: -99;", "BYGROUP: track;", "MODEL: achieve ~ motivate anxiety;",
      "SEED: 92011;", "BURN: 1000;", "ITERATIONS: 20000;"), "bygroup.imp", trace = TRUE)
labels <- read.table(file.path(work, "trace", "labels.dat"), header = TRUE, stringsAsFactors = FALSE)
names(labels) <- c("outcome", "kind", "detail", "parameter")
est <- read.csv(file.path(work, "trace", "estimates.csv"))
cat("BYGROUP against lm in each group (posterior median vs estimate, in posterior SDs; SD vs scaled SE):\n\n")
cat(sprintf("  %-12s %-10s %10s %10s %8s %10s %10s %7s  %s\n", "group", "term", "zarvo", "lm", "diff/SD",
            "zarvo SD", "lm SD", "ratio", "result"))
for (g in sort(unique(t$track))) {
  fit <- lm(achieve ~ motivate + anxiety, data = subset(t, track == g))
  co <- coef(summary(fit))
  n <- nobs(fit)
  p <- nrow(co)
  scale <- sqrt((n - p) / (n - p - 2))
  for (term in rownames(co)) {
    detail <- if (term == "(Intercept)") "Intercept" else term
    row <- labels$parameter[labels$outcome == sprintf("[track = %d] achieve", g) & labels$kind == "Beta" &
                              labels$detail == detail]
    e <- est[est$parameter == row, ]
    z <- (e$median - co[term, 1]) / e$sd
    ratio <- e$sd / (co[term, 2] * scale)
    pass <- abs(z) < 0.1 && abs(ratio - 1) < 0.05
    ok <- ok && pass
    cat(sprintf("  %-12s %-10s %10.4f %10.4f %8.3f %10.4f %10.4f %7.3f  %s\n", sprintf("track = %d", g), detail,
                e$median, co[term, 1], z, e$sd, co[term, 2] * scale, ratio, if (pass) "PASS" else "FAIL"))
  }
}
cat("\nOVERALL:", if (ok) "PASS" else "FAIL", "\n")
quit(status = if (ok) 0 else 1)
