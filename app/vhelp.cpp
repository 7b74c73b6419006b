/*
 * Shows the HTML reference beside a contents tree derived from it, and finds the right section for
 * a place in a syntax text. The constructor loads the page and then buildContents() walks its
 * headings once, giving each tree entry its anchor and its section's text. Those anchors are the
 * topics that showTopic(), selectTopic() and currentTopic() work with, while the stored texts let
 * narrowContents() hide entries as the user types. topicAt() needs no window: it turns a cursor
 * position into a topic name that showTopic() can take.
 */
#include "vhelp.h"

#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSplitter>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

namespace {
// Column 0 of each contents entry holds the section's anchor under this role; it may be empty when
// the heading has none.
constexpr int kTopicRole = Qt::UserRole;

// Second names of the engine's keywords, as its parser reads them.
QString canonicalKeyword(const QString& upper)
{
    // The lookup makes a single step and its result is not looked up again, so each alias must map
    // straight to a name in documentedCommands(), never to another alias. Keys are upper case
    // because topicAt() converts the keyword first.
    static const QHash<QString, QString> aliases{
        {QStringLiteral("ITER"), QStringLiteral("ITERATIONS")},   {QStringLiteral("NITER"), QStringLiteral("ITERATIONS")},
        {QStringLiteral("NITERATIONS"), QStringLiteral("ITERATIONS")}, {QStringLiteral("NIMP"), QStringLiteral("NIMPS")},
        {QStringLiteral("CHAIN"), QStringLiteral("CHAINS")},      {QStringLiteral("CENTERING"), QStringLiteral("CENTER")},
        {QStringLiteral("PLOTS"), QStringLiteral("PLOT")},        {QStringLiteral("PARAMETER"), QStringLiteral("PARAMETERS")},
        {QStringLiteral("WALDTEST"), QStringLiteral("TEST")},     {QStringLiteral("SIMPLEEFFECTS"), QStringLiteral("SIMPLE")},
        {QStringLiteral("TRANSFORM"), QStringLiteral("COMPUTE")},
        {QStringLiteral("RANDEFF"), QStringLiteral("RANDOMEFFECT")}, {QStringLiteral("WEIGHTS"), QStringLiteral("WEIGHT")},
        {QStringLiteral("FACTOR"), QStringLiteral("LATENT")},     {QStringLiteral("FACTORS"), QStringLiteral("LATENT")},
        {QStringLiteral("PHANTOM"), QStringLiteral("LATENT")},    {QStringLiteral("PHANTOMS"), QStringLiteral("LATENT")}};
    return aliases.value(upper, upper);
}

const QStringList& documentedCommands()
{
    // In lower case these names are the anchors topicAt() returns. A name added here needs a
    // section with that anchor in the page, or showTopic() falls back to the start.
    static const QStringList names{QStringLiteral("DATA"),   QStringLiteral("VARIABLES"), QStringLiteral("MISSING"),
                                   QStringLiteral("MODEL"),  QStringLiteral("FIXED"),     QStringLiteral("CENTER"),
                                   QStringLiteral("SEED"),   QStringLiteral("BURN"),      QStringLiteral("ITERATIONS"),
                                   QStringLiteral("CHAINS"), QStringLiteral("NIMPS"),     QStringLiteral("THIN"),
                                   QStringLiteral("SAVE"),   QStringLiteral("OPTIONS"),   QStringLiteral("OUTPUT"),
                                   QStringLiteral("PLOT"),   QStringLiteral("CLUSTERID"), QStringLiteral("ORDINAL"),
                                   QStringLiteral("LOGISTIC"), QStringLiteral("NOMINAL"),
                                   QStringLiteral("DROPOUT"), QStringLiteral("MISIND"), QStringLiteral("SIMULATE"),
                                   QStringLiteral("PARAMETERS"), QStringLiteral("TEST"), QStringLiteral("SIMPLE"),
                                   QStringLiteral("OUTFILE"), QStringLiteral("DEBUG"), QStringLiteral("COMPUTE"),
                                   QStringLiteral("FILTER"), QStringLiteral("BYGROUP"), QStringLiteral("RANDOMEFFECT"),
                                   QStringLiteral("WEIGHT"), QStringLiteral("COUNT"),
                                   QStringLiteral("TIMEID"), QStringLiteral("LATENT")};
    return names;
}
} // namespace

