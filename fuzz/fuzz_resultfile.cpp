// Result files of a Monte Carlo study, read strictly: whatever is accepted is written
// back and read again to the same values.

#include "reports/result_file.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// NaN never equals itself, so two NaNs are matched first; without that, a result with an undefined
// mean would trap although it came back unchanged. Other numbers must be equal with no tolerance,
// so the written text has to carry enough digits to restore each double.
bool same(double a, double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    // One fixed identity serves both reads and the write, so a difference between the two results
    // can come only from their contents.
    const zarvo::ResultFileIdentity identity{"1.0.0", "0123456789abcdef", 3, 42, 43};
    zarvo::ReplicationResult result;
    std::string why;
    // Input that is not accepted whole is no finding; only an accepted result goes on to the round
    // trip.
    if (zarvo::readResultText(text, identity, result, why) != zarvo::ResultFileRead::Whole)
        return 0;
    const std::string again = zarvo::resultFileText(identity, result);
    zarvo::ReplicationResult reread;
    if (zarvo::readResultText(again, identity, reread, why) != zarvo::ResultFileRead::Whole)
        __builtin_trap();
    // The counts are compared before the loops below, which index reread by the sizes of result
    // and could otherwise run past its end.
    if (reread.failed != result.failed || reread.parameters.size() != result.parameters.size()
        || reread.missingRates != result.missingRates || !same(reread.highestPsr, result.highestPsr)
        || reread.generated.size() != result.generated.size() || reread.tests.size() != result.tests.size())
        __builtin_trap();
    auto check = [](const zarvo::ParameterResult& a, const zarvo::ParameterResult& b) {
        if (a.outcome != b.outcome || a.label != b.label || a.detail != b.detail || !same(a.mean, b.mean)
            || !same(a.sd, b.sd) || !same(a.psr, b.psr) || !same(a.ess, b.ess))
            __builtin_trap();
    };
    for (std::size_t p = 0; p < result.parameters.size(); ++p)
        check(result.parameters[p], reread.parameters[p]);
    for (std::size_t p = 0; p < result.generated.size(); ++p)
        check(result.generated[p], reread.generated[p]);
    for (std::size_t t = 0; t < result.tests.size(); ++t) {
        const zarvo::TestResult &a = result.tests[t], &b = reread.tests[t];
        if (a.line != b.line || a.df != b.df || !same(a.statistic, b.statistic) || !same(a.p, b.p) || !same(a.beyond, b.beyond))
            __builtin_trap();
    }
    return 0;
}
