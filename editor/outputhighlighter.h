#pragma once

#include "highlightingrule.h"

#include <QColor>
#include <QStringList>
#include <QSyntaxHighlighter>

class QTextDocument;

// Colours the engine's text output: section and block titles, warning, note and error
// markers, rule lines of hyphens and the values behind labels. Three rule sets come from
// text resources, one pattern per line.
class OutputHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OutputHighlighter)

public:
    explicit OutputHighlighter(QTextDocument* parent);
    ~OutputHighlighter() override;

    void lightMode();
    void darkMode();

    // The non-empty, trimmed lines of a UTF-8 text file; empty if it cannot be read.
    static QStringList keywords(const QString& path);

    const HighlightingRules& rules() const { return _rules; }

public slots:
    void applySettings();
    void setupHighlighter();

protected:
    void highlightBlock(const QString& text) override;

private:
    void loadColours(const QVariantMap& map);

    HighlightingRules _rules;

    QColor _headingColor;
    QColor _functionColor;
    QColor _constantColor;
    QColor _noteColor;
    QColor _warningColor;
    QColor _errorColor;
    QColor _numberColor;
};
