#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QCompleter;
class QKeyEvent;
class QStringListModel;
class QTextEdit;

// Completion in a syntax editor: the engine's command keywords, and the names of the
// variables the file declares in VARIABLES or, without them, those in the header line of
// its DATA file. The list opens once two letters of a word are typed, or on Ctrl+Space.
class SyntaxCompleter final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SyntaxCompleter)

public:
    explicit SyntaxCompleter(QTextEdit* editor);

    // The folder a DATA file named without a folder is read from: the syntax file's.
    void setFolder(const QString& folder) { _folder = folder; }
    QString folder() const { return _folder; }
    // The variable names of a syntax text: VARIABLES' words, else the DATA file's header
    // (a first line that holds a name, not only numbers).
    static QStringList variableNames(const QString& text, const QString& folder);

    QCompleter* completer() const { return _completer; }
    // A key the open list takes (Return, Tab, Esc): true when the editor must leave it.
    bool takesKey(const QKeyEvent* event) const;
    // After a key went into the text: opens, narrows or closes the list.
    void keyTyped(const QKeyEvent* event);
    // Opens the list for the word before the cursor, however short.
    void complete();

private:
    QString wordBeforeCursor() const;
    void show(const QString& prefix);
    void insert(const QString& word);

    QTextEdit* _editor;
    QCompleter* _completer = nullptr;
    QStringListModel* _model = nullptr;
    QString _folder;
};
