# Shared by the multilevel reference scripts (check_ml_*.R): finding and
# running the engine, reading its draws, running JAGS (cached), and the
# comparison table with the tolerances and PASS/FAIL. Run by hand, never in
# the tests: R, rjags, lme4 and coda are for checking only.
#
# Each script takes [ZARVO] [WORKDIR] [--quick] [--refresh]:
#   ZARVO    the engine ("" or left out: the build tree's, build-release/tree/zarvo,
#            else build-asan/tree/zarvo)
#   WORKDIR  data, syntax, output and cached JAGS draws (default: a folder
#            named after the script under $TMPDIR or /tmp, kept between runs)
#   --quick  short JAGS runs, to see that the reference side works
#   --refresh  run JAGS again instead of reading its cached draws
suppressPackageStartupMessages({ library(coda) })

bench_here <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE))))

bench_setup <- function(name) {
    args <- commandArgs(trailingOnly = TRUE)
    flags <- args[startsWith(args, "--")]
    args <- args[!startsWith(args, "--")]
    unknown <- setdiff(flags, c("--quick", "--refresh"))
    if (length(unknown)) stop("unknown option ", unknown[1], "; use [ZARVO] [WORKDIR] [--quick] [--refresh]")
    root <- normalizePath(file.path(bench_here, "..", ".."))
    zarvo <- if (length(args) >= 1 && nzchar(args[1])) args[1] else {
        found <- file.path(root, c("build-release", "build-asan"), "tree", "zarvo")
        found <- found[file.exists(found)]
        if (!length(found)) stop("no engine in build-release/tree or build-asan/tree: give its path")
        found[1]
    }
    if (!file.exists(zarvo)) stop("no engine at ", zarvo)
    zarvo <- normalizePath(zarvo)
    work <- if (length(args) >= 2) args[2] else file.path(Sys.getenv("TMPDIR", "/tmp"), paste0("zarvo-", name))
    dir.create(work, showWarnings = FALSE, recursive = TRUE)
    setwd(work)
    cat(sprintf("%s\n  engine: %s\n  work folder: %s%s\n", name, normalizePath(zarvo), normalizePath(work),
                if ("--quick" %in% flags) "\n  --quick: short JAGS runs (too short to judge the tolerances)" else ""))
    list(zarvo = normalizePath(zarvo), work = normalizePath(work), quick = "--quick" %in% flags,
         refresh = "--refresh" %in% flags)
}

# Runs the engine on a syntax file written from `lines`; returns its draws
# after burn-in (a coda mcmc.list, columns "outcome kind detail" as in
# labels.dat) and its CPU seconds (threads summed), or why it did not run:
# status "refused" when the engine says the model is not supported yet.
run_zarvo <- function(setup, name, lines, burn) {
    imp <- paste0(name, ".imp")
    writeLines(lines, imp)
    trace <- paste0(name, "-trace")
    unlink(trace, recursive = TRUE)
    before <- proc.time()
    status <- system2(setup$zarvo, c(imp, "--output", paste0(name, ".out"), "--traceplot", trace),
                      stdout = FALSE, stderr = paste0(name, ".err"))
    spent <- proc.time() - before
    err <- paste(readLines(paste0(name, ".err"), warn = FALSE), collapse = "\n")
    if (status != 0) {
        refused <- grepl("not supported|supported yet|not yet", err, ignore.case = TRUE)
        return(list(status = if (refused) "refused" else "failed", message = err))
    }
    labels <- read.table(file.path(trace, "labels.dat"), header = TRUE, quote = "\"", colClasses = "character")
    names <- paste(labels[[1]], labels[[2]], labels[[3]])
    chains <- lapply(sort(list.files(trace, "^burn[0-9]+\\.csv$", full.names = TRUE)), function(f) {
        d <- read.csv(f, header = FALSE)
        d <- d[d[[1]] > burn, -1, drop = FALSE]
        names(d) <- names
        mcmc(as.matrix(d))
    })
    list(status = "ok", draws = mcmc.list(chains), names = names,
         cpu = spent[["user.child"]] + spent[["sys.child"]], wall = spent[["elapsed"]])
}

# What to print when the engine did not fit the model.
say_not_run <- function(z) {
    if (z$status == "refused")
        cat("\n  OUR ENGINE REFUSES THIS MODEL (it does not fit it yet):\n    ",
            gsub("\n", "\n    ", z$message), "\n  The reference side below ran; rerun this script once the engine fits the model.\n",
            sep = "")
    else
        cat("\n  OUR ENGINE FAILED:\n    ", gsub("\n", "\n    ", z$message), "\n", sep = "")
}

