/*
 * Loads the numbered CSV files of a run's chains into memory and computes the curves that plots
 * are made of. read() fills the object with one column per chain and parameter, all cut to the
 * same length, and values() copies a range of rows out of it. The statistics work only on the
 * vectors they are given, so their input can come from values() or elsewhere. density() relies on
 * bandwidth() for its smoothing, and bandwidth() on quantile7() for the spread of the data.
 */
#include "plotdata.h"

#include <QFile>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>
#include <limits>
#include <numeric>

namespace {

// One chain file: the iteration numbers and every parameter's column, complete lines only.
bool readChain(const QString& path, std::vector<double>& iterations, std::vector<std::vector<double>>& columns,
               int& parameters, const std::atomic<bool>* cancelled)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    const char* p = bytes.constData();
    const char* const end = p + bytes.size();
    std::vector<double> row;
    for (std::size_t line = 0; p < end; ++line) {
        // The flag is looked at once per 4096 lines, which keeps the check cheap in a long file. A
        // cancelled read returns false like an unreadable file; read() tells them apart by testing
        // the flag itself.
        if (cancelled && line % 4096 == 0 && cancelled->load(std::memory_order_relaxed))
            return false;
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', std::size_t(end - p)));
        if (!eol)
            break; // a line still being written
        row.clear();
        const char* q = p;
        while (q < eol) {
            double v = std::numeric_limits<double>::quiet_NaN();
            const auto [next, ec] = std::from_chars(q, eol, v);
            // A field that is not a number becomes NaN and keeps its place, so the columns after
            // it do not shift. The search for the next comma goes on from where parsing stopped.
            if (ec != std::errc())
                v = std::numeric_limits<double>::quiet_NaN();
            row.push_back(v);
            q = static_cast<const char*>(std::memchr(next, ',', std::size_t(eol - next)));
            if (!q)
                break;
            ++q;
        }
        p = eol + 1;
        // Blank lines and lines with an iteration number but no values are passed over without
        // ending the read.
        if (row.size() < 2)
            continue;
        const int fields = int(row.size()) - 1;
        // The first chain arrives with 0 and sets the count from its first usable row; later
        // chains arrive with that count and must match it.
        if (parameters == 0)
            parameters = fields;
        if (fields != parameters)
            break; // a different file's shape: keep what agrees
        if (columns.empty())
            columns.resize(std::size_t(parameters));
        iterations.push_back(row.front());
        for (int k = 0; k < parameters; ++k)
            columns[std::size_t(k)].push_back(row[std::size_t(k) + 1]);
    }
    return !iterations.empty();
}

// Needs a sorted series with at least one value, and interpolates between neighbours. For 1, 2, 3,
// 4 and p = 0.75, h is 2.25, so the result is 3 + 0.25 * (4 - 3) = 3.25.
double quantile7(std::vector<double> sorted, double p)
{
    const double h = (double(sorted.size()) - 1.0) * p;
    const auto lo = std::size_t(std::floor(h));
    const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
    return sorted[lo] + (h - double(lo)) * (sorted[hi] - sorted[lo]);
}

} // namespace

bool PlotData::read(const QString& base, const std::atomic<bool>* cancelled)
{
    _columns.clear();
    _iterationNumbers.clear();
    _parameters = 0;
    _iterations = 0;
    // Chains are numbered from 1 without gaps: the first file that is absent or yields no rows
    // ends the search, and the chains read before it are kept.
    for (int c = 1;; ++c) {
        const QString path = base + QString::number(c) + QStringLiteral(".csv");
        if (!QFile::exists(path))
            break;
        std::vector<double> numbers;
        std::vector<std::vector<double>> columns;
        int parameters = _parameters;
        if (!readChain(path, numbers, columns, parameters, cancelled))
            break;
        if (_columns.empty()) {
            _parameters = parameters;
            _iterationNumbers = std::move(numbers);
        }
        _columns.push_back(std::move(columns));
    }
    // Cancelling also drops the chains already read, so a caller never sees part of a run as if it
    // were whole.
    if (_columns.empty() || (cancelled && cancelled->load())) {
        *this = PlotData();
        return false;
    }
    // Chains may have reached different lengths. Cutting all to the shortest lets one list of
    // iteration numbers, the first chain's, serve every column.
    std::size_t shortest = _iterationNumbers.size();
    for (const auto& chain : _columns)
        shortest = std::min(shortest, chain.empty() ? 0 : chain.front().size());
    _iterationNumbers.resize(shortest);
    for (auto& chain : _columns)
        for (auto& column : chain)
            column.resize(shortest);
    _iterations = int(shortest);
    return _iterations > 0;
}

