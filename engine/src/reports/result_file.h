#pragma once

// The result file of one replication of a Monte Carlo study, written by the
// process that fitted it and read strictly by the collecting step.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zarvo {

// A replication did not converge: some parameter's PSR over the iterations after
// burn-in is above this.
constexpr double kPsrCutOff = 1.05;

struct ParameterResult
{
    std::string outcome, label, detail;
    double mean = 0, median = 0, sd = 0, lower = 0, upper = 0, psr = 0, ess = 0;
};

// A Wald test of one replication (TEST); statistic, p and beyond are NaN when the
// constraints' posterior covariance is singular.
struct TestResult
{
    int line = 0, df = 0;
    double statistic = 0, p = 0, beyond = 0;
};

struct ReplicationResult
{
    long long replication = 0;
    bool failed = false;
    std::string failure;
    double highestPsr = 0.0;
    std::vector<std::pair<std::string, double>> missingRates; // per variable with a missingness model
    std::vector<ParameterResult> parameters;
    // Quantities of PARAMETERS and simple slopes, after the model's parameters; the
    // status and the highest PSR are the model's alone.
    std::vector<ParameterResult> generated;
    std::vector<TestResult> tests;
};

// What a result file must say of itself to belong to a replication of a study.
struct ResultFileIdentity
{
    std::string engine;      // the engine's version
    std::string fingerprint; // of the study's syntax file
    long long replication = 0;
    std::uint64_t dataSeed = 0, chainSeed = 0;
};

// The whole text of a result file.
std::string resultFileText(const ResultFileIdentity& identity, const ReplicationResult& result);

enum class ResultFileRead { Whole, OtherEngine, OtherStudy, OtherReplication, Damaged };

// Reads a result file's text strictly: one header, every line the writer writes in its
// order with its number of fields, every number read to its end, "end" last and nothing
// after it, a status that agrees with the PSRs. Anything else is Damaged, with `why`
// naming the line; a file of another engine, study or replication is told apart first.
ResultFileRead readResultText(const std::string& text, const ResultFileIdentity& expected, ReplicationResult& result,
                              std::string& why);

} // namespace zarvo
