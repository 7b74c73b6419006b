#pragma once

#include <cstddef>
#include <vector>

namespace zarvo {

// A view of one parameter's draws in one chain: `count` values starting at
// `data`, `stride` doubles apart (draws are stored iteration-major).
struct Series
{
    const double* data = nullptr;
    std::size_t count = 0;
    std::size_t stride = 1;
    double operator[](std::size_t i) const { return data[i * stride]; }
};

double mean(const Series& s);
double sampleVariance(const Series& s); // denominator count - 1

// Potential scale reduction of Gelman and Rubin, point estimate exactly as
// coda's gelman.diag() computes it (coda 0.19, without autoburnin: the
// caller passes the iterations to use). With m chains of n draws, chain
// means xbar_j, chain variances s2_j (denominator n - 1) and grand mean mu:
//   W = mean(s2_j),  B/n = var(xbar_j)  (denominator m - 1)
//   V = (n-1)/n W + (1 + 1/m) B/n
//   var.w  = var(s2_j) / m,  var.b = 2 (B)^2 / (m - 1)
//   cov.wb = n/m [cov(s2_j, xbar_j^2) - 2 mu cov(s2_j, xbar_j)]
//   var.V  = [(n-1)^2 var.w + (1+1/m)^2 var.b + 2 (n-1)(1+1/m) cov.wb] / n^2
//   df.V   = 2 V^2 / var.V,   df.adj = (df.V + 3) / (df.V + 1)
//   PSR    = sqrt(df.adj * ((n-1)/n + (1 + 1/m) (B/n) / W))
// Returns 1 when every draw is the same number (nothing to compare), +inf
// when the chains are constant but differ, NaN with fewer than 2 chains or
// 2 draws, and NaN when a draw is not a finite number (or the chains' sums
// overflow).
double psr(const std::vector<Series>& chains);

// Effective sample size as coda's effectiveSize(): per chain, n var(x) /
// S(0), where S(0) is the spectral density at frequency zero of an
// autoregressive model fitted by Yule-Walker with the order chosen by AIC
// among 0 .. 10 log10(n) (R's ar.yw defaults); the chains' sizes are added.
// NaN when a draw is not a finite number.
double effectiveSampleSize(const std::vector<Series>& chains);

// Quantile with linear interpolation between order statistics (R's default,
// type 7). `sorted` must be ascending and non-empty.
double quantileSorted(const std::vector<double>& sorted, double p);

// The same quantile of every draw of several chains together, without
// copying or sorting them: histogram passes narrow the value range down
// to the few draws around the order statistics wanted, which are then
// sorted. NaN when there are no draws.
double quantile(const std::vector<Series>& chains, double p);
// Several quantiles at once, sharing the passes over the draws.
std::vector<double> quantiles(const std::vector<Series>& chains, const std::vector<double>& probabilities);

} // namespace zarvo