std::vector<double> PlotData::values(int chain, int parameter, int first, int last) const
{
    if (chain < 0 || chain >= chains() || parameter < 0 || parameter >= _parameters)
        return {};
    // Rows are the half-open range [first, last), counted from 0. Clamping last to at least first
    // makes a reversed range empty.
    first = std::clamp(first, 0, _iterations);
    last = std::clamp(last, first, _iterations);
    const std::vector<double>& column = _columns[std::size_t(chain)][std::size_t(parameter)];
    return std::vector<double>(column.begin() + first, column.begin() + last);
}

// Silverman's rule of thumb: 0.9 times the smaller of sd and IQR / 1.34, times n to the power
// -1/5. For 1 to 5, sd is 1.58 and IQR / 1.34 is 1.49, giving about 0.97.
double PlotData::bandwidth(const std::vector<double>& x)
{
    const auto n = double(x.size());
    if (x.empty())
        return 1.0;
    const double mean = std::accumulate(x.begin(), x.end(), 0.0) / n;
    double ss = 0.0;
    for (double v : x)
        ss += (v - mean) * (v - mean);
    const double sd = x.size() > 1 ? std::sqrt(ss / (n - 1.0)) : 0.0;
    std::vector<double> sorted(x);
    std::sort(sorted.begin(), sorted.end());
    const double iqr = quantile7(sorted, 0.75) - quantile7(sorted, 0.25);
    double lo = std::min(sd, iqr / 1.34);
    // With over half the draws equal the IQR can be 0, and sd takes over. A constant series falls
    // back to its absolute value, or 1 if that is 0, because density() divides by the width.
    if (!(lo > 0.0))
        lo = sd > 0.0 ? sd : (std::fabs(sorted.front()) > 0.0 ? std::fabs(sorted.front()) : 1.0);
    return 0.9 * lo * std::pow(n, -0.2);
}

