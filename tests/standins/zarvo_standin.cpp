// zarvo-standin: a stand-in for the Zarvo computational engine. The tests start it as a
// real child process, and until the real engine is built it is the application tree's
// "zarvo", so that the studio can run a file from the start.
//
//   zarvo-standin [options...] SYNTAXFILE [options...] --output FILE [--traceplot DIR]
//   zarvo-standin --version
//   zarvo-standin --changelog
//
// The syntax file is the first argument naming an existing regular file (the values of
// --output and --traceplot aside); every other argument is accepted and ignored, so a
// stored parameter list may put options anywhere. Nothing is read from standard input.
//
// A syntax file without directives gives a plausible session: the analysis sections,
// a short iteration history, PSR and acceptance-rate tables and estimates for the
// MODEL command ("y ~ x1 x2"), on standard output and in the --output file.
//
// Directives are comment lines "#%name arguments" (leading blanks allowed). When a file
// has any, only they run, in file order; then the --output file is written, the trace
// files are written when --traceplot was given, and the process exits.
//
//   #%default-run          print the plausible session here (it then also fills the output file)
//   #%print TEXT           TEXT and a line feed on standard output
//   #%stderr TEXT          TEXT and a line feed on standard error
//   #%stderr-pieces TEXT   TEXT on standard error, then, once the reader has taken it, a line feed
//   #%stdout-lines N       N numbered lines of exactly 52 bytes on standard output
//   #%chunk BYTES          write size for stdout-lines (default 65536; lines may straddle writes)
//   #%rate N               at most N lines a second for stdout-lines (0, the default: no limit)
//   #%split-utf8           "split: caf" and the first byte of "é", then, once the reader has
//                          taken that, the second byte and a line feed
//   #%sync                 wait (at most 10 s) until the reader has taken all output so far
//   #%sleep-ms N           sleep N milliseconds
//   #%echo-args            "argc=N", "arg[i]=VALUE" for every argument and "cwd=DIR", one a line,
//                          on standard output and in the output file
//   #%output TEXT          add the line TEXT to the output file
//   #%no-output-file       do not write the --output file
//   #%trace params=P chains=C iterations=I
//                          size of the trace files (each key optional; defaults: the model's
//                          parameters, the CHAINS command or 2, 100 iterations)
//   #%no-trace             write no trace files even with --traceplot
//   #%empty-labels         a label file with its header only (no parameter to draw)
//   #%exit N               exit with code N at the end (default 0)
//   #%abort                abort() at this point (SIGABRT); nothing more is written
//
// Trace files, into the --traceplot folder: "labels.dat" (a header line, then one line per
// parameter such as "y" "Beta" "x1" 1) and burn1.csv ... burnC.csv (one line per iteration:
// the iteration number, then one value per parameter, comma-separated, no header).
// An unknown directive is reported on standard error and ends the run with exit code 2.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Model
{
    std::string outcome = "y";
    std::vector<std::string> predictors;
    std::string dataFile = "data.dat";
    long burn = 1000;
    long iterations = 10000;
    int chains = 2;
    unsigned long seed = 90291;
    bool chainsGiven = false;
};

struct Parameter
{
    std::string variable;
    std::string kind;
    std::string detail;
    double centre = 0;
};

void writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::exit(3);
        }
        data += n;
        size -= size_t(n);
    }
}

void writeAll(int fd, const std::string& text)
{
    writeAll(fd, text.data(), text.size());
}

