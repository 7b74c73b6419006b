#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// One SIMPLE statement's conditional effect as the engine leaves it beside the iteration
// files: "conditional<K>.csv" holds the slope of the focal predictor (median, 2.5% and
// 97.5%) over the first moderator's observed range, one curve per combination of the
// other moderators' values, with the Johnson-Neyman boundaries of each curve in comment
// lines; the simple slopes at the chosen moderator values are parameters of the run
// ("x | w = 1.2" in labels.dat, their estimates in estimates.csv).
struct ConditionalEffect
{
    struct Curve
    {
        // "at v = 0" for a combination of the other moderators; empty with one moderator.
        QString at;
        // The finite bounds of the region where the slope's 95% interval excludes 0.
        QList<double> boundaries;
        bool boundariesKnown = false;
    };
    struct Slope
    {
        int curve = 0;      // which curve's combination it is at
        double value = 0.0; // of the first moderator
        double median = 0.0;
        double lower = 0.0;
        double upper = 0.0;
    };

    int statement = 0; // K, from 1
    QString csvPath;
    QString moderator; // the first moderator, across which the slope is drawn
    QString outcome;   // outcome and focal predictor, from the slopes' labels
    QString focal;
    QStringList moderators; // every moderator, in the statement's order
    QList<Curve> curves;
    QList<Slope> slopes;
    double low = 0.0; // the moderator's range in the file
    double high = 0.0;

    // "stress | support": the label detail of the slope across the moderators.
    QString detail() const;
    // The plot's title, made as the other plots' titles are from their labels.
    QString title() const;
    // The simple slopes as the plot reads them: value, median, 2.5%, 97.5%, curve (from 1).
    QByteArray slopesText() const;
    // The gnuplot commands that draw the plot (after a header that sets a comma separator),
    // reading the slopes from `slopesPath`.
    QString plotCommand(const QString& slopesPath) const;

    // Every conditional effect of the run in that folder, by statement number.
    static QList<ConditionalEffect> read(const QString& runFolder);
    // How many files of conditional effects the folder holds.
    static int count(const QString& runFolder);
};
