/*
 * Runs several MCMC chains through burn-in and sampling and collects their draws, imputations,
 * convergence checks and acceptance rates in one result. driveChains fixes the size of the draw
 * stores and imputation slots first, makes the chains, then moves them all forward in segments.
 * Within a segment the threads call runChain, which writes to its own chain's draws and slots.
 * Threads are joined at the end of each segment, so the PSR checks, the block callback and the
 * choice of error run on the calling thread with all chains at the same iteration. A chain that
 * fails ends the run after its segment.
 */
#include "chains/chain_driver.h"

#include "chains/progress_meter.h"

#include "base/text.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace zarvo {

SamplerChain::SamplerChain(const McmcOptions& options, int index)
    : _rng(Rng::chainSeed(options.seed, index))
    , _imputationRng(Rng::imputationSeed(options.seed, index))
{
}

std::string overflowingRow(const Dataset& data, const std::vector<double>& centres,
                           const std::vector<std::vector<double>>& values, const std::vector<int>& variables)
{
    // Observed values first: an imputed value that overflowed is the consequence of an
    // observed one far larger than the rest, which is what the user can mend.
    int variable = -1;
    std::size_t row = 0;
    double largest = 0.0;
    // Pass 0 ranks the cells observed in the data, pass 1 the missing cells, whose values are
    // imputed. The second pass runs only when the first found nothing above 1e50.
    for (int pass = 0; pass < 2 && !(largest > 1e50); ++pass) {
        variable = -1;
        largest = 0.0;
        for (int v : variables) {
            if (v < 0 || static_cast<std::size_t>(v) >= values.size() || static_cast<std::size_t>(v) >= data.names.size())
                continue;
            const std::vector<double>& col = values[static_cast<std::size_t>(v)];
            const std::vector<double>& observed = data.columns[static_cast<std::size_t>(v)];
            for (std::size_t i = 0; i < col.size() && i < observed.size(); ++i) {
                if (std::isnan(observed[i]) != (pass == 1))
                    continue;
                // NaN counts as infinitely large here, since a comparison with NaN itself would be
                // false and the cell would be passed over. The strict comparison below keeps the
                // first of several equal cells.
                const double size = std::isfinite(col[i]) ? std::fabs(col[i]) : HUGE_VAL;
                if (variable < 0 || size > largest) {
                    variable = v;
                    row = i;
                    largest = size;
                }
            }
        }
    }
    if (variable < 0 || !(largest > 1e50))
        return {};
    const auto vi = static_cast<std::size_t>(variable);
    // A variable without a stored centre is shown as it stands.
    const double centre = vi < centres.size() ? centres[vi] : 0.0;
    const double shown = values[vi][row] + centre;
    // Without line numbers the 0-based row is shown from 1, so row index 4 reads "row 5".
    const std::string where = (row < data.lines.size() ? "line " + std::to_string(data.lines[row]) : "row " + std::to_string(row + 1))
                              + (data.fileName.empty() ? std::string() : " of \"" + data.fileName + "\"");
    const std::string number = std::isnan(shown) ? std::string("not a number") : numberText(shown);
    // The cell was missing in the data, so the message speaks of an imputed value and leaves out
    // the advice to mend it.
    if (std::isnan(data.columns[vi][row]))
        return "the imputed value of \"" + data.names[vi] + "\" in " + where + " is " + number
               + ", beyond what double precision can hold";
    return "\"" + data.names[vi] + "\" is " + number + " in " + where
           + ", so large that its squares and products overflow double precision; rescale the variable (or mend the "
             "value, if it is a slip)";
}

