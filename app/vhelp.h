#pragma once

#include <QHash>
#include <QWidget>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QTextBrowser;
class QTreeWidget;
class QTreeWidgetItem;

// The syntax reference shipped with the studio (":/help/syntax-reference.html"): a table
// of contents built from its headings beside the text, and a search that finds in the
// text and narrows the contents to the sections that hold the words searched for.
class VHelp final : public QWidget
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(VHelp)

public:
    explicit VHelp(QWidget* parent = nullptr);

    // Shows the window at a section ("model", "burn", …); an unknown one shows the start.
    void showTopic(const QString& topic);
    // The section selected in the contents.
    QString currentTopic() const;

    // The reference's section for the command under `position` in a syntax text: the
    // keyword of the command the position belongs to, by its second names too ("ITER" is
    // "iterations"); "engine" on a "#!" first line; empty outside any command.
    static QString topicAt(const QString& syntax, int position);

    QTextBrowser* browser() const { return _browser; }
    QTreeWidget* contents() const { return _contents; }
    QLineEdit* searchField() const { return _search; }
    QLabel* searchState() const { return _searchState; }

    // Finds the search field's text from the cursor on, wrapping at the end.
    bool findNext(bool backward = false);

protected:
    // Esc closes the reference, as it closes other windows that only show something.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildContents();
    void narrowContents(const QString& words);
    void selectTopic(const QString& topic);

    QTextBrowser* _browser = nullptr;
    QTreeWidget* _contents = nullptr;
    QLineEdit* _search = nullptr;
    QLabel* _searchState = nullptr;
    // Each contents entry's section text, for narrowing.
    QHash<QTreeWidgetItem*, QString> _sectionText;
};
