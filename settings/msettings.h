#pragma once

#include <memory>

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

class QSettings;
class QTemporaryDir;

// The persistent settings model: every key with its default, typed getters and setters,
// the built-in keyword lists and command set, the colour maps and the plot defaults.
class MSettings : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MSettings)

public:
    // Building this object also sets the organisation, domain, name and version of
    // QCoreApplication, so QSettings objects created later without names use the same store.
    explicit MSettings(QObject* parent = nullptr);
    ~MSettings() override;

    // Key names, in the order the store knows them.
    const char* const _keyCommandLineToolName = "Zarvo/CommandLineToolName";
    const char* const _keyCommandLineToolNameDontAsk = "Zarvo/CommandLineToolNameDontAsk";
    const char* const _keyEngineChoice = "Zarvo/Engine";
    const char* const _keySaveBeforeRun = "Zarvo/SaveBeforeRun";
    const char* const _keyConfirmedPrograms = "Zarvo/ConfirmedPrograms";
    const char* const _keyCommandLineToolParams = "Zarvo/CommandLineToolParams";
    const char* const _keyCommandsFileKeyword = "Zarvo/CommandsFileKeyword";
    const char* const _keyOutputExtension = "Zarvo/OutputExtension";
    const char* const _keyVerticalLayout = "Zarvo/VerticalLayout";
    const char* const _keyMainWindowGeometry = "Zarvo/Geometry";
    const char* const _keyReopenDocuments = "Session/ReopenDocuments";
    const char* const _keyDocumentSplitters = "Zarvo/DocumentSplitters";
    const char* const _keyDocumentSplittersVertical = "Zarvo/DocumentSplittersVertical";
    const char* const _keyShowLineNumbers = "Editor/ShowLineNumbers";
    const char* const _keyLastDocuments = "Session/Documents";
    const char* const _keyLastCurrentDocument = "Session/CurrentDocument";
    const char* const _keyApplicationFont = "Application/Font";
    const char* const _keyPreviousVersion = "Updater/PreviousVersion";
    const char* const _keyPlotSettings = "Plot/Settings";
    const char* const _keyVersion = "Version";
    const char* const _keyImportDataCommand = "ImportData/DataCommand";
    const char* const _keyImportVariablesCommand = "ImportData/VariablesCommand";
    const char* const _keyImportVariablesSeparator = "ImportData/VariablesSeparator";
    // The spelling is part of the stored name and has to stay as it is for saved values to be
    // found.
    const char* const _keyImportVariablesCasesensitive = "ImportData/VariablesCasesensetive";
    const char* const _keyImportMissingAsDefault = "ImportData/MissingAsDefault";
    // This key and the next belong to the import settings but are stored in the SyntaxEditor
    // group; moving them to ImportData would lose saved values.
    const char* const _keyImportMissingCommand = "SyntaxEditor/MissingCommand";
    const char* const _keyImportMissingValue = "SyntaxEditor/MissingValue";
    const char* const _keySyntaxEditorFont = "SyntaxEditor/Font";
    const char* const _keySyntaxKeywords = "SyntaxEditor/Keywords";
    const char* const _keySyntaxComment = "SyntaxEditor/Comment";
    const char* const _keySyntaxCasesensitive = "SyntaxEditor/Casesensetive";
    const char* const _keySyntaxEditorOutLogFont = "SyntaxEditor/OutLogFont";
    const char* const _keyAdvanceHighlight = "SyntaxEditor/AdvanceHighlight";
    const char* const _keyCleanBeforeRun = "SyntaxEditor/CleanBeforeRun";
    const char* const _keyLastOpenFolder = "SyntaxEditor/LastOpenFolder";
    const char* const _keyLastSaveFolder = "SyntaxEditor/LastSaveFolder";
    const char* const _keyDefaultCommandSet = "SyntaxEditor/DefaultCommandSet";
    const char* const _keyHighlightColor = "SyntaxEditor/HighlightColor";
    const char* const _keyHighlightColorDark = "SyntaxEditor/HighlightColorDark";
    const char* const _keyMplusToolName = "Misc/MplusToolName";
    // Placeholder for the commands file among the engine's parameters; commandLineToolParams()
    // puts it first if the list lacks it.
    const QString _defaultCommandsFileKeyword = QStringLiteral("$COMMANDS");

    // Defaults.
    const QString _defaultVersion = QStringLiteral("0.0.0");
    // Two empty entries rather than an empty list, so the shape is the same before and after the
    // first write.
    const QStringList _defaultPreviousVersion = {QString(), QString()};
    // This map and the next two are filled by the constructor. Their keys and value types decide
    // what the merged getters return.
    const QVariantMap _defaultHighlightColor;
    const QVariantMap _defaultPlotSettings;
    const QVariantMap _defaultHighlightColorDark;
    // Family, then point size; the size is text because the whole font is kept as a string list.
    const QStringList _defaultApplicationFont = {QStringLiteral("Arial"), QStringLiteral("12")};
    const QStringList _defaultSyntaxEditorFont = {QStringLiteral("Courier New"), QStringLiteral("12")};
    const QString _defaultSyntaxComment = QStringLiteral("#");
    const bool _defaultSyntaxCasesensitive = false;
    const QStringList _defaultSyntaxEditorOutLogFont = {QStringLiteral("Courier New"), QStringLiteral("12")};
    const bool _defaultCleanBeforeRun = true;
    const bool _defaultAdvanceHighlight = true;
    const QString _defaultLastOpenFolder;
    const QString _defaultLastSaveFolder;
    // A resource path, not the command text itself, which defaultCommandSetDefault() reads when
    // asked.
    const QString _defaultCommandSetResource = QStringLiteral(":/strings/sDefaultCommandSet");
    const QString _defaultOutputExtension = QStringLiteral("zarvo-out");
    const bool _defaultVerticalLayout = false;
    const QByteArray _defaultMainWindowGeometry;
    const QString _defaultImportDataCommand = QStringLiteral("DATA");
    const QString _defaultImportVariablesCommand = QStringLiteral("VARIABLES");
    const QString _defaultImportMissingCommand = QStringLiteral("MISSING");
    // One space is a real value here, so code testing for an unset separator must not trim it.
    const QString _defaultImportVariablesSeparator = QStringLiteral(" ");
    const bool _defaultImportVariablesCasesensitive = false;
    const int _defaultImportMissingValue = -99;
    const bool _defaultImportMissingAsDefault = false;

    // Owned through the QObject parent link. openStore() assigns it on both of its paths, so
    // accessors use it without a null check once construction is done.
    QSettings* _settings = nullptr;
    // Holds the path of the first store file that was rejected, not a message ready for the user.
    QString _storeProblem;
    // Stays null in a normal run and is created just when the usual store files are rejected.
    std::unique_ptr<QTemporaryDir> _fallbackDir;
    void openStore();
    // Gates the import getters, not the setters: a value written while this is false is saved, yet
    // the getter goes on returning the default.
    bool _importDataVisible = false;

    // Has to run before openStore(), which builds its paths from the names set here.
    void setProjectInfo();
    // Returns nothing: it copies the flag from the configuration into _importDataVisible.
    void importDataVisible();

    QString commandLineToolName() const;
    void commandLineToolName(const QString& value);
    // Which engine runs: "beside the studio" (the engine of this installation, wherever it
    // is), "preview beside the studio", or "chosen" (the path stored as the tool name).
    // Empty when a studio that stored only a path wrote the store.
    QString engineChoice() const;
    void engineChoice(const QString& value);
    // A modified document is saved without a question when the user runs it.
    bool saveBeforeRun() const;
    void saveBeforeRun(bool value);
    // Programs a "#!" first line may start, each confirmed once by the user.
    QStringList confirmedPrograms() const;
    void confirmedPrograms(const QStringList& value);
    bool commandLineToolNameDontAsk() const;
    void commandLineToolNameDontAsk(bool value);
    QStringList commandLineToolParams() const;
    void commandLineToolParams(const QStringList& value);
    QString commandsFileKeyword() const;
    void commandsFileKeyword(const QString& value);
    QString outputExtension() const;
    void outputExtension(const QString& value);
    bool verticalLayout() const;
    void verticalLayout(const bool& value);
    QByteArray mainWindowGeometry() const;
    void mainWindowGeometry(const QByteArray& value);
    // Where the user last put a document window's splitters (editor, output, plots), one
    // state per splitter, for the one arrangement; empty until the user moved one.
    QList<QByteArray> documentSplitters(bool vertical) const;
    void documentSplitters(bool vertical, const QList<QByteArray>& value);
    // The documents open at the last clean quit, and whether they reopen at start.
    bool reopenDocuments() const;
    void reopenDocuments(bool value);
    // Line numbers beside the syntax editor's text; on unless the user hides them.
    bool showLineNumbers() const;
    void showLineNumbers(bool value);
    QStringList lastDocuments() const;
    void lastDocuments(const QStringList& value);
    int lastCurrentDocument() const;
    void lastCurrentDocument(int value);
    // Why the store could not be used (it is not a regular file): the studio then keeps
    // its settings in a private file for this run only. Empty when all is well.
    QString storeProblem() const { return _storeProblem; }
    QStringList applicationFont() const;
    void applicationFont(const QStringList& value);
    QStringList previousVersion() const;
    void previousVersion(const QStringList& value);
    QVariantMap plotSettings() const;
    void plotSettings(const QVariantMap& value);
    QVariantMap plotSettingsDefault() const;
    QString version() const;
    void version(const QString& value);

    QString importDataCommand() const;
    void importDataCommand(const QString& value);
    QString importVariablesCommand() const;
    void importVariablesCommand(const QString& value);
    QString importVariablesSeparator() const;
    void importVariablesSeparator(const QString& value);
    bool importVariablesCasesensitive() const;
    void importVariablesCasesensitive(bool value);
    bool importMissingAsDefault() const;
    void importMissingAsDefault(bool value);
    QString importMissingCommand() const;
    void importMissingCommand(const QString& value);
    int importMissingValue() const;
    void importMissingValue(int value);

    QStringList syntaxEditorFont() const;
    void syntaxEditorFont(const QStringList& value);
    QStringList syntaxKeywords() const;
    void syntaxKeywords(const QStringList& value);
    QString syntaxComment() const;
    void syntaxComment(const QString& value);
    bool syntaxCasesensitive() const;
    void syntaxCasesensitive(bool value);
    QStringList syntaxEditorOutLogFont() const;
    void syntaxEditorOutLogFont(const QStringList& value);
    bool advance_highlight() const;
    void advance_highlight(bool value);
    bool cleanBeforeRun() const;
    void cleanBeforeRun(bool value);
    QString lastOpenFolder() const;
    void lastOpenFolder(const QString& value);
    QString lastSaveFolder() const;
    void lastSaveFolder(const QString& value);
    // Pass true to get the built-in text whatever is stored. The call is const and changes
    // nothing, so a lasting reset also needs the setter.
    QString defaultCommandSet(bool reset) const;
    void defaultCommandSet(const QString& value);
    // A string literal would silently pick the bool getter above.
    void defaultCommandSet(const char*) = delete;
    QString defaultCommandSetDefault() const;
    // Merged with the defaults, so the built-in colour names are present even if the stored map
    // lacks some.
    QVariantMap highlightColor() const;
    void highlightColor(const QVariantMap& value);
    QVariantMap highlightColorDark() const;
    void highlightColorDark(const QVariantMap& value);
    QString mplusToolName() const;
    void mplusToolName(const QString& value);

    QStringList defaultSyntaxKeywords() const;
    QStringList mplusSyntaxKeywords() const;

    // Raw access by full key name, such as "Plot/Settings". It skips the defaults, merging and
    // type checks of the typed getters, which will meet whatever is written here.
    void setValue(const QString& key, const QVariant& value);
    QVariant value(const QString& key, const QVariant& defaultValue = QVariant()) const;
    QStringList list(const QString& key) const;

private:
    // The private helpers take char pointers to match the key constants, while the public raw
    // methods take a QString.
    QVariant stored(const char* key) const;
    QString importString(const char* key, const QString& fallback) const;
    bool importBool(const char* key, bool fallback) const;
    QStringList fontList(const char* key, const QStringList& fallback) const;
    QVariantMap mergedMap(const char* key, const QVariantMap& defaults) const;
    QStringList resourceLines(const QString& path) const;
};

namespace Models {
// Shared by the program as one global. Its constructor does the start-up work of naming the
// application and opening the store.
extern MSettings SettingsModel;
}
