#pragma once

#include <QString>

#include <atomic>

#include <vector>

// The draws of a run as the plots need them: every chain's iteration file read once into
// columns, and the diagnostics drawn from them (kernel densities, autocorrelations,
// running means). Reading stops at the last complete line, so a file the engine is still
// writing reads as far as it has got.
class PlotData
{
public:
    // Reads "<base>1.csv", "<base>2.csv", ... (every chain file in a row). Chains are cut
    // to the shortest one, so that every chain has the same iterations. False when there
    // is no chain file or it holds no complete line, or when `cancelled` turned true
    // (checked now and then, for a reading nobody waits for any more).
    bool read(const QString& base, const std::atomic<bool>* cancelled = nullptr);

    int chains() const { return int(_columns.size()); }
    int parameters() const { return _parameters; }
    int iterations() const { return _iterations; }
    // The iteration number of row i (the files' first column).
    double iteration(int row) const { return _iterationNumbers.at(std::size_t(row)); }
    // Draws of one parameter (0-based) in one chain (0-based), rows [first, last).
    std::vector<double> values(int chain, int parameter, int first, int last) const;

    // A kernel density of each series on one shared grid, and of all of them pooled.
    struct Density
    {
        std::vector<double> x;
        std::vector<std::vector<double>> perSeries;
        std::vector<double> pooled;
    };
    // Gaussian kernel, bandwidth by Silverman's rule (R's bw.nrd0) for each series and
    // for the pooled draws; the grid reaches four bandwidths past the draws, so each
    // curve holds all but a negligible part of its area.
    static Density density(const std::vector<std::vector<double>>& series, int gridPoints = 512);
    static double bandwidth(const std::vector<double>& x);
    // Autocorrelations at lags 0 .. maxLag, as R's acf (lag 0 is 1); lags beyond the
    // series are left out.
    static std::vector<double> autocorrelation(const std::vector<double>& x, int maxLag);
    // The mean of the first i + 1 draws, for every i.
    static std::vector<double> runningMean(const std::vector<double>& x);
    // Trapezoid area under y over x.
    static double area(const std::vector<double>& x, const std::vector<double>& y);

private:
    int _parameters = 0;
    int _iterations = 0;
    std::vector<double> _iterationNumbers;
    // Per chain, per parameter, the draws in iteration order.
    std::vector<std::vector<std::vector<double>>> _columns;
};
