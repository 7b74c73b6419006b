// Speed of the sampler: iterations and effective samples per second.
//
//   zarvo_bench a|b|c      one scenario (run each in its own process so that
//                          its memory peak can be read, see run_bench.sh)
//   zarvo_bench scaling    cost per iteration against the sample size
//   zarvo_bench files DIR  writes the scenarios (these and more, see below)
//                          as syntax and data files
//
// (a) y on three predictors, n = 10,000, complete data, 2 chains,
//     10,000 iterations after 1,000 burn-in;
// (b) the same with 20% of y and 10% of x1 missing;
// (c) (a) with n = 100,000.

#include "reading/data.h"
#include "model/model.h"
#include "base/rng.h"
#include "chains/sampler.h"
#include "base/stats.h"
#include "reading/syntax.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

using namespace zarvo;

namespace {

Dataset simulate(std::size_t n, double missingY, double missingX1, std::uint64_t seed)
{
    Rng rng(seed);
    Dataset d;
    d.names = {"y", "x1", "x2", "x3"};
    d.columns.assign(4, std::vector<double>(n));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t i = 0; i < n; ++i) {
        const double x1 = rng.normal(), x2 = rng.normal(), x3 = 0.3 * x1 + rng.normal();
        const double y = 1.0 + 0.5 * x1 - 0.3 * x2 + 0.2 * x3 + rng.normal();
        d.columns[0][i] = rng.uniform() < missingY ? nan : y;
        d.columns[1][i] = rng.uniform() < missingX1 ? nan : x1;
        d.columns[2][i] = x2;
        d.columns[3][i] = x3;
    }
    return d;
}

struct Figures
{
    double seconds = 0, cpuSeconds = 0, itPerSecond = 0, minEssPerSecond = 0, medianEssPerSecond = 0;
};

// CPU time of the whole process (all threads): on a shared machine the
// wall clock also counts other people's work.
double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

