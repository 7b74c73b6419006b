#pragma once

#include <QFont>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// The settings controller: the front door to the settings store, a cache of the values
// that editors and highlighters read often, the apply cycle, and engine selection.
class CSettings : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(CSettings)

public:
    explicit CSettings(QObject* parent = nullptr);
    ~CSettings() override;

    // Cache, refilled by every apply cycle.
    QFont _syntaxEditorFont;
    QStringList _syntaxKeywords;
    // No writer is declared for this list: the settings model takes it from a resource built into
    // the program, not from the user's store.
    QStringList _mplusKeywords;
    QString _syntaxComment;
    bool _syntaxCasesensitive = false;
    QFont _outLogFont;
    QString _defaultCommandSet;
    bool _cleanBeforeRun = false;
    QString _importDataCommand;
    QString _importVariablesCommand;
    QString _importMissingCommand;
    QString _importVariablesSeparator;
    bool _importVariablesCasesensitive = false;
    // Starts at 0 whereas the store falls back to -99, just as _cleanBeforeRun starts false
    // against a stored default of true. Fill the cache before relying on these fields.
    int _importMissingValue = 0;
    bool _importMissingAsDefault = false;

    // The configured engine: this installation's own engine (or its preview) unless the
    // user chose another file. Setting this installation's engine path stores the choice
    // "beside the studio", not the path.
    QString commandLineToolName() const;
    void commandLineToolName(const QString& value);
    // "beside the studio", "preview beside the studio" or "chosen".
    QString engineChoice() const;
    bool saveBeforeRun() const;
    void saveBeforeRun(bool value);
    // A program named on a "#!" first line runs once the user has confirmed it; the answer
    // is kept per program path.
    bool isProgramConfirmed(const QString& program) const;
    void confirmProgram(const QString& program);
    // Whether the text's first line names a program of its own rather than one of the
    // studio's engines by its keyword.
    static bool namesProgram(const QString& normalisedText);

    // Forwarders to the store.
    QStringList commandLineToolParams() const;
    void commandLineToolParams(const QStringList& value);
    QString commandsFileKeyword() const;
    void commandsFileKeyword(const QString& value);
    QStringList previousVersion() const;
    void previousVersion(const QStringList& value);
    QString lastOpenFolder() const;
    void lastOpenFolder(const QString& value);
    QString lastSaveFolder() const;
    void lastSaveFolder(const QString& value);
    QVariantMap plotSettings() const;
    void plotSettings(const QVariantMap& value);
    QVariantMap plotSettingsDefault() const;
    QVariant plotSettings(const QString& key) const;
    QString version() const;
    void version(const QString& value);
    QString outputExtension() const;
    void outputExtension(const QString& value);
    QByteArray mainWindowGeometry() const;
    void mainWindowGeometry(const QByteArray& value);
    QList<QByteArray> documentSplitters(bool vertical) const;
    void documentSplitters(bool vertical, const QList<QByteArray>& value);
    bool reopenDocuments() const;
    void reopenDocuments(bool value);
    bool showLineNumbers() const;
    void showLineNumbers(bool value);
    QStringList lastDocuments() const;
    void lastDocuments(const QStringList& value);
    int lastCurrentDocument() const;
    void lastCurrentDocument(int value);
    QString mplusToolName() const;
    void mplusToolName(const QString& value);
    bool verticalLayout() const;
    void verticalLayout(const bool& value);
    bool advance_highlight() const;
    void advance_highlight(const bool& value);
    void defaultCommandSet(const QString& value);
    void syntaxKeywords(const QStringList& value);
    void syntaxComment(const QString& value);
    void syntaxCasesensitive(bool value);
    void cleanBeforeRun(bool value);
    void importDataCommand(const QString& value);
    void importVariablesCommand(const QString& value);
    void importVariablesSeparator(const QString& value);
    void importVariablesCasesensitive(bool value);
    void importMissingCommand(const QString& value);
    void importMissingValue(int value);
    void importMissingAsDefault(bool value);

    // Fonts.
    void setApplicationFont();
    void setSyntaxEditorFont();
    void setSyntaxEditorOutLogFont();
    // Stored point sizes outside this range fall back to the default size.
    static constexpr int MinFontPointSize = 6;
    static constexpr int MaxFontPointSize = 72;
    // The store keeps a font as a list of strings, family first and point size second, such as
    // Arial and 12. A QFont comes back in either case, so test ok before using it.
    QFont stringList2Font(const QStringList& list, bool& ok) const;
    QFont applicationFont() const;
    void applicationFont(const QString& family, int size);
    void syntaxEditorFont(const QString& family, int size);
    void syntaxEditorOutLogFont(const QString& family, int size);

    // Single-field reloads of the cache.
    void setSyntaxKeywords();
    // Unlike the writers with similar names these take no value: syntaxKeywords(list) passes a new
    // list in, setSyntaxKeywords() refreshes the cached one.
    void setMplusKeywords();
    void setSyntaxComment();
    void setSyntaxCasesensitive();
    void setDefaultCommandSet();
    void setCleanBeforeRun();
    void setImportDataCommand();
    void setImportVariablesCommand();
    void setImportVariablesSeparator();
    void setImportVariablesCasesensitive();
    void setImportMissingCommand();
    void setImportMissingValue();
    void setImportMissingAsDefault();

    void resetCommandSet();

    // Engine selection.
    QString commandLineToolDefault() const;
    QString commandLineToolPreview() const;
    QString commandLineToolNightly() const;
    bool isCommandLineToolExists() const;
    bool isCommandLineToolSetup() const;
    bool hasCommandLineToolName() const;
    bool isCommandLineToolDefaultExists() const;
    bool isCommandLineToolPreviewExists() const;
    bool isCommandLineToolDefault() const;
    bool isCommandLineToolPreview() const;
    void resetCommandLineTool();

    // The executable for one run, chosen from a "#!" first line of the (tab- and
    // colon-normalised) syntax text; the configured engine when there is none.
    QString commandLineToolForRun(const QString& normalisedText) const;

signals:
    void do_apply();
    void did_apply();
    void do_checkCommandLineTool();
    void notifyZarvoCheckFailed();

public slots:
    // Two overloads share this name, so a connect() by member pointer has to pick one with
    // qOverload; the bare name is ambiguous.
    void checkCommandLineTool(bool force);
    void checkCommandLineTool();
    void loadSettings();
    void apply();

private:
    bool _fontsInitialised = false;
};

namespace Controllers {
// C++ does not fix the order in which globals of different source files are constructed, so
// another global's constructor must not count on this one being ready.
extern CSettings SettingsController;
}
