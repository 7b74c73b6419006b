#include "highlightingrule.h"

#include <QColor>
#include <QDebug>
#include <QVariant>

namespace Highlighting {

void appendRule(HighlightingRules& rules, const QString& pattern, const QTextCharFormat& format,
                QRegularExpression::PatternOptions options)
{
    QRegularExpression expression(pattern, options);
    if (!expression.isValid()) {
        qDebug().noquote() << "Highlighting pattern ignored:" << QString(pattern).replace(QLatin1Char('\n'), QLatin1String("\\n"))
                           << "-" << expression.errorString();
        return;
    }
    expression.optimize();
    rules.append({expression, format});
}

QColor colour(const QVariantMap& map, const QString& key)
{
    const QVariant value = map.value(key);
    if (!value.canConvert<QColor>())
        return {};
    return value.value<QColor>();
}

} // namespace Highlighting