void sleepMs(long ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Waits until the reading end of a pipe has taken everything written to fd. Anything that
// is not a pipe reports nothing pending and returns at once.
void waitDrained(int fd, long maxMs = 10000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
    int pending = 0;
    while (::ioctl(fd, FIONREAD, &pending) == 0 && pending > 0 && std::chrono::steady_clock::now() < until)
        sleepMs(1);
}

std::string trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return std::string();
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

std::string upper(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return s;
}

std::vector<std::string> words(const std::string& s)
{
    std::istringstream in(s);
    std::vector<std::string> out;
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

long firstNumber(const std::string& s, long fallback)
{
    for (const std::string& w : words(s)) {
        char* end = nullptr;
        const long v = std::strtol(w.c_str(), &end, 10);
        if (end != w.c_str())
            return v;
    }
    return fallback;
}

// Reads the commands "NAME: value;" of the syntax file, comments removed.
Model readModel(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line.substr(0, line.find('#')) + "\n";
    Model m;
    std::istringstream in(text);
    std::string command;
    while (std::getline(in, command, ';')) {
        const size_t colon = command.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = upper(trim(command.substr(0, colon)));
        const std::string value = trim(command.substr(colon + 1));
        if (name == "MODEL") {
            const size_t tilde = value.find('~');
            if (tilde != std::string::npos) {
                const std::vector<std::string> lhs = words(value.substr(0, tilde));
                if (!lhs.empty())
                    m.outcome = lhs.front();
                m.predictors = words(value.substr(tilde + 1));
            }
        } else if (name == "DATA" && !value.empty()) {
            m.dataFile = value;
        } else if (name == "BURN") {
            m.burn = std::max(1L, firstNumber(value, m.burn));
        } else if (name == "ITERATIONS" || name == "ITER" || name == "NITERATIONS") {
            m.iterations = std::max(1L, firstNumber(value, m.iterations));
        } else if (name == "CHAINS" || name == "CHAIN") {
            m.chains = int(std::clamp(firstNumber(value, m.chains), 1L, 64L));
            m.chainsGiven = true;
        } else if (name == "SEED") {
            m.seed = (unsigned long)std::labs(firstNumber(value, long(m.seed)));
        }
    }
    if (m.predictors.empty())
        m.predictors = {"x1", "x2"};
    return m;
}

// A small deterministic generator, so that every run prints the same numbers.
struct Random
{
    unsigned long long state;
    explicit Random(unsigned long seed)
        : state(seed * 6364136223846793005ULL + 1442695040888963407ULL)
    {
    }
    double uniform()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return double(state >> 11) / double(1ULL << 53);
    }
    double normal() { return std::sqrt(-2.0 * std::log(1.0 - uniform())) * std::cos(6.283185307179586 * uniform()); }
};

std::vector<Parameter> modelParameters(const Model& m, int count)
{
    std::vector<Parameter> all;
    all.push_back({m.outcome, "Beta", "Intercept", 0.25});
    for (size_t i = 0; i < m.predictors.size(); ++i)
        all.push_back({m.outcome, "Beta", m.predictors[i], 0.5 - 0.3 * double(i)});
    all.push_back({m.outcome, "Variance", "Residual Var.", 0.9});
    if (count <= 0)
        return all;
    std::vector<Parameter> out;
    for (int k = 1; k <= count; ++k) {
        if (k == 1)
            out.push_back(all.front());
        else if (k == count)
            out.push_back(all.back());
        else if (size_t(k - 1) < m.predictors.size())
            out.push_back(all[size_t(k - 1)]);
        else
            out.push_back({m.outcome, "Beta", "x" + std::to_string(k - 1), 0.1 * (k % 7)});
    }
    return out;
}

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buffer, sizeof buffer, fmt, args);
    va_end(args);
    return buffer;
}

const char* const rule = "---------------------------------------------------------------------------\n";

