/*
 * Holds the engine's version and its change log as compile-time strings; being inline, each has a
 * single definition however many source files include them.
 */
#pragma once

namespace zarvo {

// The top entry of the change log below carries the same number, so a new release has to change
// both.
inline constexpr const char* kVersion = "1.0.0";

// Release notes printed by "--changelog", newest first.
inline constexpr const char* kChangeLog =
    "Zarvo engine change log\n"
    "-----------------------\n"
    "\n"
    "1.0.0\n"
    "- Linear regression of continuous outcomes on continuous predictors and their products,\n"
    "  by Gibbs sampling from the regression's sufficient statistics.\n"
    "- Missing values on outcomes and predictors by data augmentation; incomplete predictors\n"
    "  get their own regression models; Metropolis-Hastings steps, tuned during burn-in, for\n"
    "  predictors in product terms.\n"
    "- Several chains in parallel threads, reproducible from SEED whatever the number of threads.\n"
    "- Burn-in potential scale reduction, posterior summaries with PSR and effective sample size.\n"
    "- Multiple imputations saved stacked or one file per data set.\n"
    "- Trace-plot files (labels.dat and one burn file per chain) with --traceplot.\n";

} // namespace zarvo