# JAGS with two chains of fixed seeds and the glm module; the draws and CPU
# seconds are cached in the work folder under a hash of the model, data,
# monitors and lengths, so a second run of the script reads them.
run_jags <- function(setup, name, model, data, monitors, burn, iterations, inits = NULL, chains = 2) {
    suppressPackageStartupMessages(library(rjags))
    key <- tempfile()
    saveRDS(list(model, data, monitors, burn, iterations, inits, chains), key)
    cached <- sprintf("%s-jags-%s.rds", name, substr(unname(tools::md5sum(key)), 1, 12))
    unlink(key)
    if (file.exists(cached) && !setup$refresh) {
        r <- readRDS(cached)
        r$cached <- TRUE
        return(r)
    }
    load.module("glm", quiet = TRUE)
    start <- lapply(seq_len(chains), function(k)
        c(if (!is.null(inits)) inits(k), list(.RNG.name = "base::Mersenne-Twister", .RNG.seed = 100 + k)))
    before <- proc.time()
    jm <- jags.model(textConnection(model), data, inits = start, n.chains = chains, quiet = TRUE)
    update(jm, burn, progress.bar = "none")
    samples <- coda.samples(jm, monitors, iterations, progress.bar = "none")
    spent <- proc.time() - before
    r <- list(samples = samples, cpu = spent[["user.self"]] + spent[["sys.self"]], burn = burn,
              iterations = iterations, chains = chains)
    saveRDS(r, cached)
    r$cached <- FALSE
    r
}

ess_of <- function(x) unname(effectiveSize(x))

# A column of our draws by its label; `names` are alternatives tried in
# order, each "label" or "-label" (the negated draws: a threshold reported
# as an intercept).
zarvo_column <- function(z, names) {
    for (n in names) {
        sign <- if (startsWith(n, "-")) -1 else 1
        n <- sub("^-", "", n)
        if (n %in% z$names) return(mcmc.list(lapply(z$draws, function(ch) mcmc(sign * as.numeric(ch[, n])))))
    }
    NULL
}

# The table against JAGS: per parameter our posterior mean, SD and ESS, the
# same from JAGS, the gap of the means in the reference's posterior SDs and
# the ratio of the SDs; PASS when |gap| <= tol_mean and the SD ratio is
# within 1 +- tol_sd. `pairs`: list of list(label, c(our names...), jags
# column). Returns TRUE when every row passes (NA when ours did not run).
compare_jags <- function(title, z, j, pairs, tol_mean = 0.1, tol_sd = 0.10) {
    cat(sprintf("\n%s\n  tolerances: |mean gap| <= %.2f posterior SD (JAGS's), SD within %.0f%%\n", title, tol_mean,
                100 * tol_sd))
    cat(sprintf("  JAGS: %d chains x %d iterations after %d burn-in, %.1f CPU s%s\n", j$chains, j$iterations, j$burn,
                j$cpu, if (isTRUE(j$cached)) " (draws from the cache)" else ""))
    if (z$status == "ok")
        cat(sprintf("  ours: %d chains x %d iterations after burn-in, %.1f CPU s\n", length(z$draws),
                    nrow(z$draws[[1]]), z$cpu))
    cat(sprintf("  %-30s %9s %8s %6s %9s %8s %6s %7s %7s  %s\n", "parameter", "ours", "SD", "ESS", "JAGS", "SD", "ESS",
                "gap/SD", "SD rat", "check"))
    jm <- as.matrix(j$samples)
    ok <- TRUE
    low_ess <- FALSE
    for (p in pairs) {
        jc <- j$samples[, p[[3]]]
        jmean <- mean(jm[, p[[3]]]); jsd <- sd(jm[, p[[3]]]); jess <- ess_of(jc)
        low_ess <- low_ess || jess < 1000
        if (z$status != "ok") {
            cat(sprintf("  %-30s %9s %8s %6s %9.4f %8.4f %6.0f %7s %7s  %s\n", p[[1]], "-", "-", "-", jmean, jsd, jess, "-",
                        "-", "WAITING"))
            next
        }
        zc <- zarvo_column(z, p[[2]])
        if (is.null(zc)) {
            cat(sprintf("  %-30s %9s %8s %6s %9.4f %8.4f %6.0f %7s %7s  %s\n", p[[1]], "absent", "", "", jmean, jsd, jess,
                        "", "", "FAIL (no label)"))
            ok <- FALSE
            next
        }
        zv <- unlist(lapply(zc, as.numeric))
        zmean <- mean(zv); zsd <- sd(zv); zess <- ess_of(zc)
        low_ess <- low_ess || zess < 1000
        gap <- (zmean - jmean) / jsd
        ratio <- zsd / jsd
        pass <- abs(gap) <= tol_mean && abs(ratio - 1) <= tol_sd
        ok <- ok && pass
        cat(sprintf("  %-30s %9.4f %8.4f %6.0f %9.4f %8.4f %6.0f %7.3f %7.3f  %s\n", p[[1]], zmean, zsd, zess, jmean, jsd,
                    jess, gap, ratio, if (pass) "PASS" else "FAIL"))
    }
    if (z$status == "ok" && !ok) {
        missing <- setdiff(z$names, unlist(lapply(pairs, `[[`, 2)))
        if (length(missing)) cat("  our labels not compared:", paste(missing, collapse = "; "), "\n")
    }
    if (low_ess)
        cat("  note: an ESS below 1000 leaves Monte Carlo error of about 0.03 SD or more in the gap; run longer to judge.\n")
    if (z$status == "ok") ok else NA
}

