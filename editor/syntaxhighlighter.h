#pragma once

#include "highlightingrule.h"

#include <QColor>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

class QTextDocument;

// Colours engine syntax files and Mplus input files line by line with an ordered list
// of rules; later rules overwrite earlier ones where their matches overlap.
class SyntaxHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SyntaxHighlighter)

public:
    enum type { EngineSyntax = 0, MplusSyntax = 1 };

    explicit SyntaxHighlighter(QTextDocument* parent);
    ~SyntaxHighlighter() override;

    void setType(const type& syntaxType);
    type getType() const;

    void setupHighlighter();
    void lightMode();
    void darkMode();

    // Patterns used by comment toggling: a line whose first non-blank character is the
    // syntax's fixed comment marker, and the leading blanks of a line.
    QString isComment() const;
    QString noComment() const;

    const HighlightingRules& rules() const { return _rules; }

public slots:
    void applySettings();

protected:
    void highlightBlock(const QString& text) override;

private:
    void loadColours(const QVariantMap& map);
    void setNumberRule();
    void setOperatorRule();
    void setQuotationRule();
    void setCommandRule();
    void setKeywordRules(const QStringList& keywords);
    void setCommentRule(const QString& marker);
    void setDirectiveRule(const QString& marker);

    HighlightingRules _rules;
    type _type = EngineSyntax;

    QColor _numberColor;
    QColor _operatorColor;
    QColor _functionColor;
    QColor _commentColor;
    QColor _quotesColor;
    QColor _constantColor;
    QColor _directiveColor;

    QTextCharFormat _keywordFormat;
    QTextCharFormat _singleLineCommentFormat;
    QTextCharFormat _directiveFormat;
    QTextCharFormat _quotationFormat;
    QTextCharFormat _numberFormat;
    QTextCharFormat _operatorFormat;
};
