/*
 * Reads the conditional effects of a run from its folder and turns each into gnuplot commands.
 * read() first builds one effect per usable "conditional<K>.csv", with its curves, boundaries and
 * moderator range, then goes through labels.dat and estimates.csv to attach names and simple
 * slopes. slopesText() and plotCommand() belong together: the text has to be stored at the path
 * given to the command before gnuplot runs it. An effect whose labels were not matched can still
 * be drawn, with a plainer title and no slope marks.
 */
#include "conditionaleffects.h"

#include "graphingengine.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

// A file that cannot be opened gives an empty list, whereas an empty file gives one empty string.
// A final line feed likewise leaves an empty last entry, which callers have to tolerate.
QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
}

// Digits enough to tell boundaries apart on an axis, without a long tail.
QString shortNumber(double v)
{
    return QString::number(v, 'g', 4);
}

// The wildcard used for listing also accepts names such as "conditional_old.csv"; this pattern
// insists on digits alone and captures them as the statement number.
const QRegularExpression& fileName()
{
    static const QRegularExpression name(QStringLiteral("^conditional(\\d+)\\.csv$"));
    return name;
}

// A simple slope's label detail, "x | w = 1.2, v = 0": the focal predictor, then each
// moderator with its value.
struct SlopeLabel
{
    QString focal;
    QStringList names;
    QStringList values;
};

// Splits the detail at " | ", then at ", " and " = ". "x | w = 1.2, v = 0" gives focal x, names w
// and v, values 1.2 and 0. The output is filled along the way, so after a false result it may hold
// part of a label and must not be used.
bool parseSlope(const QString& detail, SlopeLabel& out)
{
    const qsizetype bar = detail.indexOf(QStringLiteral(" | "));
    if (bar < 0)
        return false;
    out.focal = detail.left(bar).trimmed();
    for (const QString& part : detail.mid(bar + 3).split(QStringLiteral(", "))) {
        const qsizetype eq = part.indexOf(QStringLiteral(" = "));
        if (eq < 0)
            return false;
        out.names << part.left(eq).trimmed();
        out.values << part.mid(eq + 3).trimmed();
    }
    return !out.focal.isEmpty() && !out.names.isEmpty();
}

} // namespace

// Until read() has matched a label, moderators is empty and the first moderator from the file's
// header stands in.
QString ConditionalEffect::detail() const
{
    return focal + QStringLiteral(" | ") + (moderators.isEmpty() ? QStringList{moderator} : moderators).join(QStringLiteral(", "));
}

// Without an outcome or focal predictor only the moderator can be named. Otherwise
// GraphingEngine::title() words the first line, and its own second line, "Parameter K", is cut off
// in favour of the statement's: outcome y, focal x and moderator w in statement 2 give "Y
// regressed on X | W" over "Conditional effect 2".
QString ConditionalEffect::title() const
{
    const QString second = QStringLiteral("Conditional effect %1").arg(statement);
    if (outcome.isEmpty() || focal.isEmpty())
        return QStringLiteral("Slope across %1\n%2").arg(moderator.toUpper(), second);
    const QString first =
        GraphingEngine::title({outcome, QStringLiteral("Beta"), detail()}, statement).section(QLatin1Char('\n'), 0, 0);
    return first + QLatin1Char('\n') + second;
}

// The column order is fixed by plotCommand(), which reads value, median, lower, upper and curve as
// columns 1 to 5. Seventeen significant digits let a double survive the trip through text, and
// gnuplot skips the first line as a comment.
QByteArray ConditionalEffect::slopesText() const
{
    QByteArray out = "# value,median,2.5%,97.5%,curve\n";
    for (const Slope& s : slopes)
        out += QStringLiteral("%1,%2,%3,%4,%5\n")
                   .arg(s.value, 0, 'g', 17)
                   .arg(s.median, 0, 'g', 17)
                   .arg(s.lower, 0, 'g', 17)
                   .arg(s.upper, 0, 'g', 17)
                   .arg(s.curve + 1)
                   .toUtf8();
    return out;
}

