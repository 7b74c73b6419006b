#pragma once

#include "csvreader.h"
#include "importtable.h"
#include "mimportdata.h"

#include <QObject>
#include <QPair>

class QTextDocument;

// The import controller: reads a data file (delimited text, SPSS, Stata, SAS), guesses
// each variable's kind, and on the user's choices writes the numeric data file the engine
// reads with its codebook, and the commands that describe it.
class CImportData final : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CImportData)

public:
    using Commands = QList<QPair<QString, QString>>; // command word, value

    explicit CImportData(QObject* parent = nullptr);

    // Reads the file; false with a message for the user (nothing else changes then).
    bool open(const QString& path, QString& error);
    // Reads a delimited text file again with another layout.
    bool setCsvOptions(const CsvOptions& options, QString& error);

    bool isText() const { return _text; }
    CsvOptions csvOptions() const { return _csv; }
    const ImportTable& table() const { return _table; }
    MImportData* variables() { return &_variables; }
    const MImportData* variables() const { return &_variables; }

    // The code written for missing cells: the preferred one when no value of an included
    // variable takes it, else the first of -999, -9999, ... that none takes.
    int freeMissingCode(int preferred) const;
    int missingCode() const { return _missingCode; }
    void setMissingCode(int code) { _missingCode = code; }

    // The data file (numbers only, one row a line, blanks between fields) and its codebook
    // beside it; both or neither. False with a message when a choice cannot be written (a
    // column mixing numbers and text, text in a continuous variable, a missing code that is
    // a real value, no variable included) or a file cannot be written.
    bool write(const QString& dataPath, QString& error);
    static QString codebookPath(const QString& dataPath);

    // The commands for data written to a file the syntax names as dataReference: DATA,
    // VARIABLES and MISSING in the settings' words, then ORDINAL, NOMINAL, COUNT and
    // CLUSTERID (with an empty value where no variable is of that kind).
    Commands commands(const QString& dataReference) const;

    // Puts the commands into the syntax as one undoable edit: an existing command of the
    // same word has its value replaced, the others go first (after a "#!" line).
    static void insertCommands(QTextDocument* document, const Commands& commands, bool caseSensitive);

private:
    void guess();
    bool prepare(QString& error, std::vector<int>& included) const;

    ImportTable _table;
    MImportData _variables;
    bool _text = false;
    CsvOptions _csv;
    QByteArray _bytes; // a text file's bytes, kept for reading it again with other options
    int _missingCode = -99;
};
