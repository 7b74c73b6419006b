/*
 * Turns text lists of components into records, picks those that count as updates and writes them
 * as XML. The lists read by readManifest can go to pendingUpdates, and its result to
 * updatesFragment. The functions keep no records between calls; everything passes through their
 * arguments and results.
 */
#include "manifest.h"

#include <QFile>
#include <QRegularExpression>
#include <QTextStream>

bool readManifest(const QString& path, bool sizeRequired, QList<Component>& out, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error = QStringLiteral("%1: %2").arg(path, file.errorString());
        return false;
    }
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    int lineNumber = 0;
    while (!file.atEnd()) {
        ++lineNumber;
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(blanks);
        Component c;
        bool sizeOk = true;
        if (fields.size() >= 2) {
            c.name = fields.at(0);
            // Only the leading dotted numbers are parsed here. The check below compares the text
            // again, so "1.02", which prints back as 1.2, is refused.
            c.version = QVersionNumber::fromString(fields.at(1));
        }
        if (fields.size() >= 3)
            c.size = fields.at(2).toULongLong(&sizeOk);
        // Two fields pass only when the size is optional; the size then stays 0.
        const bool shapeOk = fields.size() == 3 || (fields.size() == 2 && !sizeRequired);
        // The whole version must be dotted numbers: "1.2beta" would silently read as 1.2.
        const bool versionOk = fields.size() >= 2 && !c.version.isNull() && c.version.toString() == fields.at(1);
        if (!shapeOk || !versionOk || !sizeOk) {
            error = QStringLiteral("%1:%2: expected \"name version%3\" with a dotted numeric version, got \"%4\"")
                        .arg(path)
                        .arg(lineNumber)
                        .arg(sizeRequired ? QStringLiteral(" size") : QStringLiteral(" [size]"), line);
            return false;
        }
        // Records are added behind whatever out already holds.
        out.append(c);
    }
    return true;
}

QList<Component> pendingUpdates(const QList<Component>& installed, const QList<Component>& offered)
{
    QList<Component> updates;
    for (const Component& offer : offered) {
        // Versions compare number by number, so 1.10 beats 1.9. The break keeps an offer from
        // being added twice when the installed list repeats its name.
        for (const Component& have : installed) {
            if (have.name == offer.name && offer.version > have.version) {
                updates.append(offer);
                break;
            }
        }
    }
    return updates;
}

QString updatesFragment(const QList<Component>& updates)
{
    QString text;
    QTextStream out(&text);
    // An empty list still gives both tags, which parseResult reads as zero records.
    out << "<updates>\n";
    for (const Component& c : updates)
        out << "    <update name=\"" << c.name.toHtmlEscaped() << "\" version=\"" << c.version.toString()
            << "\" size=\"" << c.size << "\"/>\n";
    out << "</updates>\n";
    return text;
}