// The plausible session. Output goes out section by section, the iteration history a
// line at a time, as an engine's progress does.
std::string defaultRun(const Model& m)
{
    std::string all;
    auto emit = [&all](const std::string& text) {
        writeAll(1, text);
        all += text;
    };
    Random random(m.seed);
    const std::vector<Parameter> params = modelParameters(m, 0);

    emit("ZARVO STAND-IN ENGINE 0.1 (a substitute for the Zarvo computational engine)\n\n");
    emit("ALGORITHMIC OPTIONS SPECIFIED:\n\n");
    emit(format("  Number of burn-in iterations:            %ld\n", m.burn));
    emit(format("  Number of iterations for estimates:      %ld\n", m.iterations));
    emit(format("  Number of chains:                        %d\n", m.chains));
    emit(format("  Seed:                                    %lu\n\n", m.seed));
    emit("DATA INFORMATION:\n\n");
    emit("  Data file:                               " + m.dataFile + "\n");
    emit("  Sample size:                             500\n\n");
    emit("MODEL INFORMATION:\n\n");
    emit("  Outcome Variable:  " + m.outcome + "\n");
    std::string predictors;
    for (const std::string& p : m.predictors)
        predictors += " " + p;
    emit("  Complete predictor: " + predictors + "\n\n");
    emit("WARNING MESSAGES:\n\n  No warning messages.\n\n");
    emit("ITERATION HISTORY:\n\n");
    for (int step = 1; step <= 10; ++step) {
        const long it = m.burn * step / 10;
        emit(format("  Burn-in iteration %8ld of %ld   highest PSR %6.3f\n", it, m.burn,
                    1.0 + 0.5 / double(step * step) + 0.01 * random.uniform()));
        sleepMs(20);
    }
    emit("\nBURN-IN POTENTIAL SCALE REDUCTION (PSR) OUTPUT:\n\n");
    emit("  NOTE: Split chain PSR is being used.\n\n");
    emit(format("  Comparing iterations across %d chains     Highest PSR   Parameter #\n", m.chains));
    for (int step = 1; step <= 5; ++step) {
        const long to = m.burn * step / 5;
        emit(format("  %15ld to %-10ld      %6.3f        %3d\n", to / 2 + 1, to, 1.0 + 0.3 / double(step * step),
                    1 + step % int(params.size())));
    }
    emit("\nMETROPOLIS-HASTINGS ACCEPTANCE RATES:\n\n");
    for (int c = 1; c <= m.chains; ++c) {
        emit(format("  Chain %d:\n\n", c));
        emit("  Variable                            Lowest   Highest\n");
        for (const std::string& p : m.predictors)
            emit(format("  %-32s    %5.3f     %5.3f\n", p.c_str(), 0.42 + 0.05 * random.uniform(),
                        0.50 + 0.05 * random.uniform()));
        emit("\n");
    }
    emit("  NOTE: Suitable acceptance rates range from 0.25 to 0.50.\n\n");
    emit("OUTCOME MODEL ESTIMATES:\n\n");
    emit(format("  Summaries based on %ld iterations using %d chains.\n\n", m.iterations, m.chains));
    emit("Outcome Variable:  " + m.outcome + "\n\n");
    emit(rule);
    emit("Parameters                 Median     StdDev       2.5%      97.5%     PSR      N_Eff\n");
    emit(rule);
    emit("\nVariances:\n");
    const auto row = [&](const Parameter& p, const std::string& name) {
        const double sd = 0.04 + 0.03 * random.uniform();
        emit(format("  %-22s %9.3f  %9.3f  %9.3f  %9.3f  %6.3f  %9.3f\n", name.c_str(), p.centre, sd,
                    p.centre - 1.96 * sd, p.centre + 1.96 * sd, 1.0 + 0.002 * random.uniform(),
                    8000 + 4000 * random.uniform()));
    };
    row(params.back(), "Residual Var.");
    emit("\nCoefficients:\n");
    for (size_t i = 0; i + 1 < params.size(); ++i)
        row(params[i], params[i].detail);
    emit("\n");
    emit(rule);
    return all;
}

// A count of -1 writes a label file with its header only: no parameter to draw.
bool writeTrace(const std::string& dir, const Model& m, int count, int chains, long iterations)
{
    const std::vector<Parameter> params = count < 0 ? std::vector<Parameter>() : modelParameters(m, count);
    {
        std::ofstream labels(dir + "/labels.dat");
        labels << "\"Variable\" \"Kind\" \"Detail\" Column\n";
        for (size_t k = 0; k < params.size(); ++k)
            labels << '"' << params[k].variable << "\" \"" << params[k].kind << "\" \"" << params[k].detail << "\" "
                   << (k + 1) << "\n";
        if (!labels.flush())
            return false;
    }
    for (int c = 1; c <= chains; ++c) {
        std::ofstream burn(dir + "/burn" + std::to_string(c) + ".csv");
        Random random(m.seed + 7919UL * unsigned(c));
        std::vector<double> value(params.size());
        for (size_t k = 0; k < params.size(); ++k)
            value[k] = params[k].centre + 0.6 * double(c - 1) - 0.3;
        for (long i = 1; i <= iterations; ++i) {
            burn << i;
            for (size_t k = 0; k < params.size(); ++k) {
                value[k] = params[k].centre + 0.9 * (value[k] - params[k].centre) + 0.05 * random.normal();
                burn << ',' << format("%.6f", value[k]);
            }
            burn << '\n';
        }
        if (!burn.flush())
            return false;
    }
    return true;
}

