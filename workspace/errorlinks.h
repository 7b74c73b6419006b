#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QTextEdit;
class WSyntaxEditor;

// One "ERROR: file:line: message" line of a run's output.
struct EngineError
{
    int outputLine = 0; // block of the output pane, from 0
    QString file;
    int line = 0; // line of file, from 1
    QString message;
};

// Makes the engine's error lines in a document's output pane point at the syntax: they
// look like links, a click or Enter on one puts the editor's cursor on the line it names
// and marks that line.
class ErrorLinks final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ErrorLinks)

public:
    ErrorLinks(QTextEdit* output, WSyntaxEditor* editor, QObject* parent = nullptr);

    // The error lines of text that name the syntax file (by path or by name alone, as the
    // engine was given it); lines naming other files (a data file) are left out.
    static QList<EngineError> find(const QString& text, const QString& syntaxFile);

    void setSyntaxFile(const QString& path) { _syntaxFile = path; }
    // Reads the pane again: call after a run has put its final text there.
    void refresh();
    const QList<EngineError>& errors() const { return _errors; }
    // Moves the editor's cursor to the error's line and marks it; false for a line
    // that holds no error.
    bool activate(int outputLine);
    // Forgets the links and the editor's mark (a new run is starting).
    void clear();

signals:
    // An error was followed: the document should come forward.
    void did_activate(const EngineError& error);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    const EngineError* errorAt(int outputLine) const;
    void showLinks();

    QTextEdit* _output;
    QWidget* _viewport = nullptr;
    WSyntaxEditor* _editor;
    QString _syntaxFile;
    QList<EngineError> _errors;
};
