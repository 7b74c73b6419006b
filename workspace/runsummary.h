#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The posterior summary of one finished run, one row per parameter, read from the
// engine's output text (its estimate tables) and named like the trace plots (from the
// label file the engine left in the trace folder, or from the output's own label table).
class RunSummary
{
public:
    // A row whose PSR is above this, or whose effective sample size is below the next,
    // needs more iterations.
    static constexpr double kMaxPsr = 1.05;
    static constexpr double kMinEss = 100.0;

    struct Row
    {
        int number = 0;  // the parameter's number, as in its plot title; 0 when unknown
        QString title;   // the plot title's first line
        double median = 0, sd = 0, lower = 0, upper = 0, psr = 0, ess = 0; // NaN when not given
        QStringList texts; // the six values as the engine wrote them
        QStringList full;  // the same at full precision, when the run left them; empty otherwise
        bool psrTooHigh() const;
        bool essTooLow() const;
        bool needsMore() const { return psrTooHigh() || essTooLow(); }
    };

    // The burn-in iterations the output reports (the iteration files begin with them);
    // 0 when it names none.
    static int burnIn(const QString& output);

    // labels: the text of "labels.dat" (empty when there is none).
    static RunSummary read(const QString& output, const QString& labels);
    // estimates: the text of "estimates.csv", the run's values at full precision by
    // parameter number; rows of a number it holds take them (the CSV writes them).
    void takeFullPrecision(const QString& estimates);

    const QList<Row>& rows() const { return _rows; }
    // The output's hypothesis tests (TEST, WALDTEST), one line each: where the test is,
    // its hypothesis, and its results as the output gives them ("W = 298.5029, df = 2, ...").
    // The engine writes them into its output only.
    const QStringList& tests() const { return _tests; }
    bool isEmpty() const { return _rows.isEmpty(); }
    QList<Row> needingMore() const;
    // One line: every parameter converged, or which ones need more iterations.
    QString verdict() const;

    // The table as text with a header line, in the given row order: as the output shows
    // the values, or in CSV at full precision where the run left it.
    enum class Format { TabSeparated, Csv };
    static QString text(const QList<Row>& rows, Format format);

private:
    QList<Row> _rows;
    QStringList _tests;
    static QStringList readTests(const QString& output);
};