// Writes value / 10^decimals right-aligned in width characters, at most 16 of them.
char* putFixed(char* at, long value, int width, int decimals)
{
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    unsigned long v = negative ? 0UL - (unsigned long)value : (unsigned long)value;
    for (int d = 0; d < decimals; ++d, v /= 10)
        digits[n++] = char('0' + v % 10);
    if (decimals > 0)
        digits[n++] = '.';
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v > 0);
    if (negative)
        digits[n++] = '-';
    for (int pad = width - n; pad > 0; --pad)
        *at++ = ' ';
    while (n > 0)
        *at++ = digits[--n];
    return at;
}

// Line i of stdout-lines: its number and four values that wander, in fixed widths, so that
// every line is exactly 52 bytes. Formatted by hand: printf of doubles would make the
// stand-in, not the reader, the slow end of the pipe.
size_t numberedLine(char* line, long i)
{
    const long a = (i * 7919L) % 6000001L - 3000000L;
    const long b = 2000000L - (i * 104729L) % 4000001L;
    const long c = ((i * i) % 1999999L) - 999999L;
    const long d = (i * 618034L) % 1000L;
    char* at = putFixed(line, i % 10000000L, 7, 0);
    *at++ = ' ';
    *at++ = ' ';
    at = putFixed(at, a, 10, 6);
    *at++ = ' ';
    *at++ = ' ';
    at = putFixed(at, b, 10, 6);
    *at++ = ' ';
    *at++ = ' ';
    at = putFixed(at, c, 10, 6);
    *at++ = ' ';
    *at++ = ' ';
    at = putFixed(at, d, 6, 3);
    *at++ = '\n';
    return size_t(at - line);
}

void printLines(long count, size_t chunk, double rate)
{
    std::string buffer;
    buffer.reserve(chunk + 64);
    const auto start = std::chrono::steady_clock::now();
    auto flush = [&buffer, chunk](bool all) {
        size_t at = 0;
        while (buffer.size() - at >= chunk || (all && at < buffer.size())) {
            const size_t n = std::min(chunk, buffer.size() - at);
            writeAll(1, buffer.data() + at, n);
            at += n;
        }
        buffer.erase(0, at);
    };
    char line[64];
    for (long i = 1; i <= count; ++i) {
        if (rate > 0) {
            const auto due = start + std::chrono::duration<double>(double(i - 1) / rate);
            if (std::chrono::steady_clock::now() < due) {
                flush(true);
                std::this_thread::sleep_until(due);
            }
        }
        buffer.append(line, numberedLine(line, i));
        if (buffer.size() >= chunk)
            flush(false);
    }
    flush(true);
}