// Settings come first, then a single plot command. Each curve adds a band and a line, marks if it
// has simple slopes, and a key entry if its boundaries are known. Boundary arrows must be set
// before the plot command, so they are collected in c and the plot elements in a separate list.
QString ConditionalEffect::plotCommand(const QString& slopesPath) const
{
    const QString csv = GraphingEngine::gnuplotString(csvPath);
    const QString slopeFile = GraphingEngine::gnuplotString(slopesPath);
    const QString x = moderator.toUpper();
    const QString y = focal.isEmpty() ? QStringLiteral("Slope") : QStringLiteral("Slope of ") + focal.toUpper();
    // What one plot set stays with the process for the next: labels and lines are the
    // plot's own.
    QString c = QStringLiteral("unset arrow; unset label; set xzeroaxis lt -1 lw 1; set xlabel %1 noenhanced; "
                               "set ylabel %2 noenhanced; set xrange [%3:%4]; ")
                    .arg(GraphingEngine::gnuplotString(x), GraphingEngine::gnuplotString(y))
                    .arg(low, 0, 'g', 17)
                    .arg(high, 0, 'g', 17);
    QStringList plots;
    for (int i = 0; i < curves.size(); ++i) {
        const Curve& curve = curves.at(i);
        // Column 1 is the moderator and each curve takes three columns after it: curve 0 uses 2, 3
        // and 4, curve 1 uses 5, 6 and 7, as median, lower and upper.
        const int median = 2 + 3 * i;
        const QString at = curve.at.isEmpty() ? QString() : QLatin1Char(' ') + curve.at;
        // This number is both the line colour and the value compared with column 5 of the slopes,
        // which slopesText() also counts from 1.
        const QString colour = QString::number(i + 1);
        // Only boundaries inside the drawn range get a line; the key names them all.
        QStringList named;
        for (double b : curve.boundaries) {
            // With a range of 1 to 5, a boundary at 2.34567 gets an arrow and the name "2.346";
            // one at 7 gets no arrow and is named "7 (beyond the data)".
            const bool inside = b >= std::min(low, high) && b <= std::max(low, high);
            named << (inside ? shortNumber(b) : shortNumber(b) + QStringLiteral(" (beyond the data)"));
            if (inside)
                c += QStringLiteral("set arrow from %1, graph 0 to %1, graph 1 nohead dt 2 lw 1.5 lc %2 front; ")
                         .arg(b, 0, 'g', 17)
                         .arg(colour);
        }
        // "skip 1" passes over the header row. The band is filled between this curve's lower and
        // upper columns.
        plots << QStringLiteral("%1 skip 1 using 1:%2:%3 with filledcurves fs transparent solid 0.2 noborder lc %4 "
                                "title %5")
                     .arg(csv)
                     .arg(median + 1)
                     .arg(median + 2)
                     .arg(colour, GraphingEngine::gnuplotString(QStringLiteral("95% band") + at));
        plots << QStringLiteral("%1 skip 1 using 1:%2 with lines lw 2 lc %3 title %4")
                     .arg(csv)
                     .arg(median)
                     .arg(colour, GraphingEngine::gnuplotString(QStringLiteral("Slope") + at));
        // A curve without simple slopes is left out here, since its entry would put a title in the
        // key with no mark to go with it.
        if (std::any_of(slopes.cbegin(), slopes.cend(), [i](const Slope& s) { return s.curve == i; })) {
            // The marks are circles: the plot view cannot colour gnuplot's point symbols.
            plots << QStringLiteral("%1 using 1:($5 == %2 ? $2 : NaN):3:4 with yerrorbars pt 0 lw 1.5 lc %2 title %3")
                         .arg(slopeFile, colour, GraphingEngine::gnuplotString(QStringLiteral("Simple slopes") + at));
            // Rows of other curves become NaN and are not drawn. "notitle" keeps the circles from
            // adding a second key entry beside the error bars.
            plots << QStringLiteral("%1 using 1:($5 == %2 ? $2 : NaN) with circles fs solid 1.0 noborder lc %2 notitle")
                         .arg(slopeFile, colour);
        }
        // Unknown boundaries say nothing, whereas known but empty ones are reported as "none"; the
        // two cases must stay apart.
        const QString boundaries = !curve.boundariesKnown ? QString()
                                   : named.isEmpty()      ? QStringLiteral("Johnson-Neyman boundaries%1: none").arg(at)
                                                     : QStringLiteral("Johnson-Neyman boundaries%1: %2")
                                                           .arg(at, named.join(QStringLiteral(", ")));
        // Plotting NaN draws no point but still puts a line sample and its title into the key.
        if (!boundaries.isEmpty())
            plots << QStringLiteral("NaN with lines dt 2 lw 1.5 lc %1 title %2")
                         .arg(colour, GraphingEngine::gnuplotString(boundaries));
    }
    return c + QStringLiteral("plot ") + plots.join(QStringLiteral(", "));
}