Figures run(std::size_t n, double missingY, double missingX1, int burn, int iterations)
{
    const Dataset data = simulate(n, missingY, missingX1, 2024);
    SyntaxSpec syntaxSpec;
    std::string error;
    parseSyntax("DATA: d; MODEL: y ~ x1 x2 x3;", "bench.imp", syntaxSpec, error);
    Model model;
    if (!buildModel(syntaxSpec, data, model, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    McmcOptions options;
    options.seed = 1;
    options.burn = burn;
    options.iterations = iterations;
    options.chains = 2;
    options.threads = 2;
    McmcResult result;
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds();
    if (!runMcmc(model, options, result, {}, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::exit(1);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpuSeconds() - cpuStart;
    std::vector<double> ess;
    for (std::size_t p = 0; p < result.parameters; ++p) {
        std::vector<Series> chains;
        for (int c = 0; c < result.chains; ++c)
            chains.push_back(result.sampled(c, p));
        ess.push_back(effectiveSampleSize(chains));
    }
    std::sort(ess.begin(), ess.end());
    Figures f;
    f.seconds = seconds;
    f.cpuSeconds = cpu;
    f.itPerSecond = 2.0 * (burn + iterations) / seconds;
    f.minEssPerSecond = ess.front() / seconds;
    f.medianEssPerSecond = ess[ess.size() / 2] / seconds;
    return f;
}

long peakKilobytes()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string what = argc > 1 ? argv[1] : "a";
    if (what == "scaling") {
        // Marginal cost of an iteration: the difference between a long and a
        // short run, so the one-off work (reading the sufficient statistics
        // of the complete rows, copying the data per chain) drops out.
        std::printf("%-10s %10s %24s %24s\n", "n", "missing", "CPU us per iteration", "set-up CPU ms");
        for (std::size_t n : {1000u, 10000u, 100000u, 1000000u})
            for (bool missing : {false, true}) {
                const int shortRun = 500, longRun = missing ? 2500 : 20500;
                const Figures a = run(n, missing ? 0.2 : 0.0, missing ? 0.1 : 0.0, 100, shortRun - 100);
                const Figures b = run(n, missing ? 0.2 : 0.0, missing ? 0.1 : 0.0, 100, longRun - 100);
                const double perIteration = (b.cpuSeconds - a.cpuSeconds) / (2.0 * (longRun - shortRun));
                std::printf("%-10zu %10s %24.2f %24.1f\n", n, missing ? "20%/10%" : "none", 1e6 * perIteration,
                            1e3 * (a.cpuSeconds - perIteration * 2.0 * shortRun));
            }
        return 0;
    }
    if (what == "files" && argc > 2) {
        // Syntax and data files of the scenarios, to time the whole program
        // (reading, sampling, summaries, output and trace-plot files):
        //   a-c  as above;
        //   d    n = 2,000, p = 4, complete, one chain, 201,000 iterations
        //        (the case to compare with MCMCpack's MCMCregress);
        //   e    a product term with a missing predictor: y ~ x1 x2 x1*x2,
        //        n = 2,000, 20% of x1 missing (compare with JAGS);
        //   f    about 7e7 stored values: 9 parameters, one chain.
        const std::string dir = argv[2];
        const struct
        {
            const char *name, *model;
            std::size_t n;
            double my, mx;
            int chains, burn, iterations;
        } scenarios[] = {{"a", "y ~ x1 x2 x3", 10000, 0, 0, 2, 1000, 10000},
                         {"b", "y ~ x1 x2 x3", 10000, 0.2, 0.1, 2, 1000, 10000},
                         {"c", "y ~ x1 x2 x3", 100000, 0, 0, 2, 1000, 10000},
                         {"d", "y ~ x1 x2 x3", 2000, 0, 0, 1, 1000, 200000},
                         {"e", "y ~ x1 x2 x1*x2", 2000, 0, 0.2, 2, 1000, 10000},
                         {"f", "y ~ x1 x2 x3", 1000, 0, 0, 1, 1000, 7776778}};
        for (const auto& sc : scenarios) {
            const Dataset d = simulate(sc.n, sc.my, sc.mx, 2024);
            FILE* data = std::fopen((dir + "/" + sc.name + ".dat").c_str(), "w");
            FILE* syntax = std::fopen((dir + "/" + sc.name + ".imp").c_str(), "w");
            if (!data || !syntax)
                return 1;
            std::fprintf(data, "y x1 x2 x3\n");
            for (std::size_t i = 0; i < sc.n; ++i)
                for (int v = 0; v < 4; ++v) {
                    const double x = d.columns[static_cast<std::size_t>(v)][i];
                    if (std::isnan(x))
                        std::fprintf(data, "NA%c", v == 3 ? '\n' : ' ');
                    else
                        std::fprintf(data, "%.6f%c", x, v == 3 ? '\n' : ' ');
                }
            std::fprintf(syntax, "DATA: %s.dat;\nMODEL: %s;\nSEED: 1;\nBURN: %d;\nITERATIONS: %d;\nCHAINS: %d;\n",
                         sc.name, sc.model, sc.burn, sc.iterations, sc.chains);
            std::fclose(data);
            std::fclose(syntax);
        }
        return 0;
    }
    std::size_t n = 10000;
    double my = 0, mx = 0;
    if (what == "b") {
        my = 0.2;
        mx = 0.1;
    } else if (what == "c") {
        n = 100000;
    } else if (what != "a") {
        std::fprintf(stderr, "usage: zarvo_bench a|b|c|scaling|files DIR\n");
        return 1;
    }
    const Figures f = run(n, my, mx, 1000, 10000);
    std::printf("scenario %s: n=%zu, wall %.3f s (CPU %.3f s), %.0f it/s over both chains, ESS/s min %.0f median %.0f, "
                "peak RSS %ld kB\n",
                what.c_str(), n, f.seconds, f.cpuSeconds, f.itPerSecond, f.minEssPerSecond, f.medianEssPerSecond,
                peakKilobytes());
    return 0;
}