namespace {

std::string nonFiniteText(double v)
{
    // NaN has to be tested first: `v > 0` is false for it, and it would be reported as "-inf".
    return std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf";
}

// One chain's iterations (from, to], each written into row `iteration - 1` of
// its draws, with the imputations asked for taken on the way. A value that is not a
// finite number ends the chain: every summary, imputation and file after it would be
// meaningless, and reported as if it were not.
bool runChain(SamplerChain& chain, int index, int from, int to, McmcResult& result, const std::vector<int>& imputeAt,
              const std::vector<Imputation*>& imputations, ProgressMeter* progress,
              const std::vector<ParameterInfo>& parameters, const std::function<void(double*)>& generate,
              std::string& error)
{
    DrawStore& out = result.draws[static_cast<std::size_t>(index)];
    for (int it = from + 1; it <= to; ++it) {
        if (!chain.step(it, it <= result.burn, error))
            return false;
        // Rows are 0-based and iterations 1-based: with 3 parameters, iteration 5 starts at offset
        // 12. Burn-in iterations are stored too, since the PSR checks during burn-in read them.
        double* row = out.data() + static_cast<std::size_t>(it - 1) * result.parameters;
        chain.record(row);
        // The model's own draws only: a generated quantity may be undefined in some draws
        // (the log of a negative value), which its summary shows instead.
        for (std::size_t p = 0; p < parameters.size(); ++p)
            if (!std::isfinite(row[p])) {
                const ParameterInfo& info = parameters[p];
                const std::string source = chain.nonFiniteSource(static_cast<int>(p));
                error = "parameter " + std::to_string(p + 1) + ", \"" + info.outcome + " " + info.label + " " + info.detail
                        + "\", drew a value that is not a finite number (" + nonFiniteText(row[p]) + ") at iteration "
                        + std::to_string(it) + " of chain " + std::to_string(index + 1) + ". "
                        + (source.empty() ? std::string("Look for values far larger than the others in the data, or "
                                                        "rescale the variables.")
                                          : "The data row that drove it: " + source + ".");
                return false;
            }
        // Called after the finite check, for burn-in iterations as well, with the row that already
        // holds the recorded parameters. Chains on different threads may call it at the same time,
        // each with its own row.
        if (generate)
            generate(row);
        // The entries count from the end of burn-in: with a burn-in of 1000, an entry of 50 is
        // taken at iteration 1050.
        for (std::size_t k = 0; k < imputeAt.size(); ++k)
            if (imputeAt[k] == it - result.burn) {
                chain.takeImputation(*imputations[k]);
                for (double v : imputations[k]->values)
                    if (!std::isfinite(v)) {
                        const std::string source = chain.nonFiniteSource(-1);
                        error = "an imputed value drawn at iteration " + std::to_string(it) + " of chain "
                                + std::to_string(index + 1) + " is not a finite number (" + nonFiniteText(v) + "). "
                                + (source.empty() ? std::string("Look for values far larger than the others in the "
                                                                "data, or rescale the variables.")
                                                  : "The data row that drove it: " + source + ".");
                        return false;
                    }
            }
        // Reports every 16th iteration, and the last of the segment so that the count does not lag
        // behind at its end.
        if (progress && ((it & 15) == 0 || it == to))
            progress->made(index, it);
    }
    return true;
}

} // namespace

