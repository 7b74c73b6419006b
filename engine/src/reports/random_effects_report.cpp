/*
 * Turns the stored random-effect draws into a comma-separated file of posterior summaries per
 * cluster, into columns of plausible values for the saved imputations, and into a report section
 * that describes both. All of these walk randomEffectColumns(model) in the order it gives, which
 * is why the value columns and their names match by position. In a chain's draws and in an
 * imputation alike, an effect's value for cluster j sits at the effect's offset plus j.
 */
#include "reports/random_effects_report.h"

#include "base/stats.h"
#include "base/text.h"
#include "model/random_effects.h"

#include <cmath>
#include <limits>

namespace zarvo {

namespace {

// The value of a cluster's identifier, as the data file holds it.
double clusterId(const Model& model, int level, std::size_t cluster)
{
    const auto id = static_cast<std::size_t>(model.idColumns[level == 2 ? 0 : 1]);
    // One row is enough, since the identifier is constant within its cluster. Adding the centre
    // undoes any centring of that column, so the file shows the identifier's own value.
    return model.data.columns[id][static_cast<std::size_t>(model.rowOf(level, cluster))] + model.centres[id];
}

std::string identifierName(const Model& model, int level)
{
    return model.data.names[static_cast<std::size_t>(model.idColumns[level == 2 ? 0 : 1])];
}

} // namespace

std::string randomEffectsFileText(const Model& model, const McmcResult& result)
{
    std::string text = "outcome,effect,level,identifier,cluster,mean,sd,median,q2.5,q97.5\n";
    const std::size_t k = result.randomEffectCount;
    std::vector<Series> chains(result.randomEffects.size());
    for (const RandomEffectColumn& c : randomEffectColumns(model)) {
        const std::string prefix = c.outcome + "," + c.effectName + "," + std::to_string(c.level) + ","
                                   + identifierName(model, c.level) + ",";
        for (std::size_t j = 0; j < c.clusters; ++j) {
            double sum = 0.0, n = 0.0;
            for (std::size_t ch = 0; ch < chains.size(); ++ch) {
                const DrawStore& d = result.randomEffects[ch];
                // A view into the chain's draws, not a copy: a draw holds k values, so one effect
                // recurs every k elements. With k = 6, offset 4 and j = 1 the view reads elements
                // 5, 11, 17. The count is set to 0 when k is 0, which avoids dividing by zero.
                chains[ch].data = d.data() + c.offset + j;
                chains[ch].count = k ? d.size() / k : 0;
                chains[ch].stride = k;
                for (std::size_t i = 0; i < chains[ch].count; ++i)
                    sum += chains[ch][i];
                n += static_cast<double>(chains[ch].count);
            }
            const double m = sum / n;
            double squares = 0.0;
            for (const Series& s : chains)
                for (std::size_t i = 0; i < s.count; ++i)
                    squares += (s[i] - m) * (s[i] - m);
            const double sd = n > 1.0 ? std::sqrt(squares / (n - 1.0)) : std::numeric_limits<double>::quiet_NaN();
            const std::vector<double> q = quantiles(chains, {0.5, 0.025, 0.975});
            text += prefix + numberText(clusterId(model, c.level, j)) + "," + numberText(m) + "," + numberText(sd) + ","
                    + numberText(q[0]) + "," + numberText(q[1]) + "," + numberText(q[2]) + "\n";
        }
    }
    return text;
}

void appendRandomEffectColumns(const Model& model, const McmcResult& result, int imputation,
                               std::vector<std::vector<double>>& columns)
{
    const std::size_t rows = model.data.rows();
    for (const RandomEffectColumn& c : randomEffectColumns(model)) {
        // Starts as all NaN, so imputation -1 needs no further work and still adds its column.
        std::vector<double> col(rows, std::numeric_limits<double>::quiet_NaN());
        if (imputation >= 0) {
            const std::vector<double>& draw = result.imputations[static_cast<std::size_t>(imputation)].randomEffects;
            for (std::size_t i = 0; i < rows; ++i) {
                // Rows of one cluster share its draw: with offset 10, each row of cluster 3 gets
                // draw[13].
                const auto j = static_cast<std::size_t>(c.level == 2 ? model.cluster2[i] : model.cluster3[i]);
                col[i] = draw[c.offset + j];
            }
        }
        columns.push_back(std::move(col));
    }
}

std::vector<std::string> randomEffectColumnNames(const Model& model)
{
    std::vector<std::string> names;
    for (const RandomEffectColumn& c : randomEffectColumns(model))
        names.push_back(randomEffectColumnName(c));
    return names;
}

std::string randomEffectsSection(const Model& model, const std::string& path, bool withImputations)
{
    std::string s = "RANDOM EFFECTS OF EACH CLUSTER:\n\n";
    s += "  Posterior summaries per cluster: " + path + "\n";
    s += "  Columns: outcome, effect, level, identifier, cluster, mean, sd, median, q2.5, q97.5\n\n";
    for (const RandomEffectColumn& c : randomEffectColumns(model))
        s += format("  %-30s %8zu clusters of %s (level %d)\n", randomEffectColumnName(c).c_str(), c.clusters,
                    identifierName(model, c.level).c_str(), c.level);
    if (withImputations)
        s += "\n  Each saved imputation holds its draw of every effect as a plausible value, in the\n"
             "  columns named above, each row with its cluster's value.\n";
    return s + "\n";
}

} // namespace zarvo
