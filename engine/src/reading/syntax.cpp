/*
 * Turns the text of a command file into a filled SyntaxSpec, or into one error message with the
 * file name and, where there is one, the line. The text passes through two stages: splitCommands
 * cuts it into commands and statements and remembers their line numbers, then interpretCommands
 * gives each command its meaning and, once all have been read, checks which of them may stand
 * together. Both stages stop at the first problem, put the message in error and return false, so a
 * SyntaxSpec may be partly filled after a failure. Names are checked for form here, not against
 * the data.
 */
#include "reading/syntax.h"

#include "reading/expressions.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include <sys/stat.h>

namespace zarvo {

std::string errorText(const std::string& file, int line, const std::string& message)
{
    std::string s = "ERROR: " + file;
    if (line > 0)
        s += ":" + std::to_string(line);
    return s + ": " + message;
}

// Puts user text into messages without letting a long statement flood them. Up to 80 bytes are
// shown whole; longer text is cut, marked with "..." and followed by its full size.
std::string quoted(const std::string& text)
{
    constexpr std::size_t kMost = 80;
    if (text.size() <= kMost)
        return "\"" + text + "\"";
    // text[cut] is the first byte left out. If it has the bit pattern 10xxxxxx it continues a
    // character begun earlier, so the cut moves back to that character's first byte. With a
    // two-byte character at positions 79 and 80, cut goes from 80 to 79 and the whole character is
    // dropped.
    std::size_t cut = kMost;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut; // not inside a UTF-8 sequence
    return "\"" + text.substr(0, cut) + "...\" (" + std::to_string(text.size()) + " characters)";
}

// Left in place, the mark would stand before the first keyword, and commandPrefix, which wants a
// letter first, would not see a command there. Text shorter than three bytes simply compares
// unequal.
std::string withoutByteOrderMark(std::string text)
{
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    return text;
}

// Fills text before parsing starts, so the caller has the file's contents even when the syntax
// turns out to be wrong. It stays untouched only when the file cannot be opened.
bool readSyntaxFile(const std::string& path, std::string& text, SyntaxSpec& syntaxSpec, std::string& error)
{
    // Binary mode hands over the bytes as stored; the "\r" of Windows line ends is then treated as
    // a blank by isSpace.
    std::ifstream file(path, std::ios::binary);
    struct stat info {};
    // On some systems a directory opens like a file and would then read as empty text, which would
    // give a misleading message later. If stat itself fails, the state of the stream alone
    // decides.
    if (!file || (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
        error = errorText(path, 0, "cannot open the syntax file.");
        return false;
    }
    text = withoutByteOrderMark(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
    return parseSyntax(text, path, syntaxSpec, error);
}

// Reads a finite decimal number that fills the whole text. The character filter comes first, then
// strtod must use everything: "1e5" passes, "1-2" passes the filter but leaves "-2" unread and is
// refused, "1e999" overflows to infinity and is refused. The output may have been overwritten even
// when the result is false, so use it only after true.
bool decimalNumber(const std::string& text, double& value)
{
    // strtod alone would also read "0x1A" as 26, and "infinity".
    if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos)
        return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // The first test catches text such as "+-", from which strtod converts nothing and leaves end
    // at the start.
    return end != text.c_str() && *end == '\0' && std::isfinite(value);
}

namespace {

// A fixed list of blanks that does not depend on the locale and takes a plain char, including the
// negative values that bytes of UTF-8 text can have.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Narrows the half-open range [b, e) from both ends. For text of blanks only, b reaches e, the
// second loop does not run and the result is empty.
std::string trim(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && isSpace(s[b]))
        ++b;
    while (e > b && isSpace(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// The cast to unsigned char is needed because toupper is undefined for negative values, which
// non-ASCII bytes have where char is signed. Keywords are compared in this form.
std::string upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A file name as written, without the quotes around it ("my imps.dat" or 'my imps.dat'),
// as DATA, OUTFILE and RANDOMEFFECT read theirs.
std::string unquotedPath(const std::string& path)
{
    // The length test matters for a single quote character, whose front and back are the same:
    // without it the character would count as a pair and be lost. Quotes that do not match are
    // kept as part of the name.
    if (path.size() >= 2 && (path.front() == '"' || path.front() == '\'') && path.back() == path.front())
        return path.substr(1, path.size() - 2);
    return path;
}

// Used to match the words inside a statement, such as "stacked", "groupmean" or "psr", in any
// case. Variable names are not passed through it when they are stored, so "X1" and "x1" remain two
// names.
std::string lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Words separated by blanks or commas.
std::vector<std::string> words(const std::string& s)
{
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (isSpace(c) || c == ',') {
            // An empty word is not stored, so "a, b" gives two words although a comma and a blank
            // stand between them.
            if (!cur.empty())
                out.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // The last word has no separator behind it to push it out.
    if (!cur.empty())
        out.push_back(cur);
    return out;
}

// Statement text with its line breaks and runs of blanks made single blanks.
std::string oneLine(const std::string& s)
{
    std::string out;
    // Remembers that a blank is due and writes it only when another character follows, so "y  ~\n
    // x1" becomes "y ~ x1". Messages and the later searches in a statement therefore never meet a
    // line break.
    bool blank = false;
    for (char c : trim(s)) {
        if (isSpace(c)) {
            blank = true;
            continue;
        }
        if (blank)
            out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// Length of a leading "word :" (word of letters, digits and underscores
// starting with a letter), 0 when the statement does not start a command.
std::size_t commandPrefix(const std::string& s, std::string& keyword)
{
    std::size_t i = 0;
    if (i >= s.size() || !std::isalpha(static_cast<unsigned char>(s[i])))
        return 0;
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_'))
        ++i;
    std::size_t j = i;
    // Only blanks and tabs may stand between the word and its colon. A colon on the next line does
    // not make a command.
    while (j < s.size() && (s[j] == ' ' || s[j] == '\t'))
        ++j;
    if (j >= s.size() || s[j] != ':')
        return 0;
    keyword = s.substr(0, i);
    // The length includes the colon, so the caller can take everything from that position as the
    // rest. For "MODEL : y" the word ends at 5, the colon is at 6 and the result is 7. The keyword
    // is handed back as typed, not in upper case.
    return j + 1;
}

// Accepts an optional sign and decimal digits, with both bounds included, and leaves value alone
// on failure. A lone "-" gets through the character loop but is refused below, because strtoll
// converts nothing and end still points at the sign.
bool parseWhole(const std::string& text, long long minimum, long long maximum, long long& value)
{
    if (text.empty())
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])) && !(i == 0 && (text[i] == '-' || text[i] == '+')))
            return false;
    // strtoll sets errno on overflow but does not clear it on success, so a value left by an
    // earlier call would make a good number fail.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < minimum || v > maximum)
        return false;
    value = v;
    return true;
}

// Allows digits only, because strtoull would accept "-1" and wrap it round to the largest value.
// Twenty characters is the length of 18446744073709551615; a twenty-digit number above that is
// caught through errno.
bool parseUnsigned64(const std::string& text, std::uint64_t& value)
{
    if (text.empty() || text.size() > 20)
        return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    value = static_cast<std::uint64_t>(v);
    return true;
}

const std::set<std::string>& notSupportedYet()
{
    // Known words of the command language whose models or features this
    // engine does not fit yet.
    static const std::set<std::string> names{};
    // A name listed in this set counts as a keyword in isKeyword, so it is not reported as
    // unknown; interpretCommands refuses it with its own message once it has a statement.
    return names;
}

// Brings the accepted spellings of a command to one name and expects upper case; a word without an
// entry comes back unchanged. Branching and the search for duplicates use the result, while
// messages show the spelling the user chose.
std::string canonical(const std::string& keyword)
{
    static const std::map<std::string, std::string> aliases{
        {"ITER", "ITERATIONS"},   {"NITER", "ITERATIONS"}, {"NITERATIONS", "ITERATIONS"},
        {"NIMP", "NIMPS"},        {"CHAIN", "CHAINS"},     {"CENTERING", "CENTER"},
        {"PLOTS", "PLOT"},        {"SIMPLEEFFECTS", "SIMPLE"}, {"WALDTEST", "TEST"},
        {"PARAMETER", "PARAMETERS"}, {"RANDEFF", "RANDOMEFFECT"}, {"WEIGHTS", "WEIGHT"},
        {"FACTORS", "FACTOR"}, {"PHANTOMS", "PHANTOM"}};
    const auto it = aliases.find(keyword);
    return it == aliases.end() ? keyword : it->second;
}

// Takes the canonical name: "ITER" is not in the list, only "ITERATIONS" is, so callers run
// canonical first. A new command needs an entry here and a branch in interpretCommands; with the
// entry alone it would be accepted and have no effect.
bool isKeyword(const std::string& canonicalName)
{
    static const std::set<std::string> supported{"DATA",   "VARIABLES", "MISSING", "SEED",    "BURN",
                                                 "THIN",   "ITERATIONS", "NIMPS",  "FIXED",   "CENTER",
                                                 "CHAINS", "OPTIONS",   "SAVE",    "MODEL",   "OUTPUT",
                                                 "PLOT",   "CLUSTERID", "ORDINAL", "NOMINAL", "LOGISTIC",
                                                 "DROPOUT", "MISIND", "SIMULATE", "PARAMETERS", "TEST",
                                                 "SIMPLE", "OUTFILE", "DEBUG", "COMPUTE", "TRANSFORM", "FILTER", "BYGROUP", "FCS",
                                                 "RANDOMEFFECT", "WEIGHT", "COUNT", "TIMEID",
                                                 "LATENT", "FACTOR", "PHANTOM"};
    return supported.count(canonicalName) || notSupportedYet().count(canonicalName);
}

// A command keyword at the start of a later line of a statement: the
// statement before it has lost its ";". Returns that line (0: none).
int commandInside(const std::string& statement, int firstLine, std::string& keyword)
{
    // Counting starts at the statement's own first line, which is not examined itself, since a
    // keyword there is the proper start of the command.
    int line = firstLine;
    for (std::size_t i = 0; i < statement.size(); ++i) {
        if (statement[i] != '\n')
            continue;
        ++line;
        std::size_t b = i + 1;
        while (b < statement.size() && (statement[b] == ' ' || statement[b] == '\t' || statement[b] == '\r'))
            ++b;
        std::string word;
        // A piece of 64 bytes is enough to hold a keyword with its colon and saves copying the
        // rest of the statement for each line.
        const std::size_t prefix = commandPrefix(statement.substr(b, 64), word);
        // Only known commands count, so a line that begins with another word and a colon does not
        // raise this error. For "MODEL: y ~ x1" followed on the next line by "SEED: 1;" the second
        // line is returned and "SEED:" is quoted.
        if (prefix > 0 && isKeyword(canonical(upper(word)))) {
            keyword = statement.substr(b, prefix);
            return line;
        }
    }
    return 0;
}

} // namespace

bool splitCommands(const std::string& text, const std::string& fileName, std::vector<Command>& commands,
                   std::string& error)
{
    commands.clear();
    int line = 1;
    std::string current;
    // Line of the first non-blank character of the current statement, 0 while none has begun.
    // Nothing is collected before that character, so current begins exactly on startLine, which
    // the line counts in commandInside and below rely on.
    int startLine = 0;
    bool inComment = false;

    // Closes the collected statement. The state is copied and cleared before the first return, so
    // the next statement begins with an empty text and no line, whichever way this one ends.
    auto finishStatement = [&]() -> bool {
        const std::string stmt = trim(current);
        current.clear();
        const int stmtLine = startLine;
        startLine = 0;
        // A stray ";" or a doubled one is no error.
        if (stmt.empty())
            return true;
        std::string inside;
        // Must come before the statement is taken apart: afterwards its line breaks are gone, and
        // the swallowed command would look like part of the statement before it.
        if (const int at = commandInside(stmt, stmtLine, inside)) {
            error = errorText(fileName, at, "a \";\" is probably missing before " + quoted(inside)
                                                + ": the statement before it does not end.");
            return false;
        }
        std::string keyword;
        const std::size_t prefix = commandPrefix(stmt, keyword);
        if (prefix > 0) {
            Command c;
            c.keyword = upper(keyword);
            c.line = stmtLine;
            // The first statement may start on a later line than its keyword.
            std::size_t restStart = prefix;
            while (restStart < stmt.size() && isSpace(stmt[restStart]))
                ++restStart;
            const int restLine = stmtLine + static_cast<int>(std::count(stmt.begin(), stmt.begin() + static_cast<std::ptrdiff_t>(restStart), '\n'));
            const std::string rest = oneLine(stmt.substr(restStart));
            // A keyword with nothing behind it is still stored, with no statements. Later
            // statements can attach to it, so "MODEL:;" followed by "y ~ x;" gives MODEL one
            // statement.
            if (!rest.empty())
                c.statements.push_back({rest, restLine});
            commands.push_back(c);
            return true;
        }
        // There is no earlier command to attach this statement to, and back() on an empty list
        // would be undefined.
        if (commands.empty()) {
            error = errorText(fileName, stmtLine,
                              "expected a command (a keyword followed by \":\") but found " + quoted(oneLine(stmt)) + ".");
            return false;
        }
        commands.back().statements.push_back({oneLine(stmt), stmtLine});
        return true;
    };

    for (char c : text) {
        if (c == '\n') {
            // A comment ends with its line. The break itself is kept inside a running statement,
            // because the later line counts depend on it.
            inComment = false;
            if (!current.empty())
                current += '\n';
            ++line;
            continue;
        }
        if (inComment)
            continue;
        // Everything up to the end of the line is dropped, so a ";" in a comment does not end a
        // statement. This test does not look at quotes.
        if (c == '#') {
            inComment = true;
            continue;
        }
        if (c == ';') {
            if (!finishStatement())
                return false;
            continue;
        }
        // Blanks before a statement neither start it nor are collected; from its first other
        // character on, blanks are kept.
        if (startLine == 0 && !isSpace(c))
            startLine = line;
        if (startLine != 0)
            current += c;
    }
    // Whatever is left after the last ";" must be blank. The message points to where the
    // unfinished statement began, not to the end of the file.
    const std::string rest = trim(current);
    if (!rest.empty()) {
        error = errorText(fileName, startLine, "the statement " + quoted(oneLine(rest)) + " does not end with \";\".");
        return false;
    }
    return true;
}

// Fills syntaxSpec command by command and then checks the combinations. The spec is not cleared
// here, and equations, computed variables, filters, counts and dropout models are appended, so it
// should be passed in fresh. A false result can leave it half filled.
bool interpretCommands(const std::vector<Command>& commands, const std::string& fileName, SyntaxSpec& syntaxSpec,
                       std::string& error)
{
    syntaxSpec.fileName = fileName;
    std::map<std::string, int> seen; // canonical keyword -> line

    // Returns false in every case, so an error can be set and passed on with one "return
    // fail(...)".
    auto fail = [&](int line, const std::string& message) {
        error = errorText(fileName, line, message);
        return false;
    };

    // "outcome ~ predictors" with products ("x1*x2") and, where allowed, "| slopes".
    auto parseEquation = [&](const Statement& s, const std::string& kw, bool slopesAllowed, EquationSpec& eq) {
        const std::size_t tilde = s.text.find('~');
        if (tilde == std::string::npos)
            return fail(s.line, kw + ": expected an equation \"outcome ~ predictors\", found " + quoted(s.text) + ".");
        eq.line = s.line;
        const std::vector<std::string> left = words(s.text.substr(0, tilde));
        // The left side must be one word: "y z ~ x" and "~ x" are both refused.
        if (left.size() != 1)
            return fail(s.line, kw + ": an equation needs one outcome before \"~\", found "
                                    + quoted(trim(s.text.substr(0, tilde))) + ".");
        eq.outcome = left.front();
        std::string right = s.text.substr(tilde + 1);
        const std::size_t bar = right.find('|');
        if (bar != std::string::npos) {
            if (!slopesAllowed)
                return fail(s.line, kw + ": random slopes (after \"|\") belong in MODEL, found " + quoted(s.text) + ".");
            // "y ~ x1 w | x1;": the predictors after the bar get random slopes.
            std::string slopes = right.substr(bar + 1);
            // Plus signs are optional between names, so "| x1 + x2" and "| x1 x2" give the same
            // two slopes.
            std::replace(slopes.begin(), slopes.end(), '+', ' ');
            eq.randomSlopes = words(slopes);
            // Slopes are plain names. A product is refused here, and so is a second bar, which is
            // still in this text because the split was made at the first one.
            if (eq.randomSlopes.empty() || slopes.find_first_of("|*~") != std::string::npos)
                return fail(s.line, kw + ": after \"|\" name the predictors with random slopes, found "
                                        + quoted(trim(right.substr(bar + 1))) + ".");
            // Only the part before the bar goes on to the terms. For "y ~ x1 w | x1" the terms are
            // x1 and w, and x1 is listed in randomSlopes as well.
            right = right.substr(0, bar);
        }
        // "x1 + x2" and "x1 x2" mean the same, so plus signs become blanks before the scan.
        std::replace(right.begin(), right.end(), '+', ' ');
        // "x1 (a)" or "x1(a)": a label in parentheses names the coefficient of the term before it;
        // "x1@0.5" fixes it, "x1 (= a)" makes it equal to the coefficient labelled a.
        struct Item
        {
            // text is the term as typed, still with any "*" and "@". At most one of label and tie
            // is set, because a second pair of parentheses after the same term is refused.
            std::string text, label, tie;
        };
        std::vector<Item> items;
        // Tests for an ASCII name that starts with a letter or "_". The variable inside a lagged
        // predictor is held to the same rule.
        auto isLabelName = [](const std::string& label) {
            return !label.empty() && (std::isalpha(static_cast<unsigned char>(label[0])) || label[0] == '_')
                   && label.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.")
                          == std::string::npos;
        };
        // The equation reader also serves DROPOUT, where labels, equal coefficients and fixed
        // values are refused; this flag tells the two apart.
        const bool inModel = kw == "MODEL" || canonical(upper(kw)) == "MODEL";
        for (std::size_t i = 0; i < right.size();) {
            const char c = right[i];
            if (isSpace(c) || c == ',') {
                ++i;
            } else if (c == '(') {
                const std::size_t close = right.find(')', i);
                // A missing ")" is turned into an empty label, so both mistakes end in the same
                // message below.
                std::string label = close == std::string::npos ? std::string() : trim(right.substr(i + 1, close - i - 1));
                const bool tie = !label.empty() && label[0] == '=';
                if (tie)
                    label = trim(label.substr(1));
                if (close == std::string::npos || label.empty())
                    return fail(s.line, kw + ": a label is a name in parentheses after a term, such as \"x1 (a)\" (or "
                                            "\"x1 (= a)\" for a coefficient equal to the one labelled a); found "
                                            + quoted(trim(right.substr(i))) + ".");
                const std::string written = "(" + std::string(tie ? "= " : "") + label + ")";
                // Parentheses refer to the last item read. There must be one, and it must not have
                // a label or a tie already, so "x1 (a) (b)" is refused.
                if (items.empty() || !items.back().label.empty() || !items.back().tie.empty())
                    return fail(s.line, kw + ": the label " + quoted(written)
                                            + " follows no term; write it after the term it names, as in \"y ~ x1 (a);\".");
                if (!isLabelName(label))
                    return fail(s.line, kw + ": the label " + quoted(label) + " is not a name (a letter, then letters, digits, "
                                            "\"_\" or \".\").");
                if (!inModel)
                    return fail(s.line, kw + ": labels name coefficients of MODEL; found " + quoted(written) + ".");
                (tie ? items.back().tie : items.back().label) = label;
                i = close + 1;
            } else {
                // A word also ends at "(", so "x1(a)" is read like "x1 (a)": first the term, then
                // in the next round its label.
                std::size_t j = i;
                while (j < right.size() && !isSpace(right[j]) && right[j] != ',' && right[j] != '(')
                    ++j;
                std::string word = right.substr(i, j - i);
                // "lag1(x)", "lag1c(x)": a lagged predictor (TIMEID), one name, not a label.
                const std::string function = lower(word.substr(word.rfind('*') == std::string::npos ? 0 : word.rfind('*') + 1));
                // The parenthesis must follow directly. "lag1(x)" is a lagged predictor, while
                // "lag1 (x)" is a variable lag1 with the label x. Only the part after the last "*"
                // is compared, so "w*lag1(x)" is recognised too.
                if (j < right.size() && right[j] == '(' && (function == "lag1" || function == "lag1c")) {
                    const std::size_t close = right.find(')', j);
                    const std::string inner = close == std::string::npos ? std::string() : trim(right.substr(j + 1, close - j - 1));
                    if (!isLabelName(inner))
                        return fail(s.line, kw + ": a lagged predictor is written " + function + "(x) with one variable x; found "
                                                + quoted(trim(right.substr(i, close == std::string::npos ? std::string::npos : close + 1 - i)))
                                                + ".");
                    // Brings the lag to one spelling, so "LAG1( x )" and "lag1(x)" become the same
                    // name. The "(" that stays in the name is also how the check for TIMEID near
                    // the end recognises a lagged predictor.
                    word = word.substr(0, word.size() - function.size()) + function + "(" + inner + ")";
                    j = close + 1;
                    // Text that touches the ")" belongs to the same term: "lag1(x)*w" stays one
                    // product and "lag1(x)@0.5" one fixed coefficient.
                    while (j < right.size() && !isSpace(right[j]) && right[j] != ',' && right[j] != '(')
                        word += right[j++];
                }
                items.push_back({word, std::string(), std::string()});
                i = j;
            }
        }
        // Terms are built only after the whole right side has been scanned, because a label or tie
        // stands behind the term it belongs to.
        for (const Item& item : items) {
            TermSpec term;
            term.label = item.label;
            term.tie = item.tie;
            std::string w = item.text;
            const std::size_t at = w.find('@');
            if (at != std::string::npos) {
                if (!inModel)
                    return fail(s.line, kw + ": only coefficients of MODEL can be fixed; found " + quoted(w) + ".");
                if (at == 0 || !decimalNumber(w.substr(at + 1), term.value))
                    return fail(s.line, kw + ": a fixed coefficient is written as the term, \"@\" and a number, such as "
                                            "\"x1@0.5\"; found " + quoted(w) + ".");
                // A fixed coefficient may carry a label of its own, but a fixed value and a tie
                // would give the same coefficient two rules.
                if (!term.tie.empty())
                    return fail(s.line, kw + ": the coefficient of " + quoted(w.substr(0, at))
                                            + " is both fixed and set equal to " + quoted(term.tie) + "; give one of them.");
                term.fixed = true;
                w = w.substr(0, at);
            }
            // "1" stands for the intercept and does not enter eq.terms. It is written out to label
            // or fix it: "y ~ 1@0 x1" sets the intercept to 0 and leaves x1 as the only term.
            if (w == "1") {
                eq.interceptLabel = term.label; // the intercept is always there
                eq.intercept = term;
                continue;
            }
            std::string part;
            // Runs one step past the end so that the last factor is stored by the same code as the
            // others; the size test comes first, so w[i] is not read there. "x1*x2" gives two
            // names, while "x1*", "*x1" and "x1**x2" each meet an empty part and are refused.
            for (std::size_t i = 0; i <= w.size(); ++i) {
                if (i == w.size() || w[i] == '*') {
                    if (part.empty())
                        return fail(s.line, kw + ": malformed product term " + quoted(w) + ".");
                    term.names.push_back(part);
                    part.clear();
                } else {
                    part += w[i];
                }
            }
            eq.terms.push_back(term);
        }
        return true;
    };

    // The order of the first checks matters. An unknown word is an error even when nothing follows
    // it, while known but empty commands and PLOT are passed over before the search for
    // duplicates.
    for (const Command& cmd : commands) {
        const std::string& kw = cmd.keyword;
        const std::string name = canonical(kw);
        const bool known = isKeyword(name);
        if (!known)
            return fail(cmd.line, "unknown command " + quoted(kw + ":") + ".");
        // Empty commands, as a new file lists them, say nothing.
        if (cmd.statements.empty())
            continue;
        if (name == "PLOT")
            continue; // read by the studio only
        if (notSupportedYet().count(name))
            return fail(cmd.line, kw + ": this command is not supported yet.");

        // Compared by canonical name, so "ITER: 100;" and "NITER: 200;" are duplicates. An empty
        // "SEED:;" next to a filled one is not, since empty commands do not get this far.
        const auto dup = seen.find(name);
        if (dup != seen.end())
            return fail(cmd.line, kw + " is given twice (first on line " + std::to_string(dup->second) + ").");
        seen[name] = cmd.line;

        // All words of all statements, for the list-valued commands.
        std::vector<std::string> all;
        for (const Statement& s : cmd.statements)
            for (const std::string& w : words(s.text))
                all.push_back(w);

        // For commands with exactly one word. The first statement can be quoted without a test,
        // because commands without statements were skipped above.
        auto singleValue = [&](std::string& value) {
            if (cmd.statements.size() != 1 || all.size() != 1) {
                error = errorText(fileName, cmd.line, kw + " takes one value, found " + quoted(cmd.statements.front().text)
                                                          + (cmd.statements.size() > 1 ? " and more" : "") + ".");
                return false;
            }
            value = all.front();
            return true;
        };
        // Adds the range check to singleValue. Both bounds are allowed values and appear in the
        // message, so it stays right when a caller changes them.
        auto wholeNumber = [&](long long minimum, long long maximum, long long& value) {
            std::string text;
            if (!singleValue(text))
                return false;
            if (!parseWhole(text, minimum, maximum, value)) {
                error = errorText(fileName, cmd.line,
                                  kw + " needs a whole number from " + std::to_string(minimum) + " to "
                                      + std::to_string(maximum) + ", found " + quoted(text) + ".");
                return false;
            }
            return true;
        };

        if (name == "DATA") {
            if (cmd.statements.size() != 1)
                return fail(cmd.line, kw + " takes one file name.");
            // The whole statement is the file name, not its first word, so a name with blanks
            // works with or without quotes.
            std::string path = cmd.statements.front().text;
            if (path.size() >= 2 && (path.front() == '"' || path.front() == '\'') && path.back() == path.front())
                path = path.substr(1, path.size() - 2);
            syntaxSpec.dataFile = path;
            syntaxSpec.dataLine = cmd.line;
        } else if (name == "VARIABLES") {
            // Every name is compared with all names before it, so the second of two equal names is
            // reported. "*" and "~" would be read as operators in an equation.
            for (std::size_t k = 0; k < all.size(); ++k) {
                if (all[k].find_first_of("\"*~") != std::string::npos)
                    return fail(cmd.line, kw + ": " + quoted(all[k]) + " is not a usable variable name: names cannot hold "
                                              "'\"', '*' or '~'.");
                for (std::size_t j = 0; j < k; ++j)
                    if (all[j] == all[k])
                        return fail(cmd.line, kw + ": the name " + quoted(all[k]) + " is given twice.");
            }
            syntaxSpec.variables = all;
            syntaxSpec.variablesLine = cmd.line;
        } else if (name == "MISSING") {
            std::string text;
            if (!singleValue(text))
                return false;
            double v = 0.0;
            if (!decimalNumber(text, v))
                return fail(cmd.line, kw + " needs a number (the missing-value code), found " + quoted(text) + ".");
            // A separate flag is needed because any finite number can be the code, so no value of
            // missingCode could mean that none was given.
            syntaxSpec.hasMissingCode = true;
            syntaxSpec.missingCode = v;
        } else if (name == "SEED") {
            std::string text;
            if (!singleValue(text))
                return false;
            if (!parseUnsigned64(text, syntaxSpec.seed))
                return fail(cmd.line, kw + " needs a whole number from 0 to 18446744073709551615, found " + quoted(text)
                                          + ".");
            // Kept apart from the number because 0 is a seed like the others.
            syntaxSpec.seedGiven = true;
        } else if (name == "BURN" || name == "ITERATIONS" || name == "THIN" || name == "NIMPS") {
            long long v = 0;
            // The upper bound fits in an int, so the casts below lose nothing. The lower bound of
            // 1 also lets the SAVE check near the end read nimps == 0 as "NIMPS not given".
            if (!wholeNumber(1, 10000000, v))
                return false;
            if (name == "BURN")
                syntaxSpec.burn = static_cast<int>(v);
            else if (name == "ITERATIONS")
                syntaxSpec.iterations = static_cast<int>(v);
            else if (name == "THIN")
                syntaxSpec.thin = static_cast<int>(v);
            else {
                syntaxSpec.nimps = static_cast<int>(v);
                syntaxSpec.nimpsLine = cmd.line;
            }
        } else if (name == "CHAINS") {
            // "CHAINS: 4;" or "CHAINS: 4 processors 2;"
            long long chains = 0, procs = 0;
            // Tested first so that all[0] and all[2] are read only when they exist; a statement
            // holding just a comma yields no words at all. "CHAINS: 4;" leaves processors at 0,
            // and "CHAINS: 4 processors 2;" sets 4 and 2.
            const bool okForm = (all.size() == 1 || (all.size() == 3 && lower(all[1]) == "processors"));
            if (!okForm || !parseWhole(all[0], 1, 64, chains) || (all.size() == 3 && !parseWhole(all[2], 1, 64, procs)))
                return fail(cmd.line, kw + " needs a number of chains from 1 to 64, optionally followed by "
                                      "\"processors\" and a number of threads, found "
                                          + quoted(cmd.statements.front().text) + ".");
            syntaxSpec.chains = static_cast<int>(chains);
            syntaxSpec.processors = static_cast<int>(procs);
        } else if (name == "ORDINAL" || name == "NOMINAL" || name == "LOGISTIC") {
            // Picks the list that belongs to the command, and the next statement picks its line
            // number by the same names; a further type of this sort has to be added to both.
            std::vector<std::string>& list =
                name == "ORDINAL" ? syntaxSpec.ordinal : name == "NOMINAL" ? syntaxSpec.nominal : syntaxSpec.logistic;
            (name == "ORDINAL" ? syntaxSpec.ordinalLine : name == "NOMINAL" ? syntaxSpec.nominalLine : syntaxSpec.logisticLine) =
                cmd.line;
            list = all;
        } else if (name == "FCS") {
            // "FCS: y1 y2 x3;": the variables of the joint imputation model.
            for (std::size_t k = 0; k < all.size(); ++k)
                for (std::size_t j = 0; j < k; ++j)
                    if (all[j] == all[k])
                        return fail(cmd.line, kw + ": " + quoted(all[k]) + " is listed twice.");
            syntaxSpec.fcs = all;
            syntaxSpec.fcsLine = cmd.line;
        } else if (name == "COUNT") {
            // "COUNT: y;" (negative binomial), or per statement "poisson = y;" / "negbin = y;".
            for (const Statement& s : cmd.statements) {
                std::string t = s.text;
                bool poisson = false;
                const std::size_t eq = t.find('=');
                if (eq != std::string::npos) {
                    const std::string how = lower(trim(t.substr(0, eq)));
                    if (how == "poisson")
                        poisson = true;
                    else if (how != "negbin")
                        return fail(s.line, kw + ": known count models are negbin and poisson, found "
                                                + quoted(trim(t.substr(0, eq))) + ".");
                    t = t.substr(eq + 1);
                }
                for (const std::string& w : words(t)) {
                    // Looks through the variables of all COUNT statements so far, so a variable
                    // cannot be both poisson and negbin.
                    if (std::find(syntaxSpec.count.begin(), syntaxSpec.count.end(), w) != syntaxSpec.count.end())
                        return fail(s.line, kw + ": " + quoted(w) + " is given twice.");
                    // count and countPoisson run in parallel and must grow together: "poisson = y;
                    // z;" gives y with true and z with false.
                    syntaxSpec.count.push_back(w);
                    syntaxSpec.countPoisson.push_back(poisson);
                }
            }
            syntaxSpec.countLine = cmd.line;
        } else if (name == "LATENT" || name == "FACTOR" || name == "PHANTOM") {
            // The three commands write into the same latent specification. The canonical name is
            // passed on, so FACTORS arrives as FACTOR and PHANTOMS as PHANTOM.
            if (!readLatentCommand(cmd, name, fileName, syntaxSpec.latent, error))
                return false;
        } else if (name == "FIXED") {
            syntaxSpec.fixed = all;
            syntaxSpec.fixedLine = cmd.line;
        } else if (name == "CLUSTERID") {
            // "CLUSTERID: school;" or, outermost first, "CLUSTERID: school class;"
            if (all.size() > 2)
                return fail(cmd.line, kw + " names one cluster identifier (two levels) or two, outermost first "
                                           "(three levels), found " + quoted(cmd.statements.front().text) + ".");
            if (all.size() == 2 && all[0] == all[1])
                return fail(cmd.line, kw + ": " + quoted(all[0]) + " is given twice.");
            syntaxSpec.clusterIds = all;
            syntaxSpec.clusterLine = cmd.line;
        } else if (name == "CENTER") {
            // "CENTER: x1 x2;", "CENTER: grandmean = x1 x2;", "CENTER: groupmean = x1;" or
            // "CENTER: latent = x1;"
            std::vector<std::string> names, group, latentMeans;
            for (const Statement& s : cmd.statements) {
                std::string t = s.text;
                // Chosen anew for each statement, with the grand mean as the default: after
                // "groupmean = x1; x2;" x1 is centred at its group means and x2 at the grand mean.
                std::vector<std::string>* target = &names;
                const std::size_t eq = t.find('=');
                if (eq != std::string::npos) {
                    const std::string how = lower(trim(t.substr(0, eq)));
                    if (how == "groupmean")
                        target = &group;
                    else if (how == "latent")
                        target = &latentMeans;
                    else if (how != "grandmean")
                        return fail(s.line, kw + ": known centrings are grandmean, groupmean and latent, found "
                                                + quoted(trim(t.substr(0, eq))) + ".");
                    t = t.substr(eq + 1);
                }
                for (const std::string& w : words(t))
                    target->push_back(w);
            }
            syntaxSpec.center = names;
            syntaxSpec.groupCenter = group;
            syntaxSpec.latentCenter = latentMeans;
            syntaxSpec.centerLine = cmd.line;
        } else if (name == "OPTIONS") {
            // Options take effect from left to right, so the last of psr and nopsr wins.
            for (const std::string& w : all) {
                const std::string o = lower(w);
                if (o == "psr")
                    syntaxSpec.burnPsr = true;
                else if (o == "nopsr")
                    syntaxSpec.burnPsr = false;
                else if (o == "labels")
                    ; // the labels are always printed
                else
                    return fail(cmd.line, kw + ": unknown option " + quoted(w) + " (known: psr, nopsr, labels).");
            }
        } else if (name == "OUTPUT") {
            // Checks the words but stores nothing; "default" is the only one accepted.
            for (const std::string& w : all)
                if (lower(w) != "default")
                    return fail(cmd.line, kw + ": unknown output option " + quoted(w) + " (known: default).");
        } else if (name == "SAVE") {
            // Statements may come in any order. header, csv and rscript finish with continue, so
            // they do not count as the imputation file, of which only one may be named.
            for (const Statement& s : cmd.statements) {
                std::string t = s.text;
                const std::string word = lower(t);
                if (word == "header") {
                    syntaxSpec.save.header = true;
                    continue;
                }
                if (word == "csv") {
                    syntaxSpec.save.csv = true;
                    continue;
                }
                // None means that the user did not say; the name of the file decides further down.
                SaveSpec::Kind kind = SaveSpec::None;
                const std::size_t eq = t.find('=');
                if (eq != std::string::npos) {
                    const std::string how = lower(trim(t.substr(0, eq)));
                    if (how == "rscript") {
                        const std::string script = unquotedPath(trim(t.substr(eq + 1)));
                        if (script.empty())
                            return fail(s.line, kw + ": rscript needs a file name.");
                        if (!syntaxSpec.save.rscript.empty())
                            return fail(s.line, kw + " names more than one R script.");
                        syntaxSpec.save.rscript = script;
                        syntaxSpec.save.rscriptLine = s.line;
                        continue;
                    }
                    if (how == "stacked")
                        kind = SaveSpec::Stacked;
                    else if (how == "separate")
                        kind = SaveSpec::Separate;
                    else if (how == "long")
                        kind = SaveSpec::Long;
                    else
                        return fail(s.line, kw + ": unknown kind of file " + quoted(trim(t.substr(0, eq)))
                                                + " (known: stacked, separate, long, rscript).");
                    // From here on t is the file name alone, whether or not a kind stood before
                    // it.
                    t = trim(t.substr(eq + 1));
                }
                t = unquotedPath(t);
                if (t.empty())
                    return fail(s.line, kw + " needs a file name.");
                const bool star = t.find('*') != std::string::npos;
                // "imps*.dat" is taken as one file per imputation and "imps.dat" as one stacked
                // file. The two checks after this hold for kinds that were written out, and the
                // second also covers long.
                if (kind == SaveSpec::None)
                    kind = star ? SaveSpec::Separate : SaveSpec::Stacked;
                if (kind == SaveSpec::Separate && !star)
                    return fail(s.line, kw + ": a separate file per imputation needs \"*\" in its name, found "
                                            + quoted(t) + ".");
                if (kind != SaveSpec::Separate && star)
                    return fail(s.line, kw + ": a stacked file cannot have \"*\" in its name, found " + quoted(t) + ".");
                // The kind in the spec is still None until a file has been accepted, so it doubles
                // as the mark that one was named.
                if (syntaxSpec.save.kind != SaveSpec::None)
                    return fail(s.line, kw + " names more than one file.");
                syntaxSpec.save.kind = kind;
                syntaxSpec.save.path = t;
                syntaxSpec.save.line = s.line;
            }
            // Can be judged only after the last statement, because "header;" may stand before the
            // file it describes.
            if (syntaxSpec.save.kind == SaveSpec::None
                && (syntaxSpec.save.header || syntaxSpec.save.csv || !syntaxSpec.save.rscript.empty()))
                return fail(cmd.line, kw + ": header, csv and rscript describe the imputation files; name them too "
                                           "(\"stacked = imps.dat;\").");
        } else if (name == "SIMULATE") {
            if (!parseSimulate(cmd, fileName, syntaxSpec.simulate, error))
                return false;
        } else if (name == "COMPUTE" || name == "TRANSFORM") {
            // "name = expression": read here for its form, against the data by reading/datasteps.
            for (const Statement& s : cmd.statements) {
                SyntaxSpec::ComputeStatement c;
                c.statement = s.text;
                c.line = s.line;
                c.transform = name == "TRANSFORM";
                // Looks for an assignment. If the first "=" is part of "==", the statement is a
                // comparison, the name stays empty and the form check below refuses it, as for "x
                // == 1".
                std::size_t eq = s.text.find('=');
                if (eq != std::string::npos && eq + 1 < s.text.size() && s.text[eq + 1] == '=')
                    eq = std::string::npos;
                c.name = eq == std::string::npos ? std::string() : trim(s.text.substr(0, eq));
                // Needs "passive", a blank and at least one more character, so a variable that is
                // itself called "passive" remains an ordinary name.
                if (c.name.size() > 8 && lower(c.name.substr(0, 7)) == "passive"
                    && std::isspace(static_cast<unsigned char>(c.name[7]))) {
                    if (c.transform)
                        return fail(s.line, kw + ": a passive variable is a new one; write it as \"COMPUTE: passive "
                                                + trim(c.name.substr(8)) + " = ...;\".");
                    c.passive = true;
                    c.name = trim(c.name.substr(8));
                }
                const bool isName = !c.name.empty()
                                    && (std::isalpha(static_cast<unsigned char>(c.name[0])) || c.name[0] == '_')
                                    && c.name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                                "0123456789_.")
                                           == std::string::npos;
                if (!isName)
                    return fail(s.line, kw + ": expected \"name = expression\", found " + quoted(s.text) + ".");
                // Reached only with a valid name, and therefore with an "=" found, so eq + 1 is a
                // real position. For "z = x1 + 2" the sign is at 2 and the offset is 3.
                c.offset = eq + 1;
                c.expression = s.text.substr(eq + 1);
                Expression e;
                std::string message;
                std::size_t at = 0;
                // Only the form is checked: the parsed expression is dropped and its text kept.
                // The position in the message counts from 1 within the whole statement, so offset
                // 3 with an error at 4 in the expression is reported as position 8.
                if (!e.parse(c.expression, message, at, c.offset))
                    return fail(s.line, kw + ": at position " + std::to_string(c.offset + at + 1) + " of " + quoted(s.text)
                                            + ": " + message + ".");
                syntaxSpec.compute.push_back(c);
            }
        } else if (name == "BYGROUP") {
            if (!singleValue(syntaxSpec.bygroup))
                return false;
            syntaxSpec.bygroupLine = cmd.line;
        } else if (name == "FILTER") {
            // Conditions on the data's variables; a row is used when every one holds.
            for (const Statement& s : cmd.statements) {
                Expression e;
                std::string message;
                std::size_t at = 0;
                // As with COMPUTE, parsing serves as a check of the form and the statement itself
                // is stored. No offset is needed, since the condition is the whole statement.
                if (!e.parse(s.text, message, at))
                    return fail(s.line, kw + ": at position " + std::to_string(at + 1) + " of " + quoted(s.text) + ": "
                                            + message + ".");
                syntaxSpec.filter.push_back(s);
            }
            syntaxSpec.filterLine = cmd.line;
        } else if (name == "MODEL") {
            syntaxSpec.modelLine = cmd.line;
            for (const Statement& s : cmd.statements) {
                EquationSpec eq;
                // MODEL is the only caller that allows random slopes after a bar.
                if (!parseEquation(s, kw, true, eq))
                    return false;
                syntaxSpec.equations.push_back(eq);
            }
        } else if (name == "PARAMETERS" || name == "TEST" || name == "SIMPLE") {
            // Read against the model's labels and terms once the model is built.
            (name == "PARAMETERS" ? syntaxSpec.parameters : name == "TEST" ? syntaxSpec.tests : syntaxSpec.simple) =
                cmd.statements;
            (name == "PARAMETERS" ? syntaxSpec.parametersLine : name == "TEST" ? syntaxSpec.testLine
                                                                              : syntaxSpec.simpleLine) = cmd.line;
        } else if (name == "OUTFILE") {
            if (cmd.statements.size() != 1)
                return fail(cmd.line, kw + " takes one file name, the output file.");
            std::string path = cmd.statements.front().text;
            if (path.size() >= 2 && (path.front() == '"' || path.front() == '\'') && path.back() == path.front())
                path = path.substr(1, path.size() - 2);
            syntaxSpec.outfile = path;
            syntaxSpec.outfileLine = cmd.line;
        } else if (name == "WEIGHT") {
            if (!singleValue(syntaxSpec.weight))
                return false;
            syntaxSpec.weightLine = cmd.line;
        } else if (name == "TIMEID") {
            if (!singleValue(syntaxSpec.timeId))
                return false;
            syntaxSpec.timeLine = cmd.line;
        } else if (name == "RANDOMEFFECT") {
            if (cmd.statements.size() != 1)
                return fail(cmd.line, kw + " takes one file name, the file of each cluster's random effects.");
            std::string path = cmd.statements.front().text;
            if (path.size() >= 2 && (path.front() == '"' || path.front() == '\'') && path.back() == path.front())
                path = path.substr(1, path.size() - 2);
            syntaxSpec.randomEffects = path;
            syntaxSpec.randomEffectsLine = cmd.line;
        } else if (name == "DEBUG") {
            std::string value;
            if (!singleValue(value))
                return false;
            // The three accepted words have the same effect.
            const std::string v = lower(value);
            if (v != "model" && v != "on" && v != "yes")
                return fail(cmd.line, kw + " takes \"model\" (a dump of the model the engine built), found " + quoted(value)
                                          + ".");
            syntaxSpec.debug = true;
            syntaxSpec.debugLine = cmd.line;
        } else if (name == "DROPOUT") {
            // "DROPOUT: y ~ x1 x2;" or just "DROPOUT: y;": y itself is always a predictor.
            syntaxSpec.dropoutLine = cmd.line;
            for (const Statement& s : cmd.statements) {
                EquationSpec eq;
                if (s.text.find('~') == std::string::npos) {
                    const std::vector<std::string> names = words(s.text);
                    if (names.empty())
                        continue;
                    for (const std::string& n : names) {
                        // Each name of the short form gets a fresh equation with no terms, so
                        // "DROPOUT: y z;" gives two separate models.
                        eq = EquationSpec();
                        eq.outcome = n;
                        eq.line = s.line;
                        syntaxSpec.dropout.push_back(eq);
                    }
                    continue;
                }
                // Random slopes are refused by the false, and labels and fixed values because the
                // command is not MODEL.
                if (!parseEquation(s, kw, false, eq))
                    return false;
                for (const EquationSpec& other : syntaxSpec.dropout)
                    if (other.outcome == eq.outcome)
                        return fail(s.line, kw + ": " + quoted(eq.outcome) + " has a second missingness model (first on line "
                                                + std::to_string(other.line) + ").");
                syntaxSpec.dropout.push_back(eq);
            }
        } else if (name == "MISIND") {
            // "MISIND: y; intercept = -0.5; x1 = 0.2;"
            PatternSpec& pattern = syntaxSpec.pattern;
            pattern.line = cmd.line;
            for (const Statement& s : cmd.statements) {
                const std::size_t eq = s.text.find('=');
                // A statement without "=" names the outcome. It may stand anywhere in the command,
                // but only once.
                if (eq == std::string::npos) {
                    const std::vector<std::string> names = words(s.text);
                    if (names.size() != 1 || !pattern.variable.empty())
                        return fail(s.line, kw + " names one incomplete outcome whose missing cases form their own "
                                                "pattern, found " + quoted(s.text) + ".");
                    pattern.variable = names.front();
                    continue;
                }
                const std::string term = trim(s.text.substr(0, eq));
                const std::string number = trim(s.text.substr(eq + 1));
                double shift = 0.0;
                // The left side must be a single word and the right side a complete number. "x1 =
                // 0.2" adds the pair x1 and 0.2 to the slopes.
                if (words(term).size() != 1 || !decimalNumber(number, shift))
                    return fail(s.line, kw + ": expected \"intercept = number;\" or \"predictor = number;\" (the shift of "
                                            "the missing cases' intercept or slope), found " + quoted(s.text) + ".");
                // The word "intercept" is matched in any case, whereas predictor names are
                // compared exactly as typed.
                if (lower(term) == "intercept") {
                    if (pattern.interceptGiven)
                        return fail(s.line, kw + ": the intercept's shift is given twice.");
                    pattern.interceptGiven = true;
                    pattern.intercept = shift;
                    continue;
                }
                for (const auto& given : pattern.slopes)
                    if (given.first == term)
                        return fail(s.line, kw + ": the shift of " + quoted(term) + "'s slope is given twice.");
                pattern.slopes.push_back({term, shift});
                // Parallel to pattern.slopes: the entry at the same index is the line on which
                // that shift was given.
                pattern.slopeLines.push_back(s.line);
            }
            // The two required parts are checked after the loop, because they may come in either
            // order. interceptGiven is tested instead of the number, since a shift of 0 can be
            // given on purpose.
            if (pattern.variable.empty())
                return fail(cmd.line, kw + ": name the incomplete outcome whose missing cases form their own pattern "
                                           "(\"MISIND: y; intercept = -0.5;\").");
            if (!pattern.interceptGiven)
                return fail(cmd.line, kw + ": give the shift of the intercept of the cases missing " + quoted(pattern.variable)
                                          + " (\"intercept = -0.5;\"): the data cannot estimate it, and 0 is the "
                                            "missing-at-random assumption.");
        }
    }

    // With SIMULATE, DATA names the file the simulated data set is written
    // to, and a file without MODEL only writes it.
    if (syntaxSpec.dataFile.empty() && !syntaxSpec.simulate.given)
        return fail(0, "no DATA command: name the data file with \"DATA: file;\".");
    // This and the other checks of combinations wait until every command has been read, since
    // commands may come in any order. FILTER is reported before COMPUTE; compute.front() is used
    // only when there is no filter, and then the list cannot be empty.
    if (syntaxSpec.simulate.given && (!syntaxSpec.compute.empty() || !syntaxSpec.filter.empty()))
        return fail(!syntaxSpec.filter.empty() ? syntaxSpec.filterLine : syntaxSpec.compute.front().line,
                    std::string(!syntaxSpec.filter.empty() ? "FILTER" : syntaxSpec.compute.front().transform ? "TRANSFORM" : "COMPUTE")
                        + " works on a data file; with SIMULATE, write the variable into the population model instead.");
    if (syntaxSpec.simulate.given && !syntaxSpec.variables.empty())
        return fail(syntaxSpec.variablesLine, "VARIABLES: the simulated data are named by SIMULATE's equations.");
    if (!syntaxSpec.bygroup.empty()) {
        // Each group is a run of its own; these belong to one model on one data set.
        if (syntaxSpec.simulate.given)
            return fail(syntaxSpec.bygroupLine, "BYGROUP works on a data file; it is not supported with SIMULATE.");
        if (!syntaxSpec.save.rscript.empty())
            return fail(syntaxSpec.save.rscriptLine, "SAVE: the pooling R script fits one model to all rows; it is not "
                                                     "written with BYGROUP.");
        if (!syntaxSpec.simple.empty())
            return fail(syntaxSpec.simpleLine, "SIMPLE is not supported with BYGROUP yet.");
        if (!syntaxSpec.randomEffects.empty()) // each group's run would write the same file
            return fail(syntaxSpec.randomEffectsLine, "RANDOMEFFECT is not supported with BYGROUP yet.");
        for (const EquationSpec& eq : syntaxSpec.equations) {
            // The variable counts as used when it is the outcome or a factor of any term, so "y ~
            // x*g" is refused for the group variable g.
            bool named = eq.outcome == syntaxSpec.bygroup;
            for (const TermSpec& t : eq.terms)
                named = named || std::find(t.names.begin(), t.names.end(), syntaxSpec.bygroup) != t.names.end();
            if (named)
                return fail(eq.line, "MODEL: " + quoted(syntaxSpec.bygroup) + " is the BYGROUP variable, constant "
                                     "within each group; it cannot be in the model fitted within them.");
        }
        for (const std::string& id : syntaxSpec.clusterIds)
            if (id == syntaxSpec.bygroup)
                return fail(syntaxSpec.bygroupLine, "BYGROUP: " + quoted(id) + " identifies the clusters; a group of "
                                                    "one cluster has no level 2 to fit.");
    }
    // Puts COMPUTE and TRANSFORM statements in the order of their lines. The sort is stable, so "a
    // = x; b = a;" on one line stays in that order.
    std::stable_sort(syntaxSpec.compute.begin(), syntaxSpec.compute.end(),
                     [](const SyntaxSpec::ComputeStatement& a, const SyntaxSpec::ComputeStatement& b) { return a.line < b.line; });
    // An equation, an FCS list, a latent factor or a simulation is enough to give the run
    // something to do.
    if (syntaxSpec.equations.empty() && syntaxSpec.fcs.empty() && syntaxSpec.latent.factors.empty()
        && !syntaxSpec.simulate.given)
        return fail(0, "no MODEL command: give at least one equation such as \"MODEL: y ~ x1 x2;\".");
    if (syntaxSpec.save.kind != SaveSpec::None && syntaxSpec.nimps == 0)
        return fail(syntaxSpec.save.line, "SAVE needs NIMPS, the number of imputed data sets to save.");
    if (!syntaxSpec.fcs.empty() && !syntaxSpec.latent.empty()) // the joint model has no place for them
        return fail(syntaxSpec.fcsLine, "FCS: latent variables are not supported with FCS yet.");
    // Applies to models built from equations; the condition leaves out FCS, so a script requested
    // together with FCS and CLUSTERID is not refused here.
    if (!syntaxSpec.clusterIds.empty() && syntaxSpec.fcs.empty() && !syntaxSpec.save.rscript.empty())
        return fail(syntaxSpec.save.rscriptLine, "SAVE: the pooling R script fits single-level regressions; it is not "
                                                 "written for a model with CLUSTERID.");
    if (!syntaxSpec.clusterIds.empty() && !syntaxSpec.fcs.empty() && syntaxSpec.debug)
        return fail(syntaxSpec.debugLine, "DEBUG: the dump of the model as built is not written for FCS with CLUSTERID.");
    if (!syntaxSpec.fcs.empty() && !syntaxSpec.weight.empty()) // the joint model would leave the weight out
        return fail(syntaxSpec.weightLine, "WEIGHT is not supported with FCS yet; list the weight among the FCS "
                                           "variables to keep its association with them.");
    if (!syntaxSpec.clusterIds.empty() && !syntaxSpec.weight.empty())
        return fail(syntaxSpec.weightLine, "WEIGHT: sampling weights are not supported with CLUSTERID: a two-level "
                                           "design needs a weight at each level, which the design-based pooling does "
                                           "not take yet.");
    // Lagged predictors: within each cluster, in the order of TIMEID's occasions.
    for (const EquationSpec& eq : syntaxSpec.equations)
        for (const TermSpec& t : eq.terms)
            for (const std::string& n : t.names)
                if (syntaxSpec.timeId.empty() && n.find('(') != std::string::npos)
                    return fail(eq.line, "MODEL: the lagged predictor " + quoted(n) + " needs the occasions of each cluster; "
                                         "name their variable with \"TIMEID: t;\" (and the clusters with CLUSTERID).");
    // Without TIMEID these rules do not apply. With it, clusters are required even if no lagged
    // predictor is used, and FCS, DROPOUT and MISIND are refused.
    if (!syntaxSpec.timeId.empty()) {
        if (syntaxSpec.clusterIds.empty())
            return fail(syntaxSpec.timeLine, "TIMEID: occasions are numbered within clusters; name the clusters (persons) "
                                             "with \"CLUSTERID: id;\".");
        if (!syntaxSpec.fcs.empty())
            return fail(syntaxSpec.timeLine, "TIMEID: lagged predictors are not supported with FCS yet.");
        if (!syntaxSpec.dropout.empty() || !syntaxSpec.pattern.variable.empty())
            return fail(syntaxSpec.timeLine, "TIMEID: lagged predictors are not supported with DROPOUT or MISIND yet.");
    }
    // Random slopes, group-mean and latent centring and the file of random effects all refer to
    // clusters, so each is refused when CLUSTERID is absent. Centring at the grand mean is still
    // allowed.
    if (syntaxSpec.clusterIds.empty()) {
        for (const EquationSpec& eq : syntaxSpec.equations)
            if (!eq.randomSlopes.empty())
                return fail(eq.line, "MODEL: random slopes (after \"|\") need clusters; name them with \"CLUSTERID: id;\".");
        if (!syntaxSpec.groupCenter.empty() || !syntaxSpec.latentCenter.empty())
            return fail(syntaxSpec.centerLine, "CENTER: group-mean centring needs clusters; name them with \"CLUSTERID: id;\".");
        if (!syntaxSpec.randomEffects.empty())
            return fail(syntaxSpec.randomEffectsLine, "RANDOMEFFECT: random effects need clusters; name them with "
                                                      "\"CLUSTERID: id;\".");
    }
    // At this point the commands fit together, but the names in the equations have not been
    // compared with VARIABLES.
    return true;
}

// Interprets nothing until the whole text has been split, so a missing ";" near the end is
// reported before an unknown command near the top. fileName is not opened here: it goes into the
// messages and into the spec, and the text may come from anywhere.
bool parseSyntax(const std::string& text, const std::string& fileName, SyntaxSpec& syntaxSpec, std::string& error)
{
    std::vector<Command> commands;
    if (!splitCommands(text, fileName, commands, error))
        return false;
    return interpretCommands(commands, fileName, syntaxSpec, error);
}

} // namespace zarvo