VHelp::VHelp(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("VHelp"));
    setWindowTitle(QStringLiteral("Zarvo Syntax Reference"));
    resize(980, 680);

    auto* searchLabel = new QLabel(QStringLiteral("&Search:"), this);
    _search = new QLineEdit(this);
    _search->setObjectName(QStringLiteral("helpSearch"));
    _search->setPlaceholderText(QStringLiteral("Words to find in the reference"));
    _search->setClearButtonEnabled(true);
    searchLabel->setBuddy(_search);
    auto* previous = new QToolButton(this);
    previous->setText(QStringLiteral("Previous"));
    auto* next = new QToolButton(this);
    next->setText(QStringLiteral("Next"));
    _searchState = new QLabel(this);

    _contents = new QTreeWidget(this);
    _contents->setObjectName(QStringLiteral("helpContents"));
    _contents->setHeaderLabel(QStringLiteral("Contents"));
    _contents->header()->hide();
    _browser = new QTextBrowser(this);
    _browser->setObjectName(QStringLiteral("helpBrowser"));
    _browser->setOpenExternalLinks(true);
    QFile page(QStringLiteral(":/help/syntax-reference.html"));
    // If the page cannot be opened the browser stays empty, and so does the contents tree.
    if (page.open(QIODevice::ReadOnly))
        _browser->setHtml(QString::fromUtf8(page.readAll()));
    // Has to come after setHtml(), since the tree is read from the browser's parsed document.
    buildContents();

    auto* splitter = new QSplitter(this);
    splitter->addWidget(_contents);
    splitter->addWidget(_browser);
    // Only the text pane takes up extra width when the window grows; the contents keep theirs.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({270, 710});

    auto* bar = new QHBoxLayout;
    bar->addWidget(searchLabel);
    bar->addWidget(_search, 1);
    bar->addWidget(previous);
    bar->addWidget(next);
    bar->addWidget(_searchState);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(splitter, 1);

    connect(_contents, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { _browser->scrollToAnchor(item->data(0, kTopicRole).toString()); });
    // Activation covers the keyboard; this lets a single click do the same. When both signals
    // arrive for one action, the second scroll goes to the same place.
    connect(_contents, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { _browser->scrollToAnchor(item->data(0, kTopicRole).toString()); });
    connect(_search, &QLineEdit::textChanged, this, [this](const QString& words) {
        narrowContents(words);
        // Each new word is looked for from the top.
        _browser->moveCursor(QTextCursor::Start);
        findNext();
    });
    connect(_search, &QLineEdit::returnPressed, this, [this] {
        // Return looks forward and Shift+Return looks backward.
        findNext(QGuiApplication::keyboardModifiers() & Qt::ShiftModifier);
    });
    connect(next, &QToolButton::clicked, this, [this] { findNext(); });
    connect(previous, &QToolButton::clicked, this, [this] { findNext(true); });
}