bool isRegularFile(const char* path)
{
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

int fail(const std::string& message, int code)
{
    writeAll(2, "ERROR: " + message + "\n");
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    std::string syntaxFile;
    std::string outputFile;
    std::string traceDir;
    bool haveTraceDir = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--version") {
            writeAll(1, "zarvo-standin 0.1.0 (stand-in for the Zarvo computational engine)\n");
            return 0;
        }
        if (arg == "--changelog") {
            writeAll(1, "Zarvo stand-in engine change log\n\n"
                        "0.1.0\n"
                        "  - Prints a plausible session and writes the output and trace files.\n"
                        "  - Directives in the syntax file drive the behaviour tests need.\n");
            return 0;
        }
        if (arg == "--output" || arg == "--traceplot") {
            if (i + 1 >= argc)
                return fail(arg + " needs a value", 2);
            (arg == "--output" ? outputFile : traceDir) = argv[++i];
            haveTraceDir = haveTraceDir || arg == "--traceplot";
        } else if (syntaxFile.empty() && isRegularFile(argv[i])) {
            syntaxFile = arg;
        }
    }
    if (syntaxFile.empty())
        return fail("no syntax file among the arguments", 2);

    std::vector<std::string> lines;
    {
        std::ifstream in(syntaxFile);
        if (!in)
            return fail("cannot read the syntax file " + syntaxFile, 2);
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
    }
    const Model model = readModel(lines);

    bool anyDirective = false;
    for (const std::string& line : lines)
        anyDirective = anyDirective || trim(line).rfind("#%", 0) == 0;

    std::string output;
    bool writeOutput = true;
    bool writeTraces = true;
    bool emptyLabels = false;
    int exitCode = 0;
    int traceParams = 0;
    int traceChains = model.chainsGiven ? model.chains : 2;
    long traceIterations = 100;
    size_t chunk = 65536;
    double rate = 0;

    if (!anyDirective) {
        output = defaultRun(model);
    } else {
        output = "ZARVO STAND-IN OUTPUT\n\nSyntax file: " + syntaxFile + "\n";
        for (const std::string& raw : lines) {
            const std::string line = trim(raw);
            if (line.rfind("#%", 0) != 0)
                continue;
            const size_t space = line.find(' ');
            const std::string name = line.substr(2, space == std::string::npos ? std::string::npos : space - 2);
            const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
            if (name == "default-run") {
                output = defaultRun(model);
            } else if (name == "print") {
                writeAll(1, rest + "\n");
            } else if (name == "stderr") {
                writeAll(2, rest + "\n");
            } else if (name == "stderr-pieces") {
                writeAll(2, rest);
                waitDrained(2);
                writeAll(2, "\n");
            } else if (name == "stdout-lines") {
                printLines(std::max(0L, firstNumber(rest, 0)), chunk, rate);
            } else if (name == "chunk") {
                chunk = size_t(std::max(1L, firstNumber(rest, 65536)));
            } else if (name == "rate") {
                rate = double(std::max(0L, firstNumber(rest, 0)));
            } else if (name == "split-utf8") {
                writeAll(1, "split: caf\xC3");
                waitDrained(1);
                writeAll(1, "\xA9\n");
            } else if (name == "sync") {
                waitDrained(1);
                waitDrained(2);
            } else if (name == "sleep-ms") {
                sleepMs(std::max(0L, firstNumber(rest, 0)));
            } else if (name == "echo-args") {
                std::string echo = "argc=" + std::to_string(argc - 1) + "\n";
                for (int i = 1; i < argc; ++i)
                    echo += "arg[" + std::to_string(i) + "]=" + argv[i] + "\n";
                char cwd[4096];
                echo += std::string("cwd=") + (::getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
                writeAll(1, echo);
                output += echo;
            } else if (name == "output") {
                output += rest + "\n";
            } else if (name == "no-output-file") {
                writeOutput = false;
            } else if (name == "trace") {
                for (const std::string& w : words(rest)) {
                    const size_t eq = w.find('=');
                    const std::string key = w.substr(0, eq);
                    const long value = eq == std::string::npos ? 0 : std::atol(w.c_str() + eq + 1);
                    if (key == "params")
                        traceParams = int(std::clamp(value, 1L, 100000L));
                    else if (key == "chains")
                        traceChains = int(std::clamp(value, 1L, 1000L));
                    else if (key == "iterations")
                        traceIterations = std::clamp(value, 1L, 100000000L);
                    else
                        return fail("unknown #%trace key " + key, 2);
                }
            } else if (name == "no-trace") {
                writeTraces = false;
            } else if (name == "empty-labels") {
                emptyLabels = true;
            } else if (name == "exit") {
                exitCode = int(firstNumber(rest, 0));
            } else if (name == "abort") {
                std::abort();
            } else {
                return fail("unknown directive #%" + name, 2);
            }
        }
    }

    if (writeOutput && !outputFile.empty()) {
        std::ofstream out(outputFile, std::ios::binary | std::ios::trunc);
        out << output;
        if (!out.flush())
            return fail("cannot write the output file " + outputFile, 1);
    }
    if (writeTraces && haveTraceDir
        && !writeTrace(traceDir, model, emptyLabels ? -1 : traceParams, traceChains, traceIterations))
        return fail("cannot write the trace files into " + traceDir, 1);
    return exitCode;
}
