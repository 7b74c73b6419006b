/*
 * Turns one replication's result into tab-separated text and reads such text back, trusting
 * nothing in it until it has been checked. Writer and reader share two fixed lines, the same keys
 * and the same PSR cut-off, so a change to the order or shape of the lines has to be made on both
 * sides. The identity lines (engine, study, replication, seeds) come first, and the reader
 * compares them with what the caller expects before it parses any results. A closing "end" line
 * shows that the text is complete.
 */
#include "reports/result_file.h"

#include "base/text.h"
#include "reading/syntax.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace zarvo {

namespace {

// Both constants are compared exactly on reading, so editing either one makes files written
// earlier come back as Damaged.
const char* const kHeader = "zarvo replication result";
const char* const kColumns = "columns\toutcome\tkind\tdetail\tmean\tmedian\tsd\t2.5%\t97.5%\tpsr\tn_eff";

// Non-finite values get fixed spellings, the only three that readNumber accepts for them.
std::string numberOrNa(double v)
{
    return std::isfinite(v) ? numberText(v) : std::string(std::isnan(v) ? "nan" : v > 0 ? "inf" : "-inf");
}

// The whole text as a number: "nan", "inf", "-inf" or a decimal number with nothing
// before or after it.
bool readNumber(const std::string& s, double& v)
{
    if (s == "nan" || s == "inf" || s == "-inf") {
        v = s == "nan" ? std::nan("") : s == "inf" ? HUGE_VAL : -HUGE_VAL;
        return true;
    }
    // strtod by itself would also take leading blanks, a plus sign and words such as "infinity";
    // the test on the first character keeps those out.
    if (s.empty() || !(s[0] == '-' || s[0] == '.' || (s[0] >= '0' && s[0] <= '9')))
        return false;
    char* end = nullptr;
    errno = 0;
    v = std::strtod(s.c_str(), &end);
    // Text left over after the number fails the end test, as in "1.5x", and a value too large for
    // a double, such as "1e999", fails the finite test.
    return end == s.c_str() + s.size() && std::isfinite(v);
}

bool readWhole(const std::string& s, unsigned long long& v)
{
    // The largest 64-bit value, 18446744073709551615, has 20 digits, hence the length limit.
    // Leading zeros are refused ("0" passes, "07" does not), so each number has a single spelling.
    if (s.empty() || s.size() > 20 || s.find_first_not_of("0123456789") != std::string::npos || (s.size() > 1 && s[0] == '0'))
        return false;
    errno = 0;
    char* end = nullptr;
    v = std::strtoull(s.c_str(), &end, 10);
    // A 20-digit number can still be too large; strtoull reports that through errno, which is why
    // it is cleared first.
    return errno == 0 && end == s.c_str() + s.size();
}

// Empty fields are kept, so n tabs always give n + 1 fields: "a", tab, tab, "b" gives three, the
// middle one empty. The reader's field counts depend on this.
std::vector<std::string> tabFields(const std::string& line)
{
    std::vector<std::string> f;
    std::string cur;
    for (char c : line) {
        if (c == '\t') {
            f.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    f.push_back(cur);
    return f;
}

} // namespace

std::string resultFileText(const ResultFileIdentity& id, const ReplicationResult& r)
{
    std::string s = std::string(kHeader) + "\n";
    s += "engine\t" + id.engine + "\n";
    s += "study\t" + id.fingerprint + "\n";
    s += "replication\t" + std::to_string(r.replication) + "\n";
    s += "data seed\t" + std::to_string(id.dataSeed) + "\n";
    s += "chain seed\t" + std::to_string(id.chainSeed) + "\n";
    if (r.failed) {
        s += "status\tfailed\n";
        s += "error\t" + r.failure + "\n";
    } else {
        // A NaN PSR compares false and so counts as "converged"; the reader repeats this same
        // comparison.
        s += std::string("status\t") + (r.highestPsr > kPsrCutOff ? "not converged" : "converged") + "\n";
        s += "highest psr\t" + numberOrNa(r.highestPsr) + "\n";
    }
    for (const auto& [name, rate] : r.missingRates)
        s += "missing rate\t" + name + "\t" + numberText(rate) + "\n";
    s += std::string(kColumns) + "\n";
    auto line = [&](const char* key, const ParameterResult& p) {
        // The parentheses make the first sum start from a std::string; key + "\t" alone would try
        // to add two pointers.
        s += key + ("\t" + p.outcome + "\t" + p.label + "\t" + p.detail + "\t" + numberOrNa(p.mean) + "\t"
             + numberOrNa(p.median) + "\t" + numberOrNa(p.sd) + "\t" + numberOrNa(p.lower) + "\t" + numberOrNa(p.upper)
             + "\t" + numberOrNa(p.psr) + "\t" + numberOrNa(p.ess) + "\n");
    };
    for (const ParameterResult& p : r.parameters)
        line("parameter", p);
    for (const ParameterResult& p : r.generated)
        line("generated", p);
    for (const TestResult& t : r.tests)
        s += "test\t" + std::to_string(t.line) + "\t" + std::to_string(t.df) + "\t" + numberOrNa(t.statistic) + "\t"
             + numberOrNa(t.p) + "\t" + numberOrNa(t.beyond) + "\n";
    return s + "end\n";
}

// Returns Whole only when every check passes. On any other outcome `why` holds the reason and
// `res` may be partly filled, so it should not be used.
ResultFileRead readResultText(const std::string& text, const ResultFileIdentity& expected, ReplicationResult& res,
                              std::string& why)
{
    res = ReplicationResult();
    res.replication = expected.replication;
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A final newline adds no empty line, while a last line without one is still kept.
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    std::size_t at = 0; // the next line to read (0-based)
    // Reports line `at` counted from 1, so `at` may move on only after the current line has been
    // accepted.
    auto damaged = [&](const std::string& what) {
        why = "damaged: line " + std::to_string(at + 1) + ": " + what;
        return ResultFileRead::Damaged;
    };
    auto found = [&]() { return at < lines.size() ? quoted(lines[at]) : std::string("the end of the file"); };
    // The line `key<TAB>value...` with `fields` fields in all.
    auto keyed = [&](const std::string& key, std::size_t fields, std::vector<std::string>& f) {
        if (at >= lines.size())
            return false;
        f = tabFields(lines[at]);
        return f.size() == fields && f[0] == key;
    };
    if (lines.empty() || lines[0] != kHeader) {
        why = "damaged: not a result file (its first line is not \"" + std::string(kHeader) + "\")";
        return ResultFileRead::Damaged;
    }
    // The last line must be exactly "end" and have its newline. Checking the text alone would let
    // through a file cut off after a line that merely finishes in those letters, such as one
    // ending in "friend".
    if (text.size() < 4 || text.compare(text.size() - 4, 4, "end\n") != 0 || (lines.size() > 1 && lines.back() != "end")) {
        why = "damaged: not a whole result file (it stops after line " + std::to_string(lines.size()) + ", before \"end\")";
        return ResultFileRead::Damaged;
    }
    ++at;
    std::vector<std::string> f;
    if (!keyed("engine", 2, f))
        return damaged("expected \"engine\", found " + found());
    // Settled before anything further is parsed, so a file from another engine is reported as such
    // even if its later lines have a different layout.
    if (f[1] != expected.engine) {
        why = "written by engine " + f[1] + ", not " + expected.engine;
        return ResultFileRead::OtherEngine;
    }
    ++at;
    if (!keyed("study", 2, f))
        return damaged("expected \"study\", found " + found());
    if (f[1] != expected.fingerprint) {
        why = "from another study (the syntax file has changed since)";
        return ResultFileRead::OtherStudy;
    }
    ++at;
    unsigned long long whole = 0;
    if (!keyed("replication", 2, f) || !readWhole(f[1], whole))
        return damaged("expected \"replication\" and its number, found " + found());
    if (whole != static_cast<unsigned long long>(expected.replication)) {
        why = "holds replication " + f[1];
        return ResultFileRead::OtherReplication;
    }
    ++at;
    if (!keyed("data seed", 2, f) || !readWhole(f[1], whole))
        return damaged("expected \"data seed\" and a number, found " + found());
    // Engine, study and replication already match here, so a different seed means the file
    // contradicts itself and counts as damage, not as another study's file.
    if (whole != expected.dataSeed)
        return damaged("the data seed " + f[1] + " is not replication " + std::to_string(expected.replication) + "'s");
    ++at;
    if (!keyed("chain seed", 2, f) || !readWhole(f[1], whole))
        return damaged("expected \"chain seed\" and a number, found " + found());
    if (whole != expected.chainSeed)
        return damaged("the chain seed " + f[1] + " is not replication " + std::to_string(expected.replication) + "'s");
    ++at;
    if (!keyed("status", 2, f) || (f[1] != "converged" && f[1] != "not converged" && f[1] != "failed"))
        return damaged("expected \"status\" (converged, not converged or failed), found " + found());
    const std::string status = f[1];
    res.failed = status == "failed";
    ++at;
    if (res.failed) {
        if (!keyed("error", 2, f))
            return damaged("expected \"error\", found " + found());
        res.failure = f[1];
    } else {
        if (!keyed("highest psr", 2, f) || !readNumber(f[1], res.highestPsr))
            return damaged("expected \"highest psr\" and a number, found " + found());
    }
    ++at;
    while (keyed("missing rate", 3, f)) {
        double rate = 0.0;
        // Written as a negated range so that NaN, which readNumber accepts, is refused too.
        if (f[1].empty() || !readNumber(f[2], rate) || !(rate >= 0.0 && rate <= 1.0))
            return damaged(quoted(f[2]) + " is not a missing rate");
        res.missingRates.push_back({f[1], rate});
        ++at;
    }
    if (at >= lines.size() || lines[at] != kColumns)
        return damaged("expected the \"columns\" line, found " + found());
    ++at;
    double highest = 0.0;
    // A parameter or generated line: outcome, kind, detail and seven numbers.
    auto parameterLine = [&](ParameterResult& p) {
        p.outcome = f[1];
        p.label = f[2];
        p.detail = f[3];
        double* values[] = {&p.mean, &p.median, &p.sd, &p.lower, &p.upper, &p.psr, &p.ess};
        // The key and three texts fill fields 0 to 3, so the seven numbers are fields 4 to 10,
        // which makes the 11 fields asked for below.
        for (std::size_t k = 0; k < 7; ++k)
            if (!readNumber(f[4 + k], *values[k])) {
                why = quoted(f[4 + k]) + " is not a number";
                return false;
            }
        if (p.outcome.empty() || p.label.empty() || p.detail.empty()) {
            why = "a parameter line without its outcome, kind or detail";
            return false;
        }
        return true;
    };
    while (keyed("parameter", 11, f)) {
        ParameterResult p;
        if (!parameterLine(p))
            return damaged(why);
        // NaN PSRs never raise the maximum; if all are NaN it stays 0. Generated lines are left
        // out of it.
        if (p.psr > highest)
            highest = p.psr;
        res.parameters.push_back(p);
        ++at;
    }
    while (keyed("generated", 11, f)) {
        ParameterResult p;
        if (!parameterLine(p))
            return damaged(why);
        res.generated.push_back(p);
        ++at;
    }
    while (keyed("test", 6, f)) {
        TestResult t;
        unsigned long long line = 0, df = 0;
        // The upper limits also keep both casts to int below in range.
        if (!readWhole(f[1], line) || line > 100000000ULL || !readWhole(f[2], df) || df < 1 || df > 100000ULL)
            return damaged("a test line without its line number and degrees of freedom");
        t.line = static_cast<int>(line);
        t.df = static_cast<int>(df);
        if (!readNumber(f[3], t.statistic) || !readNumber(f[4], t.p) || !readNumber(f[5], t.beyond))
            return damaged("a test line whose statistic, p-value or share is not a number");
        // Either all three are known or none is (a singular covariance).
        const bool known = !std::isnan(t.statistic);
        // With a NaN statistic the p-value and share must be NaN as well; otherwise the statistic
        // must be at least 0 and the other two must lie in 0 to 1.
        if (known != !std::isnan(t.p) || known != !std::isnan(t.beyond) || (known && !(t.statistic >= 0.0))
            || (known && !(t.p >= 0.0 && t.p <= 1.0 && t.beyond >= 0.0 && t.beyond <= 1.0)))
            return damaged("a test line whose statistic, p-value and share do not fit together");
        res.tests.push_back(t);
        ++at;
    }
    // The loops above fix the order of the kinds, so a "parameter" line after a "generated" one
    // ends up here.
    if (at >= lines.size() || lines[at] != "end")
        return damaged("expected a \"parameter\", \"generated\" or \"test\" line or \"end\", found " + found());
    if (at + 1 != lines.size())
        return damaged("text after \"end\"");
    if (res.failed && (!res.parameters.empty() || !res.generated.empty() || !res.tests.empty())) {
        at = 6;
        return damaged("a failed fit with parameter lines");
    }
    if (!res.failed) {
        // The status and the highest PSR follow from the parameters' PSRs.
        const bool unconverged = res.highestPsr > kPsrCutOff;
        if ((status == "not converged") != unconverged) {
            at = 6;
            return damaged("the status \"" + status + "\" disagrees with the highest PSR");
        }
        if (res.parameters.empty()) {
            at = lines.size() - 1;
            return damaged("a fit without parameter lines");
        }
        // +inf also stands for a PSR that could not be computed from several chains.
        if (!(highest == res.highestPsr || res.highestPsr == HUGE_VAL)) {
            at = 7;
            return damaged("the highest PSR is not the highest of the parameters' PSRs");
        }
    }
    return ResultFileRead::Whole;
}

} // namespace zarvo
