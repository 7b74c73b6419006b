/*
 * Computes a posterior predictive check for the observed items that load on latent variables. The
 * constructor picks the items, codes their categories and builds the missingness mask once from
 * the data. For a chain draw, update turns the observed and the freshly simulated responses into
 * standardised residuals, and discrepancy reduces each residual matrix to one number. The tally
 * then accumulates both numbers and how often the simulated one is at least as large.
 */
#include "chains/predictive_check.h"

#include "model/latent.h"
#include "steps/probit_cuts.h"

#include <algorithm>
#include <cmath>

namespace zarvo {

// An equation qualifies when its outcome is itself not latent, it is no dropout equation, its link
// is Normal, Probit or Logit, and some term is a single latent variable. A latent variable that
// appears only inside a product does not count. The list is empty without latent variables or for
// a clustered model.
std::vector<int> predictiveCheckItems(const Model& model)
{
    std::vector<int> items;
    if (model.latent.empty() || model.clustered())
        return items;
    for (std::size_t e = 0; e < model.equations.size(); ++e) {
        const Equation& eq = model.equations[e];
        if (isLatentVariable(model, eq.outcome) || eq.dropoutOf >= 0
            || (eq.link != Equation::Normal && eq.link != Equation::Probit && eq.link != Equation::Logit))
            continue;
        bool measured = false;
        for (const Term& t : eq.terms)
            measured = measured || (t.vars.size() == 1 && isLatentVariable(model, t.vars.front()));
        if (measured)
            items.push_back(static_cast<int>(e));
    }
    return items;
}

// Counts the terms that discrepancy sums: j means, j variances and j(j-1)/2 pairs. Four items give
// 4 + 4 + 6 = 14, which is 4 * 7 / 2.
int predictiveCheckDf(const Model& model)
{
    const int j = static_cast<int>(predictiveCheckItems(model).size());
    return j * (j + 3) / 2;
}

PredictiveCheck::PredictiveCheck(const Model& model)
    : _model(model)
    , _rows(model.data.rows())
{
    for (int e : predictiveCheckItems(model)) {
        const Equation& eq = model.equations[static_cast<std::size_t>(e)];
        Item item;
        item.equation = e;
        item.outcome = eq.outcome;
        item.link = eq.link;
        const std::vector<double>& col = model.data.columns[static_cast<std::size_t>(eq.outcome)];
        if (eq.link != Equation::Normal) {
            const std::vector<double>& levels = model.categorical[static_cast<std::size_t>(eq.outcome)].levels;
            // -1 marks a missing response; update never reads it because the mask skips those
            // cells.
            item.category.assign(_rows, -1);
            for (std::size_t i = 0; i < _rows; ++i) {
                if (std::isnan(col[i]))
                    continue;
                // Takes the nearest level, so a value need not equal its level exactly. The strict
                // comparison leaves a tie with the lower index.
                int best = 0;
                for (int k = 1; k < static_cast<int>(levels.size()); ++k)
                    if (std::fabs(col[i] - levels[static_cast<std::size_t>(k)])
                        < std::fabs(col[i] - levels[static_cast<std::size_t>(best)]))
                        best = k;
                item.category[i] = best;
            }
        }
        _items.push_back(std::move(item));
    }
    const auto j = static_cast<Eigen::Index>(_items.size());
    const auto n = static_cast<Eigen::Index>(_rows);
    _observed = Eigen::MatrixXd::Zero(n, j);
    for (Eigen::Index i = 0; i < n; ++i)
        for (Eigen::Index a = 0; a < j; ++a)
            _observed(i, a) = std::isnan(model.data.columns[static_cast<std::size_t>(_items[static_cast<std::size_t>(a)].outcome)]
                                                           [static_cast<std::size_t>(i)])
                                  ? 0.0
                                  : 1.0;
    // Entry (a, b) is the number of rows observing both items, and the diagonal is each item's own
    // count. The mask is 0/1, so the product counts directly.
    _pairs = _observed.transpose() * _observed;
    // Unobserved cells are never written later, so they keep this zero through all draws, as
    // discrepancy requires.
    _real = Eigen::MatrixXd::Zero(n, j);
    _rep = Eigen::MatrixXd::Zero(n, j);
}

// Overwrites the member residual matrices on each call, so one object must not run two updates at
// once. Both matrices use the same parameters and the same mask, which makes their discrepancies
// comparable.
void PredictiveCheck::update(const ChainState& state, Rng& rng, PredictiveCheckTally& tally)
{
    const std::size_t j = _items.size();
    for (std::size_t a = 0; a < j; ++a) {
        const Item& item = _items[a];
        const auto col = static_cast<Eigen::Index>(a);
        const auto e = static_cast<std::size_t>(item.equation);
        const std::vector<double>& y = state.values[static_cast<std::size_t>(item.outcome)];
        const double sd = std::sqrt(state.sigma2[e]);
        for (std::size_t i = 0; i < _rows; ++i) {
            if (_observed(static_cast<Eigen::Index>(i), col) == 0.0)
                continue;
            const double m = linearPredictor(_model, state, item.equation, static_cast<int>(i));
            if (item.link == Equation::Normal) {
                _real(static_cast<Eigen::Index>(i), col) = (y[i] - m) / sd;
                // A replicate m + sd * e standardises back to e, so a standard normal draw is
                // enough.
                _rep(static_cast<Eigen::Index>(i), col) = rng.normal();
                continue;
            }
            // A categorical item's residual on its category number 0, 1, ..., with the
            // mean and variance of its category probabilities at this draw.
            int drawn = 0;
            double mean = 0.0, square = 0.0;
            if (item.link == Equation::Logit) {
                const double p = 1.0 / (1.0 + std::exp(-m));
                mean = p;
                // A 0/1 outcome equals its own square, so both moments are p and the variance
                // below becomes p - p * p.
                square = p;
                drawn = rng.uniform() < p ? 1 : 0;
            } else {
                const std::vector<double>& cuts = state.thresholds[e];
                // P(category >= k) = Phi(m - cut_k); the mean is their sum.
                double previous = 1.0;
                // Each pass peels off one category, leaving the last category's probability in
                // previous. With m = 0 and cuts 0 and 1 the probabilities are 0.5, 0.341 and
                // 0.159, so the mean is about 0.659 and the variance about 0.542.
                for (std::size_t k = 0; k < cuts.size(); ++k) {
                    const double above = probit::normalCdf(m - cuts[k]);
                    const double pk = previous - above; // category k
                    mean += static_cast<double>(k) * pk;
                    square += static_cast<double>(k * k) * pk;
                    previous = above;
                }
                const auto last = static_cast<double>(cuts.size());
                mean += last * previous;
                square += last * last * previous;
                const double u = m + rng.normal();
                // The category is the number of leading cuts below u, which relies on ascending
                // cuts: with cuts 0 and 1, u = 0.4 gives category 1.
                while (drawn < static_cast<int>(cuts.size()) && u > cuts[static_cast<std::size_t>(drawn)])
                    ++drawn;
            }
            const double variance = square - mean * mean;
            // The negated test also catches a NaN variance. Both cells must be reset, since they
            // may still hold the previous draw's residuals.
            if (!(variance > 1e-12)) { // a category all but certain: no residual to speak of
                _real(static_cast<Eigen::Index>(i), col) = 0.0;
                _rep(static_cast<Eigen::Index>(i), col) = 0.0;
                continue;
            }
            const double scale = 1.0 / std::sqrt(variance);
            _real(static_cast<Eigen::Index>(i), col) = (item.category[i] - mean) * scale;
            _rep(static_cast<Eigen::Index>(i), col) = (drawn - mean) * scale;
        }
    }
    const double realised = discrepancy(_real);
    const double replicated = discrepancy(_rep);
    ++tally.draws;
    // Ties count as exceeding, so exceeded / draws estimates the posterior predictive p-value.
    tally.exceeded += replicated >= realised ? 1 : 0;
    tally.realised += realised;
    tally.replicated += replicated;
}

// sum_j n_j mean(z_j)^2 + sum_j n_j (mean(z_j^2) - 1)^2 / 2 + sum_{j<k} n_jk mean(z_j z_k)^2,
// over the cases observing item j (and k): each term about 1 under the model.
double PredictiveCheck::discrepancy(const Eigen::MatrixXd& z) const
{
    // Missing values hold 0, so they add nothing to the sums and products.
    const auto j = static_cast<Eigen::Index>(_items.size());
    const Eigen::VectorXd sum = z.colwise().sum().transpose();
    Eigen::MatrixXd cross = Eigen::MatrixXd::Zero(j, j);
    // Only the lower triangle is filled, so the pair loop below must keep b < a.
    cross.selfadjointView<Eigen::Lower>().rankUpdate(z.transpose());
    double d = 0.0;
    for (Eigen::Index a = 0; a < j; ++a) {
        const double n = _pairs(a, a);
        // An item without observed rows would divide by zero; its pairs are empty too.
        if (n <= 0.0)
            continue;
        const double mean = sum(a) / n;
        const double variance = cross(a, a) / n - 1.0;
        // With n = 100, a mean of 0.1 adds 1, and a mean square of 1.2 adds 100 * 0.04 / 2 = 2.
        // The mean square is taken about zero, not about the sample mean.
        d += n * mean * mean + n * variance * variance / 2.0;
        for (Eigen::Index b = 0; b < a; ++b)
            if (_pairs(a, b) > 0.0) {
                const double c = cross(a, b) / _pairs(a, b);
                d += _pairs(a, b) * c * c;
            }
    }
    return d;
}

} // namespace zarvo