# The speed table of the speed scripts (check_*_speed.R): JAGS's and our smallest
# ESS over the compared parameters per CPU second of the whole run, and their ratio
# against `target`. `rows_iterations`, when given (rows x iterations of every
# chain), adds our CPU time per row and iteration (reading, start and output
# included): the per-row cost the target depends on. Returns TRUE / FALSE, NA when
# ours did not run.
speed_table <- function(z, j, pairs, target, rows_iterations = NULL) {
    cat("\nSmallest ESS per CPU second\n")
    jess <- sapply(pairs, function(p) ess_of(j$samples[, p[[3]]]))
    jrate <- min(jess) / j$cpu
    cat(sprintf("  JAGS: %.1f CPU s, smallest ESS %.0f (%s): %.3f per CPU s%s\n", j$cpu, min(jess),
                pairs[[which.min(jess)]][[1]], jrate, if (isTRUE(j$cached)) " (draws and time from the cache)" else ""))
    if (z$status != "ok") {
        cat(sprintf("  ours: WAITING (the engine does not fit the model yet; it must reach %.1f per CPU s)\n",
                    target * jrate))
        return(NA)
    }
    zcols <- lapply(pairs, function(p) zarvo_column(z, p[[2]]))
    if (any(sapply(zcols, is.null))) {
        cat("  ours: a label is absent:", paste(sapply(pairs, `[[`, 1)[sapply(zcols, is.null)], collapse = "; "), "\n")
        return(FALSE)
    }
    zess <- sapply(zcols, ess_of)
    zrate <- min(zess) / z$cpu
    cat(sprintf("  ours: %.1f CPU s (%.1f s wall), smallest ESS %.0f (%s): %.1f per CPU s\n", z$cpu, z$wall, min(zess),
                pairs[[which.min(zess)]][[1]], zrate))
    if (!is.null(rows_iterations))
        cat(sprintf("  ours: %.1f ns per row and iteration\n", 1e9 * z$cpu / rows_iterations))
    verdict <- zrate / jrate >= target
    cat(sprintf("  ratio ours / JAGS: %.0f (target at least %d)  %s\n", zrate / jrate, target,
                if (verdict) "PASS" else "FAIL"))
    verdict
}

# The last line of every script: PASS, FAIL or WAITING (exit code 0, 1, 2).
finish <- function(results) {
    results <- unlist(results)
    verdict <- if (any(is.na(results))) "WAITING FOR THE ENGINE" else if (all(results)) "PASS" else "FAIL"
    cat(sprintf("\nOVERALL: %s\n", verdict))
    quit(save = "no", status = if (verdict == "PASS") 0 else if (verdict == "FAIL") 1 else 2)
}

# The Huang & Wand (2013) prior of the engine's level-2 covariance matrices
# (nu = 2: each SD half-t with 2 df and scale A, correlations uniform) in
# JAGS, for p random effects: `Omega` the precision, `Sigma` the covariance.
# With p = 1, `tau` is the variance.
huang_wand_jags <- function(p, prefix = "") {
    if (p == 1)
        return(sprintf("  %sia ~ dgamma(0.5, 1 / (%sA * %sA))\n  %sprec ~ dgamma(1, 2 * %sia)\n  %stau <- 1 / %sprec\n",
                       prefix, prefix, prefix, prefix, prefix, prefix, prefix))
    paste0(sprintf("  for (k in 1:%d) { %sia[k] ~ dgamma(0.5, 1 / (%sA[k] * %sA[k])) }\n", p, prefix, prefix, prefix),
           sprintf("  for (k in 1:%d) { for (l in 1:%d) { %sR[k, l] <- ifelse(k == l, 4 * %sia[k], 0) } }\n", p, p, prefix, prefix),
           sprintf("  %sOmega ~ dwish(%sR, %d)\n  %sSigma <- inverse(%sOmega)\n", prefix, prefix, p + 1, prefix, prefix))
}