void VHelp::keyPressEvent(QKeyEvent* event)
{
    // The search field, the contents and the text leave Esc to their window.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void VHelp::buildContents()
{
    // group is the latest top-level entry and section the latest entry of either level, the one
    // that body text belongs to.
    QTreeWidgetItem* group = nullptr;
    QTreeWidgetItem* section = nullptr;
    for (QTextBlock block = _browser->document()->begin(); block.isValid(); block = block.next()) {
        const int level = block.blockFormat().headingLevel();
        if (level == 0) {
            // Level 0 is body text. Text before the first heading has no section and is left out
            // of the index.
            if (section)
                _sectionText[section] += block.text() + QLatin1Char('\n');
            continue;
        }
        QString anchor;
        // The anchor sits on a text fragment, not on the block, so the first fragment that has a
        // name supplies it.
        for (auto it = block.begin(); !it.atEnd() && anchor.isEmpty(); ++it)
            anchor = it.fragment().charFormat().anchorNames().value(0);
        // Levels 1 and 2 open a top-level entry, and deeper ones become children of the latest. A
        // level 1 heading, a level 2 "Commands" and a level 3 "MODEL" give "Introduction" and
        // "Commands", with "MODEL" under the second. Level 4 lands beside level 3, not below it,
        // and a deep heading that comes first becomes a group itself.
        if (level <= 2 || !group) {
            group = new QTreeWidgetItem(_contents, {level == 1 ? QStringLiteral("Introduction") : block.text()});
            section = group;
        } else {
            section = new QTreeWidgetItem(group, {block.text()});
        }
        section->setData(0, kTopicRole, anchor);
        // The heading is part of the searchable text. The line break after each block keeps the
        // last word of one from joining the first word of the next. The item pointer is the key,
        // so entries must not be deleted while this index is in use.
        _sectionText[section] = block.text() + QLatin1Char('\n');
    }
    _contents->expandAll();
}

void VHelp::narrowContents(const QString& words)
{
    // The input is matched as one phrase, not word by word: "burn in" needs both words together in
    // that order. It is escaped, so characters such as "." or "(" stand for themselves.
    const QString wanted = words.trimmed();
    // Words that start with what was typed: "thin" keeps THIN, not every "nothing".
    const QRegularExpression word(QStringLiteral("\\b") + QRegularExpression::escape(wanted),
                                  QRegularExpression::CaseInsensitiveOption);
    auto matches = [&](QTreeWidgetItem* item) {
        // An empty field matches every entry, which brings the whole tree back.
        return wanted.isEmpty() || _sectionText.value(item).contains(word);
    };
    for (int g = 0; g < _contents->topLevelItemCount(); ++g) {
        QTreeWidgetItem* group = _contents->topLevelItem(g);
        bool anyChild = false;
        for (int c = 0; c < group->childCount(); ++c) {
            QTreeWidgetItem* item = group->child(c);
            const bool match = matches(item);
            item->setHidden(!match);
            anyChild = anyChild || match;
        }
        const bool own = matches(group);
        // A group's stored text ends at its first child heading, so a hit in a child does not show
        // up in the group's own match. The group must stay visible for such a child, because
        // hiding it would hide the child as well.
        group->setHidden(!own && !anyChild);
    }
}

bool VHelp::findNext(bool backward)
{
    // Unlike narrowContents(), this search finds the letters inside words too: "thin" stops at
    // "nothing". A hit may therefore lie in a section the contents have hidden.
    const QString words = _search->text().trimmed();
    _searchState->clear();
    if (words.isEmpty())
        return false;
    const QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    // A hit becomes the browser's selection, and the next call goes on from there; this is how
    // repeated calls step through the text.
    if (_browser->find(words, flags))
        return true;
    // Once more from the other end before saying there is none.
    const QTextCursor kept = _browser->textCursor();
    _browser->moveCursor(backward ? QTextCursor::End : QTextCursor::Start);
    if (_browser->find(words, flags))
        return true;
    // Both attempts failed, so the cursor moved for the second one goes back, and the reader's
    // place and selection are kept.
    _browser->setTextCursor(kept);
    _searchState->setText(QStringLiteral("Not found"));
    return false;
}

void VHelp::selectTopic(const QString& topic)
{
    for (QTreeWidgetItemIterator it(_contents); *it; ++it)
        if ((*it)->data(0, kTopicRole).toString() == topic) {
            // Making an entry current emits neither itemClicked nor itemActivated, so the text
            // does not scroll by itself and showTopic() has to do it.
            _contents->setCurrentItem(*it);
            return;
        }
}

void VHelp::showTopic(const QString& topic)
{
    QString anchor = topic.isEmpty() ? QStringLiteral("top") : topic;
    bool known = false;
    // The tree decides which topics exist, so only anchors found on headings count as known;
    // anything else leads to "top".
    for (QTreeWidgetItemIterator it(_contents); *it && !known; ++it)
        known = (*it)->data(0, kTopicRole).toString() == anchor;
    if (!known)
        anchor = QStringLiteral("top");
    show();
    raise();
    activateWindow();
    selectTopic(anchor);
    _browser->scrollToAnchor(anchor);
    // Once more when a window shown just now has its final size, so that the section
    // lands at the top of the view.
    QTimer::singleShot(0, _browser, [browser = _browser, anchor] { browser->scrollToAnchor(anchor); });
}

QString VHelp::currentTopic() const
{
    const QTreeWidgetItem* item = _contents->currentItem();
    // Empty when no entry is current, and also when the current section's heading has no anchor.
    return item ? item->data(0, kTopicRole).toString() : QString();
}

QString VHelp::topicAt(const QString& syntax, int position)
{
    // A position outside the text is pulled to its nearest end, so the indexing below stays in
    // range.
    position = qBound(0, position, int(syntax.size()));
    // The whole word under the cursor counts, and a colon right after it.
    int end = position;
    // Extending to the colon lets a cursor inside a keyword find its own command. In "DATA: a;
    // BURN: 1000;" position 11 is within BURN; end moves to 13 and past the colon to 14, and the
    // text examined is "DATA: a; BURN:", whose last command is BURN. Cut at 11, it would end in
    // "BU" and give DATA.
    while (end < syntax.size() && (syntax.at(end).isLetterOrNumber() || syntax.at(end) == u'_'))
        ++end;
    while (end < syntax.size() && (syntax.at(end) == u' ' || syntax.at(end) == u'\t'))
        ++end;
    if (end < syntax.size() && syntax.at(end) == u':')
        ++end;
    const qsizetype firstLineEnd = syntax.indexOf(u'\n');
    // Tested before comments are blanked, because the "#!" line starts with "#" and would vanish
    // with them. A position right at the line's end still belongs to it, and a text without a line
    // break is all first line.
    if (syntax.startsWith(QStringLiteral("#!")) && (firstLineEnd < 0 || position <= firstLineEnd))
        return QStringLiteral("engine");

    // Comments hide what they hold; a command starts at the file's start or after a ";".
    QString text = syntax.left(end);
    static const QRegularExpression comment(QStringLiteral("#[^\n]*"));
    for (auto it = comment.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // Blanks of equal length keep the offsets of later matches valid, since the iterator works
        // on the text as it was. Without this step the "; BURN:" in "DATA: a; # x; BURN: 5" would
        // pass for a command.
        text.replace(m.capturedStart(), m.capturedLength(), QString(m.capturedLength(), u' '));
    }
    // A line break alone starts no command, as "^" matches only at the start of the text here;
    // "\s*" lets a keyword follow its ";" on a later line. A colon further inside a command, as
    // after "a" in "MODEL: a: b", is not preceded by ";" and is ignored.
    static const QRegularExpression command(QStringLiteral("(?:^|;)\\s*([A-Za-z]+)\\s*:"));
    QString keyword;
    // The last match wins, being the command nearest before the position.
    for (auto it = command.globalMatch(text); it.hasNext();)
        keyword = it.next().captured(1);
    // No command has begun yet, for example in an empty text or in comments at the top.
    if (keyword.isEmpty())
        return QString();
    const QString name = canonicalKeyword(keyword.toUpper());
    if (documentedCommands().contains(name))
        return name.toLower();
    // A keyword that is neither documented nor an alias still gets a topic, so the caller can tell
    // it from a place with no command, which gives an empty string.
    return QStringLiteral("unknown-commands");
}
