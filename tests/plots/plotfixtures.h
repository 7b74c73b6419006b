#pragma once

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

// Small files that a run of the engine or of gnuplot would leave in a trace-plot folder.
namespace PlotFixtures {

inline bool writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(text) == text.size();
}

inline QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// "labels.dat": a header, then one line per parameter written as the engine does,
// three quoted fields and a fourth one.
inline bool writeLabels(const QString& dir, const QList<QStringList>& fields)
{
    QByteArray text = "\"Outcome\" \"Kind\" \"Detail\" \"Index\"\n";
    int k = 0;
    for (const QStringList& f : fields)
        text += ('"' + f.value(0) + "\" \"" + f.value(1) + "\" \"" + f.value(2) + "\" " + QString::number(++k) + '\n')
                    .toUtf8();
    return writeText(dir + "/labels.dat", text);
}

// n parameters "y regressed on x<k>".
inline bool writeBetaLabels(const QString& dir, int n)
{
    QList<QStringList> fields;
    for (int k = 1; k <= n; ++k)
        fields << QStringList{"y", "Beta", "x" + QString::number(k)};
    return writeLabels(dir, fields);
}

// burn1.csv .. burn<chains>.csv: iteration number, then one random walk per parameter.
inline bool writeChains(const QString& dir, int parameters, int chains, int iterations, quint32 seed = 7)
{
    QRandomGenerator rng(seed);
    for (int c = 1; c <= chains; ++c) {
        QByteArray text;
        text.reserve(iterations * (parameters * 10 + 8));
        QVector<double> value(parameters, 0.0);
        for (int i = 1; i <= iterations; ++i) {
            text += QByteArray::number(i);
            for (int p = 0; p < parameters; ++p) {
                value[p] = 0.9 * value[p] + (rng.generateDouble() - 0.5) + 0.1 * p;
                text += ',' + QByteArray::number(value[p], 'f', 4);
            }
            text += '\n';
        }
        if (!writeText(dir + "/burn" + QString::number(c) + ".csv", text))
            return false;
    }
    return true;
}

// A small valid SVG picture of the given size that carries a text.
inline bool writeSvg(const QString& path, const QString& text, int width = 300, int height = 200)
{
    const QString svg = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                       "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\" "
                                       "viewBox=\"0 0 %1 %2\">\n"
                                       "<rect x=\"0\" y=\"0\" width=\"%1\" height=\"%2\" fill=\"white\"/>\n"
                                       "<rect x=\"10\" y=\"10\" width=\"50\" height=\"50\" fill=\"red\"/>\n"
                                       "<text x=\"80\" y=\"40\">%3</text>\n</svg>\n")
                            .arg(width)
                            .arg(height)
                            .arg(text);
    return writeText(path, svg.toUtf8());
}

inline bool setModified(const QString& path, const QDateTime& when)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.setFileTime(when, QFileDevice::FileModificationTime);
}

// plot1.svg .. plot<n>.svg, each one second younger than the one before, each naming itself.
inline bool writePlotSet(const QString& dir, int n, int width = 300, int height = 200)
{
    const QDateTime base = QDateTime::currentDateTime().addSecs(-3600);
    for (int k = 1; k <= n; ++k) {
        const QString path = dir + "/plot" + QString::number(k) + ".svg";
        if (!writeSvg(path, "plot" + QString::number(k), width, height) || !setModified(path, base.addSecs(k)))
            return false;
    }
    return true;
}

} // namespace PlotFixtures