PlotData::Density PlotData::density(const std::vector<std::vector<double>>& series, int gridPoints)
{
    Density d;
    std::vector<double> pooled;
    for (const auto& s : series)
        for (double v : s)
            if (std::isfinite(v))
                pooled.push_back(v);
    if (pooled.empty() || gridPoints < 2)
        return d;
    std::vector<std::vector<double>> all;
    for (const auto& s : series) {
        std::vector<double> finite;
        for (double v : s)
            if (std::isfinite(v))
                finite.push_back(v);
        all.push_back(std::move(finite));
    }
    // The pooled draws go last, and the loop below tells them from the single series by that
    // position. Empty series stay in the list so that perSeries keeps the order of the input.
    all.push_back(pooled);

    std::vector<double> widths;
    double widest = 0.0;
    for (const auto& s : all) {
        widths.push_back(s.empty() ? 0.0 : bandwidth(s));
        widest = std::max(widest, widths.back());
    }
    const auto [minIt, maxIt] = std::minmax_element(pooled.begin(), pooled.end());
    const double lo = *minIt - 4.0 * widest;
    const double hi = *maxIt + 4.0 * widest;
    const double step = (hi - lo) / double(gridPoints - 1);
    const auto g = std::size_t(gridPoints);
    d.x.resize(g);
    for (std::size_t j = 0; j < g; ++j)
        d.x[j] = lo + step * double(j);

    // Linear binning onto the grid, then the kernel summed over the bins: the cost is the
    // grid's size times the kernel's reach, whatever the number of draws.
    constexpr double kInvSqrt2Pi = 0.3989422804014327;
    for (std::size_t s = 0; s < all.size(); ++s) {
        const std::vector<double>& x = all[s];
        std::vector<double> curve(g, 0.0);
        if (!x.empty()) {
            std::vector<double> bins(g, 0.0);
            for (double v : x) {
                const double pos = (v - lo) / step;
                // Each draw is shared between its two nearest grid points: position 3.25 puts 0.75
                // in bin 3 and 0.25 in bin 4. The cap at g - 2 keeps bin i + 1 inside the grid for
                // the largest positions.
                const auto i = std::min(std::size_t(pos), g - 2);
                const double frac = pos - double(i);
                bins[i] += 1.0 - frac;
                bins[i + 1] += frac;
            }
            const double h = widths[s];
            // The kernel is cut off at about five widths, where it is practically 0. With h = 1
            // and step = 0.5 that is 10 steps plus the centre, 11 entries; one side is enough as
            // the kernel is symmetric.
            const auto reach = std::min(g, std::size_t(std::ceil(5.0 * h / step)) + 1);
            std::vector<double> kernel(reach);
            for (std::size_t k = 0; k < reach; ++k) {
                const double u = double(k) * step / h;
                kernel[k] = kInvSqrt2Pi * std::exp(-0.5 * u * u) / (double(x.size()) * h);
            }
            for (std::size_t i = 0; i < g; ++i) {
                if (bins[i] == 0.0)
                    continue;
                const std::size_t from = i >= reach ? i - reach + 1 : 0;
                const std::size_t to = std::min(g, i + reach);
                for (std::size_t j = from; j < to; ++j)
                    curve[j] += bins[i] * kernel[j > i ? j - i : i - j];
            }
        }
        if (s + 1 < all.size())
            d.perSeries.push_back(std::move(curve));
        else
            d.pooled = std::move(curve);
    }
    return d;
}

std::vector<double> PlotData::autocorrelation(const std::vector<double>& x, int maxLag)
{
    const std::size_t n = x.size();
    if (n == 0 || maxLag < 0)
        return {};
    const double mean = std::accumulate(x.begin(), x.end(), 0.0) / double(n);
    std::vector<double> centred(n);
    for (std::size_t t = 0; t < n; ++t)
        centred[t] = x[t] - mean;
    // Lags beyond n - 1 have no pairs, so a short series returns fewer than maxLag + 1 values. For
    // 1, 2, 3, 4 the squares sum to 5 and the lag 1 products to 1.25, so r[1] is 0.25.
    const std::size_t lags = std::min(std::size_t(maxLag), n - 1);
    std::vector<double> r(lags + 1);
    double c0 = 0.0;
    for (double v : centred)
        c0 += v * v;
    for (std::size_t k = 0; k <= lags; ++k) {
        double ck = 0.0;
        for (std::size_t t = 0; t + k < n; ++t)
            ck += centred[t] * centred[t + k];
        // A constant series has no correlation to speak of: not a number, left undrawn.
        r[k] = c0 > 0.0 ? ck / c0 : std::numeric_limits<double>::quiet_NaN();
    }
    return r;
}

std::vector<double> PlotData::runningMean(const std::vector<double>& x)
{
    std::vector<double> out(x.size());
    double sum = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sum += x[i];
        // Entry i is the mean of the first i + 1 values: 2, 4, 9 give 2, 3, 5.
        out[i] = sum / double(i + 1);
    }
    return out;
}

double PlotData::area(const std::vector<double>& x, const std::vector<double>& y)
{
    // Trapezoids between neighbouring points, whose spacing may vary; fewer than two points give
    // 0.
    double a = 0.0;
    for (std::size_t i = 1; i < std::min(x.size(), y.size()); ++i)
        a += 0.5 * (y[i] + y[i - 1]) * (x[i] - x[i - 1]);
    return a;
}
