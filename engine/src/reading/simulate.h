#pragma once

// SIMULATE: a population model that generates data sets. Variables are
// generated in the order they are written, each from the ones before it;
// missing values are then made by the missingness mechanisms.

#include "reading/data.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zarvo {

// What a run may hold in memory: 400 million doubles. Checked before sampling (draws,
// imputations, chain states) and before SIMULATE builds a data set or a reference sample.
constexpr double kMaxHeldBytes = 3.2e9;

struct Command;

// One term of a generating equation or of a missingness model: a
// coefficient times a product of earlier variables (no variables: a constant).
struct SimTerm
{
    double coefficient = 0.0;
    std::vector<std::string> variables;
    std::string name() const; // "x1", "x1*x2"; "" for a constant
};

struct SimEquation
{
    std::string variable;
    int line = 0;
    double intercept = 0.0;      // constants, the residual's mean included
    std::vector<SimTerm> terms;  // slopes and products, as written
    bool hasResidual = false;    // a "normal(mean, variance)" term
    double residualVariance = 0.0;
    // The cluster's random intercept: its variance, given by "cluster(v)"
    // or by "icc(r)" (v = r / (1 - r) times the residual variance).
    double clusterVariance = 0.0;
    bool levelTwo = false; // constant within clusters: no residual, predictors of level 2 only
    // "cut y at 0 1.5;": the value becomes the number of cut points below it (0, 1, ...).
    std::vector<double> cuts;
};

struct SimMissing
{
    enum Link { Mcar, Probit, Logit };
    std::string variable;
    int line = 0;
    double rate = 0.0; // asked proportion missing, in expectation over data sets
    Link link = Mcar;
    std::vector<SimTerm> terms; // the linear predictor (without intercept)
    double intercept = 0.0;     // solved so that the expected rate is `rate`
    bool selfDependent = false; // the variable itself enters: missing not at random
};

struct SimulateSpec
{
    bool given = false;
    int line = 0;
    long long rows = 0;     // "n = 500;" (single level)
    long long clusters = 0; // "clusters = 50;" with "size = 20;"
    long long clusterSize = 0;
    std::string clusterId; // "id = school;" (default: CLUSTERID's name, else "cluster")
    std::vector<SimEquation> equations;
    std::vector<SimMissing> missing;
    // "latent f g;": generated like the others but left out of the data set (never
    // observed), so that a model can measure them as latent variables.
    std::vector<std::string> latent;
    std::vector<int> latentLines;

    std::size_t totalRows() const { return clusters > 0 ? static_cast<std::size_t>(clusters * clusterSize) : static_cast<std::size_t>(rows); }
    const SimEquation* equation(const std::string& variable) const;
};

// Reads the statements of a SIMULATE command. Errors name the file and line.
bool parseSimulate(const Command& command, const std::string& fileName, SimulateSpec& population, std::string& error);

// Checks the whole population model (names defined before use, levels, rates, values
// that stay within double precision, what it will hold in memory) and solves each
// missingness model's intercept for its rate, refusing a rate that it cannot give. `clusterName` is
// CLUSTERID's outermost name, when given.
bool prepareSimulation(SimulateSpec& population, const std::string& fileName, const std::string& clusterName,
                       std::string& error);

// One data set from the population model with its own random stream. The
// columns: the cluster identifier (when there are clusters), then the
// variables in the order written, the latent ones left out; missing values are NaN.
Dataset simulateData(const SimulateSpec& population, std::uint64_t seed);

// Seeds of a replication of a study: of its data and of its chains. They
// depend only on the study's SEED and the replication number (a SplitMix64
// hash of both), so a replication gives the same result in any process.
std::uint64_t replicationDataSeed(std::uint64_t studySeed, long long replication);
std::uint64_t replicationChainSeed(std::uint64_t studySeed, long long replication);

// Means and covariances over the population (clusters pooled) of simulated
// variables that are linear functions of the normal residuals and cluster
// effects; false when one is not (products, cut points) or is unknown.
bool populationMoments(const SimulateSpec& population, const std::vector<std::string>& variables, std::vector<double>& means,
                       std::vector<std::vector<double>>& covariances);

// What the output says about the generated data: the population model, the
// solved missingness intercepts and the rates in this data set.
std::string simulatedDataSection(const SimulateSpec& population, const Dataset& data, const std::string& writtenTo);

} // namespace zarvo