bool driveChains(const std::vector<ParameterInfo>& parameters, const McmcOptions& options, const ChainMaker& makeChain,
                 McmcResult& result, const PsrCallback& onPsr, std::string& error)
{
    result = McmcResult();
    result.burn = options.burn;
    result.chains = options.chains;
    // A row's width covers the model's parameters and, after them, the generated quantities.
    result.parameters = parameters.size() + (options.generate ? options.generated : 0);

    // Checked before the counts are used as sizes and divisors below.
    error = countsProblem(options);
    if (!error.empty())
        return false;
    // Imputation j comes from chain j mod C, at that chain's
    // (j div C + 1)-th evenly spaced iteration after burn-in.
    const auto spacing = static_cast<int>(imputationSpacing(options));
    result.iterations = static_cast<int>(iterationsToRun(options));
    result.imputations.resize(static_cast<std::size_t>(std::max(0, options.nimps)));
    std::vector<std::vector<int>> imputeAt(static_cast<std::size_t>(options.chains));
    std::vector<std::vector<Imputation*>> imputationSlots(static_cast<std::size_t>(options.chains));
    for (int j = 0; j < options.nimps; ++j) {
        // With 2 chains and a spacing of 100, imputation j = 4 comes from chain 0 at iteration (4
        // / 2 + 1) * 100 = 300 after burn-in.
        Imputation& imp = result.imputations[static_cast<std::size_t>(j)];
        imp.chain = j % options.chains;
        imp.iteration = (j / options.chains + 1) * spacing;
        imputeAt[static_cast<std::size_t>(imp.chain)].push_back(imp.iteration);
        // These are pointers into `result.imputations`, so that vector must not be resized from
        // here on.
        imputationSlots[static_cast<std::size_t>(imp.chain)].push_back(&imp);
    }

    const int total = result.burn + result.iterations;
    result.draws.resize(static_cast<std::size_t>(options.chains)); // each allocated once, never copied
    // The product is formed in size_t, as iterations times parameters can exceed the range of int.
    for (DrawStore& d : result.draws)
        d.resize(static_cast<std::size_t>(total) * result.parameters);

    std::vector<std::unique_ptr<SamplerChain>> chains;
    for (int c = 0; c < options.chains; ++c)
        chains.push_back(makeChain(c));
    ProgressMeter progress(options.onProgress, options.chains, std::int64_t{total} * options.chains);
    ProgressMeter* meter = options.onProgress ? &progress : nullptr;

    // hardware_concurrency may return 0 when the count is unknown; the lower bound of 1 below
    // covers that.
    int threads = options.threads > 0 ? options.threads : static_cast<int>(std::thread::hardware_concurrency());
    threads = std::max(1, std::min(threads, options.chains));

    // Runs every chain from `from` to `to`; chains are spread over the
    // threads, but each chain only ever uses its own stream.
    auto segment = [&](int from, int to) {
        std::vector<std::string> errors(static_cast<std::size_t>(options.chains));
        // A char per chain rather than vector<bool>, whose elements share bytes: threads setting
        // neighbouring flags would then race.
        std::vector<char> ok(static_cast<std::size_t>(options.chains), 1);
        auto work = [&](int first) {
            // Chains are dealt out in strides: with 5 chains on 3 threads, thread 0 runs chains 0
            // and 3, thread 1 chains 1 and 4, thread 2 chain 2.
            for (int c = first; c < options.chains; c += threads) {
                const auto k = static_cast<std::size_t>(c);
                ok[k] = runChain(*chains[k], c, from, to, result, imputeAt[k], imputationSlots[k], meter, parameters,
                                 options.generate, errors[k])
                            ? 1
                            : 0;
            }
        };
        if (threads == 1) {
            work(0);
        } else {
            std::vector<std::thread> pool;
            for (int t = 0; t < threads; ++t)
                pool.emplace_back(work, t);
            for (std::thread& t : pool)
                t.join();
        }
        // The failed chain with the lowest index gives the message, so the text does not depend on
        // which thread stopped first. The other chains still ran to the end of the segment.
        for (int c = 0; c < options.chains; ++c)
            if (!ok[static_cast<std::size_t>(c)]) {
                error = errors[static_cast<std::size_t>(c)];
                return false;
            }
        return true;
    };

    // With someone following the run, in blocks sized to take about half a second each.
    int block = 100;
    auto advance = [&](int from, int to) {
        // Without a block callback the whole span is one segment, which starts the threads just
        // once.
        if (!options.onBlock)
            return segment(from, to);
        while (from < to) {
            const int next = std::min(to, from + block);
            const auto began = std::chrono::steady_clock::now();
            if (!segment(from, next))
                return false;
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            // From the rate of this block, which may have been cut short by `to`.
            const double rate = double(next - from) / std::max(seconds, 1e-6);
            // 100 iterations in 0.2 seconds make a rate of 500 a second, so the next block has
            // 250. The size carries over from one call of `advance` to the next.
            block = static_cast<int>(std::clamp(rate * 0.5, 10.0, 1e6));
            from = next;
            options.onBlock(from);
        }
        return true;
    };

    // Burn-in in twenty steps, with the PSR after each.
    const int step = std::max(1, (result.burn + 19) / 20);
    int done = 0;
    while (done < result.burn) {
        const int next = std::min(result.burn, done + step);
        if (!advance(done, next))
            return false;
        done = next;
        // The check compares chains with each other, so it needs at least two. It reads the draws
        // up to `done`, which no thread is writing at this point.
        if (options.burnPsr && options.chains > 1) {
            const PsrCheck check = burnInPsr(result, done);
            result.burnPsr.push_back(check);
            if (onPsr)
                onPsr(check);
        }
    }
    if (!advance(result.burn, total))
        return false;
    if (meter)
        progress.complete();

    // Handed over in chain order, so that entry c belongs to chain c.
    if (options.randomEffects)
        for (const auto& chain : chains)
            result.randomEffects.push_back(chain->takeRandomEffects());
    for (const auto& chain : chains)
        result.predictive.push_back(chain->predictiveCheck());
    // The first chain sets the number of reports; each chain must list the same steps in the same
    // order, because the entries are matched by position.
    const std::size_t reports = chains.front()->acceptance().size();
    for (std::size_t m = 0; m < reports; ++m) {
        AcceptanceReport report;
        for (const auto& chain : chains) {
            const AcceptanceInfo info = chain->acceptance()[m];
            report.variable = info.variable;
            report.what = info.what;
            report.target = info.target;
            report.rateByChain.push_back(info.rate);
        }
        result.acceptance.push_back(report);
    }
    return true;
}

} // namespace zarvo
