/*
 * Turns the engine's printed output into a table of parameters with convergence diagnostics, a
 * one-line verdict, CSV or tab-separated text, and a list of Wald test results. read() walks the
 * output line by line, remembering the current group, outcome and kind; a row of six values inside
 * a block becomes a Row and is matched to a label for its number and title. takeFullPrecision()
 * finds rows by those numbers, so it has an effect only after read(). The verdict and the
 * Converged column use the same per-row check and so agree.
 */
#include "runsummary.h"

#include "graphingengine.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>

#include <cmath>
#include <limits>

namespace {

// The engine's estimate tables: a block per equation, opened by the outcome's name, with
// the parameters grouped under headings that name their kind in the label file.
const QRegularExpression& blockStart()
{
    static const QRegularExpression re(
        QStringLiteral("^(?:Outcome Variable|Missing predictor|Complete predictor):\\s+(\\S+)\\s*$"));
    return re;
}

// BYGROUP: each group's tables follow a heading "GROUP g = 1 (120 rows):", and the label
// file names the group's outcomes "[g = 1] y".
const QRegularExpression& groupStart()
{
    static const QRegularExpression re(QStringLiteral("^GROUP (.+) \\(\\d+ rows?\\):\\s*$"));
    return re;
}

// The names returned must equal the kind field of the labels, because read() compares the two as
// text. An empty result means the line is no known kind heading.
QString kindOfHeading(const QString& line)
{
    const QString h = line.trimmed();
    if (h == u"Variances:")
        return QStringLiteral("Variance");
    if (h == u"Thresholds:")
        return QStringLiteral("Threshold");
    if (h == u"Coefficients:")
        return QStringLiteral("Beta");
    if (h == u"Odds Ratios:")
        return QStringLiteral("Odds Ratio");
    if (h == u"Rate Ratios:")
        return QStringLiteral("Rate Ratio");
    if (h == u"Dispersion:")
        return QStringLiteral("Dispersion");
    if (h == u"Standardized Coefficients:")
        return QStringLiteral("Standardized Beta");
    if (h == u"Standard Deviations:")
        return QStringLiteral("Standard Deviation");
    if (h == u"Proportion Variance Explained")
        return QStringLiteral("R2");
    return QString();
}

// "-" and "fixed" become NaN, which psrTooHigh() and essTooLow() let pass, so a parameter is not
// reported for lacking a PSR or ESS. False means the text is no number, and readRow() then rejects
// the whole line.
bool isValueText(const QString& t, double& v)
{
    if (t == u"-" || t == u"fixed") { // "fixed": a coefficient fixed in MODEL has no PSR
        v = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (t == u"inf" || t == u"-inf") {
        v = t.startsWith(QLatin1Char('-')) ? -std::numeric_limits<double>::infinity()
                                           : std::numeric_limits<double>::infinity();
        return true;
    }
    bool ok = false;
    v = t.toDouble(&ok);
    return ok;
}

// A table row: its text, then six values, each with blanks before it.
bool readRow(const QString& line, QString& text, double values[6], QStringList& texts)
{
    if (!line.startsWith(QStringLiteral("  ")))
        return false;
    // Anchoring the values at the end lets the name hold blanks: "  f2 with f1  0.31 0.05 0.21
    // 0.41 1.00 950" gives the text "f2 with f1" and six values. A line of words with the same
    // shape fails at isValueText().
    static const QRegularExpression tail(QStringLiteral("((?:\\s+\\S+){6})\\s*$"));
    const QRegularExpressionMatch m = tail.match(line);
    if (!m.hasMatch())
        return false;
    texts = m.captured(1).split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (texts.size() != 6)
        return false;
    for (int i = 0; i < 6; ++i)
        if (!isValueText(texts.at(i), values[i]))
            return false;
    text = line.left(m.capturedStart(1)).trimmed();
    return !text.isEmpty();
}

struct Label
{
    QStringList fields; // outcome, kind, detail
    int number = 0;
};

QList<Label> labelsFromFile(const QString& labels)
{
    QList<Label> out;
    // An empty text still splits into one empty line, which goes as the header; the list comes
    // back empty and read() turns to the output's own labels.
    QStringList lines = labels.split(QLatin1Char('\n'));
    if (!lines.isEmpty())
        lines.removeFirst(); // header
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    // The number is the line's position after the header, so a blank line in the middle still uses
    // one up.
    for (int k = 1; k <= lines.size(); ++k)
        out.append({GraphingEngine::labelFields(lines.at(k - 1)), k});
    return out;
}

// Without a label file: the output's own label table, "number outcome kind detail" in
// columns; the kind may be two words, so the known kinds are tried first.
QList<Label> labelsFromOutput(const QStringList& lines)
{
    QList<Label> out;
    bool inside = false;
    // For "  3  y  Odds Ratio  x1" this gives the kind "Odds Ratio" and the detail "x1"; the last
    // alternative alone would give "Odds" and "Ratio  x1".
    static const QRegularExpression row(QStringLiteral("^\\s+(\\d+)\\s+(\\S+)\\s+(Standardized Beta|Odds Ratio|Rate Ratio|\\S+)\\s+(.*\\S)\\s*$"));
    for (const QString& line : lines) {
        if (line.startsWith(QStringLiteral("PARAMETER LABELS:"))) {
            inside = true;
            continue;
        }
        if (!inside)
            continue;
        if (!line.isEmpty() && !line.at(0).isSpace())
            break;
        const QRegularExpressionMatch m = row.match(line);
        if (m.hasMatch())
            out.append({{m.captured(2), m.captured(3), m.captured(4)}, m.captured(1).toInt()});
    }
    return out;
}

QString firstLine(const QString& title)
{
    return title.section(QLatin1Char('\n'), 0, 0);
}

QString quoted(const QString& field, RunSummary::Format format)
{
    if (format == RunSummary::Format::TabSeparated) {
        QString t = field;
        t.replace(QLatin1Char('\t'), QLatin1Char(' '));
        t.replace(QLatin1Char('\n'), QLatin1Char(' '));
        return t;
    }
    // A CSV field is quoted only when it must be, with inner quotes doubled: a "b", c becomes "a
    // ""b"", c".
    if (!field.contains(QLatin1Char(',')) && !field.contains(QLatin1Char('"')) && !field.contains(QLatin1Char('\n')))
        return field;
    QString t = field;
    t.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + t + QLatin1Char('"');
}

} // namespace

bool RunSummary::Row::psrTooHigh() const
{
    // A missing PSR (NaN) and one exactly at the limit both pass.
    return !std::isnan(psr) && psr > kMaxPsr;
}

bool RunSummary::Row::essTooLow() const
{
    return !std::isnan(ess) && ess < kMinEss;
}

int RunSummary::burnIn(const QString& output)
{
    static const QRegularExpression line(QStringLiteral("^\\s*Burn-in iterations:\\s*(\\d+)\\s*$"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch m = line.match(output);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

RunSummary RunSummary::read(const QString& output, const QString& labels)
{
    RunSummary summary;
    const QStringList lines = output.split(QLatin1Char('\n'));
    QList<Label> known = labelsFromFile(labels);
    if (known.isEmpty())
        known = labelsFromOutput(lines);
    // A label serves one row only. When two rows share outcome, kind and detail, the first takes
    // the first fitting label and the second takes the next.
    QSet<int> used;

    QString outcome;
    QString kind;
    QString group; // "[g = 1] " in a group's tables, empty otherwise
    for (const QString& raw : lines) {
        // Some headings below are compared whole, so a carriage return left by a CRLF line end
        // would keep them from matching.
        QString line = raw;
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        const QRegularExpressionMatch groupHeading = groupStart().match(line);
        if (groupHeading.hasMatch()) {
            group = QLatin1Char('[') + groupHeading.captured(1) + QStringLiteral("] ");
            outcome.clear();
            continue;
        }
        const QRegularExpressionMatch start = blockStart().match(line);
        if (start.hasMatch()) {
            outcome = group + start.captured(1);
            kind.clear();
            continue;
        }
        // The engine's generated quantities: each row is named by its first label field.
        if (line == u"Generated Quantities:") {
            // "*" only keeps the outcome from being empty, which would make the rows below be
            // skipped; matching and title take the name from the row's text instead.
            outcome = QStringLiteral("*");
            kind = QStringLiteral("Derived");
            continue;
        }
        // The latent variables' variances ("f1") and covariances ("f2 with f1").
        if (line == u"Variances and Covariances of the Latent Variables") {
            outcome = QStringLiteral("*");
            kind = QStringLiteral("Covariance");
            continue;
        }
        // Any other heading at the margin ends the block.
        if (!line.isEmpty() && !line.at(0).isSpace()) {
            // A known heading changes the kind within an open block. Lines starting with
            // "Parameters" or "---" leave the block open; other text at the margin closes it, so
            // rows of later, unrelated tables are not read as estimates.
            const QString k = kindOfHeading(line);
            if (!k.isEmpty() && !outcome.isEmpty())
                kind = k;
            else if (!line.startsWith(QStringLiteral("Parameters")) && !line.startsWith(QStringLiteral("---")))
                outcome.clear();
            continue;
        }
        if (outcome.isEmpty() || kind.isEmpty())
            continue;
        QString text;
        double v[6];
        Row row;
        if (!readRow(line, text, v, row.texts))
            continue;
        // The proportion of variance explained stands as "by Coefficients".
        const QString detail = kind == u"R2" && text.startsWith(QStringLiteral("by ")) ? text.mid(3) : text;
        const bool derived = kind == u"Derived";
        const bool latent = kind == u"Covariance";
        // A covariance "f2 with f1" splits into outcome "f2" and detail "f1"; a variance "f1" has
        // no " with " and uses "f1" for both.
        const QString latentOutcome = text.section(QStringLiteral(" with "), 0, 0);
        const QString latentDetail = text.contains(QStringLiteral(" with ")) ? text.section(QStringLiteral(" with "), 1) : text;
        row.median = v[0];
        row.sd = v[1];
        row.lower = v[2];
        row.upper = v[3];
        row.psr = v[4];
        row.ess = v[5];
        // The first unused label that fits wins. A latent row takes its outcome and detail from
        // its own text, a derived row is compared by name and kind only, and an ordinary row uses
        // the block's outcome. Labels with fewer than three fields are passed over, since at(2)
        // must exist.
        for (const Label& label : std::as_const(known)) {
            if (used.contains(label.number) || label.fields.size() < 3)
                continue;
            if (latent ? label.fields.at(0).trimmed() == latentOutcome && label.fields.at(1).trimmed() == kind
                             && label.fields.at(2).trimmed() == latentDetail
                : derived ? label.fields.at(0).trimmed() == group + text && label.fields.at(1).trimmed() == kind
                        : label.fields.at(0).trimmed() == outcome && label.fields.at(1).trimmed() == kind
                              && label.fields.at(2).trimmed() == detail) {
                used.insert(label.number);
                row.number = label.number;
                row.title = firstLine(GraphingEngine::title(label.fields, label.number));
                break;
            }
        }
        // No label fitted: the row stays in the table with a title built from its own text and the
        // number 0, so text() leaves its Parameter field blank and takeFullPrecision() passes it
        // by.
        if (row.number == 0)
            row.title = firstLine(GraphingEngine::title(
                latent ? QStringList{latentOutcome, kind, latentDetail}
                       : QStringList{derived ? group + text : outcome, kind, derived ? QString() : detail},
                0));
        summary._rows.append(row);
    }
    summary._tests = readTests(output);
    return summary;
}

void RunSummary::takeFullPrecision(const QString& estimates)
{
    // Values are gathered here first and handed to the rows only at the end, so a malformed number
    // further down leaves every row as it was.
    QHash<int, QStringList> byNumber;
    const QStringList lines = estimates.split(QLatin1Char('\n'));
    // The header names the columns in the table's order: anything else is not ours.
    if (lines.isEmpty() || lines.first().trimmed() != u"parameter,median,sd,lower,upper,psr,ess")
        return;
    for (const QString& line : lines.mid(1)) {
        const QStringList fields = line.trimmed().split(QLatin1Char(','));
        bool ok = false;
        const int number = fields.value(0).toInt(&ok);
        if (!ok || fields.size() != 7)
            continue;
        QStringList values = fields.mid(1);
        // An empty value is allowed and stays empty in the CSV; other text that is no number makes
        // the whole input be ignored.
        for (const QString& v : values) {
            v.toDouble(&ok);
            if (!v.isEmpty() && !ok)
                return;
        }
        byNumber.insert(number, values);
    }
    for (Row& r : _rows)
        if (r.number > 0 && byNumber.contains(r.number))
            r.full = byNumber.value(r.number);
}

QList<RunSummary::Row> RunSummary::needingMore() const
{
    QList<Row> out;
    for (const Row& r : _rows)
        if (r.needsMore())
            out.append(r);
    return out;
}

QString RunSummary::verdict() const
{
    if (_rows.isEmpty())
        return QStringLiteral("No parameter estimates in this run's output");
    const QList<Row> more = needingMore();
    if (more.isEmpty())
        return _rows.size() == 1 ? QStringLiteral("The parameter converged")
                                 : QStringLiteral("All %1 parameters converged").arg(_rows.size());
    // One line stays one line: beyond a handful the names are counted, and the table
    // shows them all.
    constexpr int kNamed = 8;
    // With 10 such parameters the line names eight and ends in "and 2 more", while the count in
    // front still says 10.
    QStringList names;
    for (const Row& r : more.mid(0, kNamed))
        names << r.title;
    if (more.size() > kNamed)
        names << QStringLiteral("and %1 more").arg(more.size() - kNamed);
    return (more.size() == 1 ? QStringLiteral("1 parameter needs more iterations: ")
                             : QStringLiteral("%1 parameters need more iterations: ").arg(more.size()))
           + names.join(QStringLiteral("; "));
}

QString RunSummary::text(const QList<Row>& rows, Format format)
{
    const QString sep = format == Format::Csv ? QStringLiteral(",") : QStringLiteral("\t");
    QString out = QStringList{QStringLiteral("Parameter"), QStringLiteral("Title"), QStringLiteral("Median"),
                              QStringLiteral("SD"), QStringLiteral("2.5%"), QStringLiteral("97.5%"),
                              QStringLiteral("PSR"), QStringLiteral("ESS"), QStringLiteral("Converged")}
                      .join(sep)
                  + QLatin1Char('\n');
    for (const Row& r : rows) {
        QStringList fields;
        fields << (r.number > 0 ? QString::number(r.number) : QString()) << quoted(r.title, format);
        // Full values replace the printed ones in CSV only, and only when there are as many of
        // them; a row that got none has an empty list and falls back to the printed text.
        const bool full = format == Format::Csv && r.full.size() == r.texts.size();
        for (const QString& t : full ? r.full : r.texts)
            fields << (t == u"-" ? QString() : t);
        fields << (r.needsMore() ? QStringLiteral("no") : QStringLiteral("yes"));
        out += fields.join(sep) + QLatin1Char('\n');
    }
    return out;
}

QStringList RunSummary::readTests(const QString& output)
{
    // "Wald Test (TEST, line 10):", the hypothesis, the constraints' table, then its results
    // as "label   value" lines, up to the note on the method.
    static const QRegularExpression heading(QStringLiteral("^Wald Test \\((.+)\\):\\s*$"));
    // Two or more blanks part the label from its value, so single blanks may stand inside the
    // label: "  Degrees of freedom    2" gives "Degrees of freedom" and "2".
    static const QRegularExpression result(QStringLiteral("^  (\\S.*?)\\s{2,}(\\S+)\\s*$"));
    static const QList<std::pair<QString, QString>> shortNames{
        {QStringLiteral("Wald statistic"), QStringLiteral("W")},
        {QStringLiteral("Degrees of freedom"), QStringLiteral("df")},
        {QStringLiteral("p-value (chi-square)"), QStringLiteral("p")},
        {QStringLiteral("Posterior probability of the region"), QStringLiteral("posterior probability of the region")},
        {QStringLiteral("Posterior share beyond the null value"), QStringLiteral("share beyond the null")}};
    QStringList tests;
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QRegularExpressionMatch m = heading.match(lines.at(i));
        if (!m.hasMatch())
            continue;
        QString hypothesis;
        QStringList results;
        bool inResults = false;
        for (qsizetype j = i + 1; j < lines.size(); ++j) {
            const QString& line = lines.at(j);
            // Another test's heading ends this one; the outer loop goes on from i + 1 and so picks
            // that heading up itself.
            if (line.trimmed().startsWith(QStringLiteral("Method:")) || heading.match(line).hasMatch()
                || line.startsWith(QStringLiteral("----")) || (!line.isEmpty() && !line.startsWith(QLatin1Char(' '))))
                break;
            if (hypothesis.isEmpty() && line.trimmed().startsWith(QStringLiteral("H0:"))) {
                hypothesis = line.trimmed();
                continue;
            }
            // The results follow the blank line after the constraints' table.
            if (line.trimmed().isEmpty()) {
                // With the heading at index 10 and H0 at 11, a blank line at 12 leaves inResults
                // false, and one at 16, after the table, sets it. Otherwise the table's own rows
                // could be taken for results.
                inResults = !hypothesis.isEmpty() && j > i + 2;
                continue;
            }
            const QRegularExpressionMatch r = result.match(line);
            if (!inResults || !r.hasMatch())
                continue;
            QString name = r.captured(1).trimmed();
            for (const auto& [longName, shortName] : shortNames)
                if (name == longName)
                    name = shortName;
            results << name + QStringLiteral(" = ") + r.captured(2);
        }
        // One arg() call fills all three places at once, so a "%2" inside the hypothesis is not
        // taken for a placeholder. A test whose hypothesis or results were not found is still
        // listed, with those parts empty.
        tests << QStringLiteral("Wald test (%1), %2: %3").arg(m.captured(1), hypothesis, results.join(QStringLiteral(", ")));
    }
    return tests;
}
