/*
 * Makes texts from fixed templates and a random generator that each call seeds afresh, so the same
 * arguments give the same text and a failing line can be found again. The two generators add whole
 * sections until there are enough lines and then cut the list to length. The edge lists hold
 * hand-picked lines for single rules; the syntax one starts with generated files, the output one
 * with texts from the Qt resources. Those resources must be linked into the program that calls it,
 * as an absent one shortens the list without an error.
 */
#pragma once

// Generated texts for the highlighter tests and the benchmark: engine output and
// syntax files of any length, plus lines chosen to sit on the edges of the rules.

#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

namespace Corpus {

inline QString resourceText(const QString& path)
{
    // A path that cannot be opened gives a null string. Split at line ends, that is a list with
    // one empty line, so callers need no special case for it.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

inline QString number(QRandomGenerator& rng)
{
    // Ranges from -10.000 to 9.999 with three decimals: a draw of 9699 becomes -301 and then
    // "-0.301", a draw of 12345 becomes "2.345". About half the values have a minus sign.
    return QString::number((rng.bounded(20000) - 10000) / 1000.0, 'f', 3);
}

// Engine output of exactly `lines` lines: sections of a plausible run (titles, rule
// lines, labelled values, notes and warnings) and long numeric tables between them.
inline QString engineOutput(int lines, quint32 seed = 1)
{
    QRandomGenerator rng(seed);
    const QString rule(75, QLatin1Char('-'));
    QStringList out;
    out.reserve(lines + 64);
    // One pass adds 274 lines, so the list normally ends up too long and is cut below. For 100000
    // lines it takes 365 passes, 100010 lines, of which the last 10 are dropped. A change to the
    // templates shifts all later random draws and so changes the text for a given seed.
    while (out.size() < lines) {
        out << QStringLiteral("ALGORITHMIC OPTIONS SPECIFIED:") << QString()
            << QStringLiteral("  Number of burn-in iterations:            %1").arg(rng.bounded(1000, 5000))
            << QStringLiteral("  Number of iterations for estimates:      %1").arg(rng.bounded(5000, 50000))
            << QStringLiteral("  Number of chains:                        2") << QString()
            << QStringLiteral("MODEL INFORMATION:") << QString()
            << QStringLiteral("  Outcome Variable:  y%1").arg(rng.bounded(10))
            << QStringLiteral("  Complete predictor:  x2 x3")
            << QStringLiteral("  Missing predictor:  x1") << QString()
            << QStringLiteral("BURN-IN POTENTIAL SCALE REDUCTION (PSR) OUTPUT:") << QString()
            << QStringLiteral("  NOTE: Split chain PSR is being used.") << QString()
            << QStringLiteral("  Comparing iterations across 2 chains     Highest PSR   Parameter #");
        // The ranges join without gaps: i = 0 gives "1 to 50" and i = 3 gives "151 to 200". The
        // third column lies between 1.000 and 1.199.
        for (int i = 0; i < 20; ++i)
            out << QStringLiteral("  %1 to %2   %3   %4")
                       .arg(i * 50 + 1, 20)
                       .arg((i + 1) * 50, 5)
                       .arg(1.0 + rng.bounded(200) / 1000.0, 10, 'f', 3)
                       .arg(rng.bounded(1, 12), 8);
        out << QString() << QStringLiteral("ITERATION HISTORY:") << QString();
        for (int i = 0; i < 200; ++i) {
            QString line = QStringLiteral("  %1").arg(i + 1, 6);
            for (int c = 0; c < 6; ++c)
                line += QStringLiteral("  %1").arg(number(rng), 10);
            out << line;
        }
        out << QString() << QStringLiteral("OUTCOME MODEL ESTIMATES:") << QString()
            << QStringLiteral("  Latent block:")
            << QStringLiteral("  Level-1 outcome model block:") << QString()
            << QStringLiteral("Outcome Variable:  y") << QString() << rule
            << QStringLiteral("Parameters                 Median     StdDev       2.5%      97.5%     PSR      N_Eff")
            << rule << QString() << QStringLiteral("Coefficients:");
        // The negative width pads the index on the right, so x1 and x12 take the same room and the
        // columns stay in line.
        for (int i = 0; i < 12; ++i)
            out << QStringLiteral("  x%1                    %2  %3  %4  %5   1.000  %6")
                       .arg(i + 1, -3)
                       .arg(number(rng), 9)
                       .arg(number(rng), 9)
                       .arg(number(rng), 9)
                       .arg(number(rng), 9)
                       .arg(rng.bounded(9000, 11000));
        // Puts two markers in the middle of one line, and rule lines of two lengths, 75 and 67
        // hyphens, next to each other.
        out << QString() << rule << QString(67, QLatin1Char('-')) << QString()
            << QStringLiteral("  WARNING: PSR above 1.10 for parameter %1. ERROR: none.").arg(rng.bounded(20))
            << QStringLiteral("WARNING MESSAGES:") << QString() << QStringLiteral("  No warning messages.")
            << QString();
    }
    // Joining puts line ends only between lines, so splitting the result gives back exactly the
    // requested number, even where the last line is empty. A caller that loads it into a document
    // gets as many blocks.
    out.resize(lines);
    return out.join(QLatin1Char('\n'));
}

// An engine syntax file (or an Mplus input file) of exactly `lines` lines.
inline QString syntaxFile(int lines, bool mplus = false, quint32 seed = 2)
{
    QRandomGenerator rng(seed);
    QStringList out;
    out.reserve(lines + 32);
    // A pass adds 11 lines for Mplus and 20 for the engine. The 120 engine lines used by
    // syntaxEdgeLines() are therefore six full passes, while its 60 Mplus lines stop after the
    // fifth line of the sixth.
    while (out.size() < lines) {
        if (mplus) {
            out << QStringLiteral("TITLE: run %1;").arg(rng.bounded(100))
                << QStringLiteral("DATA: FILE IS \"data%1.dat\";").arg(rng.bounded(100))
                << QStringLiteral("DATA IMPUTATION: impute = y x1;") << QStringLiteral("VARIABLE: names = y x1-x%1;").arg(rng.bounded(2, 9))
                << QStringLiteral("  missing = all(-99); ! missing code") << QStringLiteral("ANALYSIS: estimator = bayes;")
                << QStringLiteral("MODEL: y on x1 x2 (b1-b2);") << QStringLiteral("  y with x3 @ 0.5;")
                << QStringLiteral("model constraint: new(d); d = b1 - b2;") << QStringLiteral("#! directive") << QStringLiteral("OUTPUT: stdyx;");
        } else {
            out << QStringLiteral("#!stable") << QStringLiteral("DATA: data%1.dat;").arg(rng.bounded(100))
                << QStringLiteral("VARIABLES: id y x1 x2 x3 w;") << QStringLiteral("ORDINAL: x3;")
                << QStringLiteral("MISSING: -99;") << QStringLiteral("# predictors below")
                << QStringLiteral("MODEL: y ~ x1 x2 x1*x2 x3 (w > %1 and w < .5);").arg(number(rng))
                << QStringLiteral("    burn: %1;").arg(rng.bounded(1000, 9000))
                << QStringLiteral("ITERATIONS: %1; # more is better").arg(rng.bounded(1000, 90000))
                << QStringLiteral("FIXED: x2 x3 var1;") << QStringLiteral("CENTER: groupmean = x1;")
                << QStringLiteral("OPTIONS: prior2 savelatent \"a\" \"b\";") << QStringLiteral("compute : z = x1-1 + 2^2 -3.25 / 4;")
                << QStringLiteral("TRANSFORM: t := log(x1) -> w <-> v;") << QStringLiteral("SEED: %1;").arg(rng.bounded(1, 1 << 30))
                << QStringLiteral("NIMPS: 20;") << QStringLiteral("SAVE: stacked = imps.dat;") << QString()
                << QStringLiteral("\tplot: x1 band or x2;") << QStringLiteral("simple: x1 | x2;");
        }
    }
    out.resize(lines);
    return out.join(QLatin1Char('\n'));
}

// Output lines at the edges of the rules: titles anywhere, rule lines of every length,
// labels repeated, markers together, block titles of every shape, text outside ASCII.
inline QStringList outputEdgeLines()
{
    QStringList lines = resourceText(QStringLiteral(":/strings/sOutputExample")).split(QLatin1Char('\n'));
    // The lengths run across the limit of a rule that needs at least eleven hyphens. The variant
    // ending in "*+" looks like the text of such a pattern, which would show up a rule taken
    // literally.
    for (int n = 8; n <= 80; ++n) {
        lines << QString(n, QLatin1Char('-')) << QStringLiteral("a ") + QString(n, QLatin1Char('-')) + QStringLiteral(" b")
              << QString(n, QLatin1Char('-')) + QStringLiteral("*+");
    }
    const QStringList titles = resourceText(QStringLiteral(":/strings/sZarvoOutputH1")).split(QLatin1Char('\n'));
    for (const QString& title : titles) {
        if (title.isEmpty())
            continue;
        // The title rules need the colon directly after the title, so the bare title and the one
        // with a blank before the colon are near misses. The others put the match at the start, in
        // the middle, before a second colon and between markers.
        lines << title << title + QLatin1Char(':') << QStringLiteral("x ") + title + QStringLiteral(": y")
              << title.toLower() + QLatin1Char(':') << title + QStringLiteral(" : ") << title + QStringLiteral("::")
              << QStringLiteral("WARNING: ") + title + QStringLiteral(": NOTE: ERROR:");
    }
    // For the block rule, a blank and at least one more character must come before "block:". So
    // "Latent block:" and " block:" stay plain, "block: a block:" matches from the "a", and "  x
    // block: y block:" is one match up to the last colon.
    lines << QStringLiteral("BURN-IN POTENTIAL SCALE REDUCTION xPSRx OUTPUT:")
          << QStringLiteral("BURN-IN POTENTIAL SCALE REDUCTION (PSR) OUTPUT")
          << QStringLiteral("   Outcome Model block:") << QStringLiteral("Latent block:") << QStringLiteral(" block:")
          << QStringLiteral("  x block: y block:") << QStringLiteral("block: a block:") << QStringLiteral("  a block") << QStringLiteral("\tx block:")
          << QStringLiteral("Dependent Variable: y") << QStringLiteral("Dependent Variable:") << QStringLiteral("Dependent Variable: ")
          << QStringLiteral("Outcome Variable: y Latent Variable: z") << QStringLiteral("Means Model: Missing variable: a")
          << QStringLiteral("Covariance Matrix: MODEL FIT: ---------------- WARNING:")
          << QStringLiteral("WARNING:WARNING:NOTE:ERROR:") << QStringLiteral("warning: note: error:")
          << QStringLiteral("Complete predictor: x1 Complete variable: x2 Missing predictor: x3")
          << QStringLiteral("Größe Variable: ä ö ü — MODEL FIT: é") << QStringLiteral("  ~~~~ ---- ---------- ----------- ~~~~");
    return lines;
}

// Syntax lines at the edges of the rules.
inline QStringList syntaxEdgeLines()
{
    QStringList lines = syntaxFile(120).split(QLatin1Char('\n')) + syntaxFile(60, true).split(QLatin1Char('\n'));
    // Mostly near misses and overlaps: a keyword needs the line start or white space before it and
    // its colon directly after it, so "DATA : x" and "xDATA: 1" fail. In "\"# not a comment\" x"
    // the comment rule comes after the quotes rule and recolours from the # to the end of the
    // line.
    lines << QStringLiteral("BURN: 1000;") << QStringLiteral("burn: 1000;") << QStringLiteral("DATA : x") << QStringLiteral("xDATA: 1")
          << QStringLiteral("data:data: DATA:") << QStringLiteral("  DATA IMPUTATION: a") << QStringLiteral("DATA  IMPUTATION: a")
          << QStringLiteral("MODEL CONSTRAINT: MODEL TEST: MODEL:") << QStringLiteral("x-1 -2 (-3) .5 1.5.5 var1 1e5")
          << QStringLiteral("a and b band c or d nor e") << QStringLiteral("x \"ab\" + \"cd\" y \"") << QStringLiteral("\"# not a comment\" x")
          << QStringLiteral("# comment: 1 \"q\"") << QStringLiteral("#! directive") << QStringLiteral("  #!x") << QStringLiteral("! mplus")
          << QStringLiteral("x ! y") << QStringLiteral("%! z % y") << QStringLiteral("a:b: c::d :") << QStringLiteral("\t\t")
          << QStringLiteral("é: ü: 12 —") << QStringLiteral("TITLE:DATA:VARIABLE:") << QStringLiteral("a|b: c") << QStringLiteral("(: :)");
    return lines;
}

} // namespace Corpus