// An empty path would make QDir list the current directory, hence the early return. Files are
// counted by name alone, so the number can exceed what read() returns, which also drops files it
// cannot use.
int ConditionalEffect::count(const QString& runFolder)
{
    if (runFolder.isEmpty())
        return 0;
    int n = 0;
    for (const QString& name : QDir(runFolder).entryList({QStringLiteral("conditional*.csv")}, QDir::Files))
        if (fileName().match(name).hasMatch())
            ++n;
    return n;
}

QList<ConditionalEffect> ConditionalEffect::read(const QString& runFolder)
{
    const QDir dir(runFolder);
    QList<ConditionalEffect> effects;
    for (const QString& name : dir.entryList({QStringLiteral("conditional*.csv")}, QDir::Files)) {
        const QRegularExpressionMatch m = fileName().match(name);
        if (!m.hasMatch())
            continue;
        ConditionalEffect e;
        e.statement = m.captured(1).toInt();
        e.csvPath = dir.filePath(name);
        const QStringList lines = readLines(e.csvPath);
        if (lines.isEmpty())
            continue;
        const QStringList header = lines.first().trimmed().split(QLatin1Char(','));
        // One moderator column plus three per curve: 4, 7 or 10 fields pass, while 5 or 6 do not.
        if (header.size() < 4 || (header.size() - 1) % 3 != 0)
            continue;
        e.moderator = header.first().trimmed();
        // What follows "median" names the curve: "median at v = 0" becomes "at v = 0", and a bare
        // "median" becomes empty. The boundary lines and slope labels are matched against exactly
        // this text.
        for (qsizetype c = 1; c < header.size(); c += 3)
            e.curves.append({header.at(c).trimmed().mid(QStringLiteral("median").size()).trimmed(), {}, false});
        bool first = true;
        for (const QString& raw : lines.mid(1)) {
            const QString line = raw.trimmed();
            // Tested before comment lines are skipped, as these lines start with '#' too. "#
            // Johnson-Neyman boundaries of x at v = 0: 1.2 3.4" captures "v = 0" and "1.2 3.4", so
            // the curve "at v = 0" gets the boundaries 1.2 and 3.4.
            static const QRegularExpression bounds(QStringLiteral("^#\\s*Johnson-Neyman boundaries of (.+?)( at (.+))?:\\s*(.*)$"));
            if (const QRegularExpressionMatch b = bounds.match(line); b.hasMatch()) {
                const QString at = b.captured(3).isEmpty() ? QString() : QStringLiteral("at ") + b.captured(3).trimmed();
                for (Curve& curve : e.curves)
                    if (curve.at == at) {
                        curve.boundariesKnown = true;
                        if (b.captured(4).trimmed() != QLatin1String("none"))
                            for (const QString& v : b.captured(4).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                                bool ok = false;
                                const double d = v.toDouble(&ok);
                                // Infinite bounds are dropped, so a curve can be marked as known
                                // and still have an empty list.
                                if (ok && std::isfinite(d))
                                    curve.boundaries << d;
                            }
                    }
                continue;
            }
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            bool ok = false;
            const double x = line.section(QLatin1Char(','), 0, 0).toDouble(&ok);
            if (!ok)
                continue;
            // The first data row sets both ends. Starting from the default 0.0 would stretch a
            // range of 3 to 8 down to 0.
            e.low = first ? x : std::min(e.low, x);
            e.high = first ? x : std::max(e.high, x);
            first = false;
        }
        // A file without any numeric row has no range to draw and is left out.
        if (!first)
            effects << e;
    }
    // The folder listing is in name order, which puts conditional10.csv before conditional2.csv;
    // callers get the statements in numeric order.
    std::sort(effects.begin(), effects.end(),
              [](const ConditionalEffect& a, const ConditionalEffect& b) { return a.statement < b.statement; });
    if (effects.isEmpty())
        return effects;

    // The simple slopes, statement by statement: the engine lists each statement's slopes
    // together, in the statements' order.
    QHash<int, std::array<double, 3>> estimates;
    const QStringList rows = readLines(dir.filePath(QStringLiteral("estimates.csv")));
    for (const QString& row : rows.mid(1)) {
        const QStringList f = row.split(QLatin1Char(','));
        // Keyed by parameter number, with fields 1, 3 and 4 kept as median, lower and upper.
        // Shorter rows, such as the empty one after a final line feed, are passed over.
        if (f.size() >= 5)
            estimates.insert(f.at(0).toInt(), {f.at(1).toDouble(), f.at(3).toDouble(), f.at(4).toDouble()});
    }
    const QStringList labels = readLines(dir.filePath(QStringLiteral("labels.dat")));
    int statement = 0;
    QString signature;
    for (qsizetype i = 1; i < labels.size(); ++i) {
        const QStringList fields = GraphingEngine::labelFields(labels.at(i));
        SlopeLabel slope;
        if (fields.size() < 3 || !parseSlope(fields.at(2), slope))
            continue;
        // The signature leaves out the moderators' values, so all slopes of one statement share
        // it, and a change of signature moves on to the next statement number. Rows that are no
        // slopes are skipped earlier and do not affect the count.
        const QString sig = fields.at(0) + QLatin1Char('\n') + slope.focal + QLatin1Char('\n') + slope.names.join(QLatin1Char(','));
        if (sig != signature) {
            signature = sig;
            ++statement;
        }
        const auto effect = std::find_if(effects.begin(), effects.end(),
                                         [statement](const ConditionalEffect& e) { return e.statement == statement; });
        // The statement number is only counted here, so the first moderator must also agree with
        // the file's header before anything is attached.
        if (effect == effects.end() || slope.names.first() != effect->moderator)
            continue;
        effect->outcome = fields.at(0);
        effect->focal = slope.focal;
        effect->moderators = slope.names;
        QStringList others;
        // The first moderator runs along the curve, so only the others identify it: "w = 1.2, v =
        // 0" belongs to the curve "at v = 0", at the value 1.2.
        for (qsizetype n = 1; n < slope.names.size(); ++n)
            others << slope.names.at(n) + QStringLiteral(" = ") + slope.values.at(n);
        const QString at = others.isEmpty() ? QString() : QStringLiteral("at ") + others.join(QStringLiteral(", "));
        int curve = -1;
        for (int c = 0; c < effect->curves.size(); ++c)
            if (effect->curves.at(c).at == at)
                curve = c;
        // The line's last word is the parameter's number (its line, when it is not there).
        bool numbered = false;
        int parameter = labels.at(i).trimmed().section(QLatin1Char(' '), -1).toInt(&numbered);
        if (!numbered)
            parameter = int(i);
        bool ok = false;
        const double value = slope.values.first().toDouble(&ok);
        // A slope needs a known curve, a numeric moderator value and an estimate; lacking one of
        // them it is not drawn, though the names set above remain.
        if (curve < 0 || !ok || !estimates.contains(parameter))
            continue;
        const std::array<double, 3>& est = estimates.value(parameter);
        effect->slopes.append({curve, value, est[0], est[1], est[2]});
    }
    return effects;
}
