/*
 * Stands between the program and the settings store: most accessors pass straight through, while
 * values read often are copied into public cache fields. Emitting do_apply runs apply, which
 * refills the cache through loadSettings and then emits did_apply, so listeners find the new
 * values. The engine is kept as a choice rather than a path and is turned into a path at each
 * read, relative to the running executable. For a single run, a "#!" first line of the text can
 * override that engine without changing what is stored.
 */
#include "csettings.h"

#include "msettings.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

namespace {
MSettings& store()
{
    return Models::SettingsModel;
}

// The result is plain text that ends in a slash and is not normalised: from
// /Apps/Studio.app/Contents/MacOS it climbs three levels to /Apps. isBuiltCompanionPath looks for
// this same "/../../../" ending, so a change here must keep old stored paths recognisable there.
QString companionsFolder()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/") + QStringLiteral("/../../../");
}

// The engine choices as stored: an installation's own engines are named by where they
// stand, never by an absolute path, so that a second installation with the same home runs
// its own engine.
const QString kBesideStudio = QStringLiteral("beside the studio");
// These strings are themselves the stored values. If one is reworded, engineChoice no longer knows
// the entries already saved and falls back to judging by the stored path.
const QString kPreviewBesideStudio = QStringLiteral("preview beside the studio");
const QString kChosen = QStringLiteral("chosen");

// A path an earlier studio stored by itself for its own engine: built as text from its
// executable's folder. A file the user picks in a dialog never reads like that.
bool isBuiltCompanionPath(const QString& path, const QString& name)
{
    // The slash before the name makes it match as a whole: a path ending in "/../../../zarvo-beta"
    // is not taken for "zarvo".
    return path.endsWith(QStringLiteral("/../../../") + name);
}
} // namespace

CSettings::CSettings(QObject* parent)
    : QObject(parent)
{
    // The linker may drop the automatic registration of resources that sit in a static library, so
    // it is done by hand, before this object first reads the store.
    Q_INIT_RESOURCE(resources);
    // With direct connections the slot runs inside the emit: when do_apply returns to its sender,
    // the cache is filled and did_apply has gone out.
    connect(this, &CSettings::do_apply, this, &CSettings::apply, Qt::DirectConnection);
    connect(this, &CSettings::do_checkCommandLineTool, this, qOverload<>(&CSettings::checkCommandLineTool),
            Qt::DirectConnection);
}

CSettings::~CSettings() = default;

// An old entry is interpreted anew at each call and never written back here; it lasts until
// commandLineToolName is given a value.
QString CSettings::engineChoice() const
{
    const QString choice = store().engineChoice();
    if (choice == kBesideStudio || choice == kPreviewBesideStudio || choice == kChosen)
        return choice;
    // Stored by a studio that kept only a path: its own engines become this installation's,
    // a path the user chose stays chosen.
    const QString path = store().commandLineToolName();
    // A blank path counts as no choice at all and selects the installation's own engine.
    if (path.trimmed().isEmpty() || isBuiltCompanionPath(path, QStringLiteral("zarvo")))
        return kBesideStudio;
    if (isBuiltCompanionPath(path, QStringLiteral("zarvo-beta")))
        return kPreviewBesideStudio;
    return kChosen;
}

QString CSettings::commandLineToolName() const
{
    const QString choice = engineChoice();
    if (choice == kBesideStudio)
        return commandLineToolDefault();
    if (choice == kPreviewBesideStudio)
        return commandLineToolPreview();
    return store().commandLineToolName();
}

// The comparison is by text, so the same engine file spelled another way is stored as "chosen"
// with its path. Selecting one of the studio's own engines leaves the last chosen path in the
// store, where it has no effect as long as the choice names another engine.
void CSettings::commandLineToolName(const QString& v)
{
    if (v == commandLineToolDefault()) {
        store().engineChoice(kBesideStudio);
    } else if (v == commandLineToolPreview()) {
        store().engineChoice(kPreviewBesideStudio);
    } else {
        store().engineChoice(kChosen);
        store().commandLineToolName(v);
    }
}

bool CSettings::saveBeforeRun() const { return store().saveBeforeRun(); }
void CSettings::saveBeforeRun(bool v) { store().saveBeforeRun(v); }

// The path is made absolute here exactly as in confirmProgram; if the two differed, a confirmed
// program would not be found again. A relative name is resolved against the current folder, and
// symbolic links are not followed.
bool CSettings::isProgramConfirmed(const QString& program) const
{
    return store().confirmedPrograms().contains(QFileInfo(program).absoluteFilePath());
}

void CSettings::confirmProgram(const QString& program)
{
    QStringList programs = store().confirmedPrograms();
    const QString path = QFileInfo(program).absoluteFilePath();
    if (!programs.contains(path)) {
        programs << path;
        store().confirmedPrograms(programs);
    }
}
QStringList CSettings::commandLineToolParams() const { return store().commandLineToolParams(); }
void CSettings::commandLineToolParams(const QStringList& v) { store().commandLineToolParams(v); }
QString CSettings::commandsFileKeyword() const { return store().commandsFileKeyword(); }
void CSettings::commandsFileKeyword(const QString& v) { store().commandsFileKeyword(v); }
QStringList CSettings::previousVersion() const { return store().previousVersion(); }
void CSettings::previousVersion(const QStringList& v) { store().previousVersion(v); }
QString CSettings::lastOpenFolder() const { return store().lastOpenFolder(); }
void CSettings::lastOpenFolder(const QString& v) { store().lastOpenFolder(v); }
QString CSettings::lastSaveFolder() const { return store().lastSaveFolder(); }
void CSettings::lastSaveFolder(const QString& v) { store().lastSaveFolder(v); }
QVariantMap CSettings::plotSettings() const { return store().plotSettings(); }
void CSettings::plotSettings(const QVariantMap& v) { store().plotSettings(v); }
QVariantMap CSettings::plotSettingsDefault() const { return store().plotSettingsDefault(); }
// A key that is not in the map gives an invalid QVariant.
QVariant CSettings::plotSettings(const QString& key) const { return store().plotSettings().value(key); }
QString CSettings::version() const { return store().version(); }
void CSettings::version(const QString& v) { store().version(v); }
QString CSettings::outputExtension() const { return store().outputExtension(); }
void CSettings::outputExtension(const QString& v) { store().outputExtension(v); }
QByteArray CSettings::mainWindowGeometry() const { return store().mainWindowGeometry(); }
void CSettings::mainWindowGeometry(const QByteArray& v) { store().mainWindowGeometry(v); }
QList<QByteArray> CSettings::documentSplitters(bool vertical) const { return store().documentSplitters(vertical); }
void CSettings::documentSplitters(bool vertical, const QList<QByteArray>& v) { store().documentSplitters(vertical, v); }
bool CSettings::reopenDocuments() const { return store().reopenDocuments(); }
void CSettings::reopenDocuments(bool v) { store().reopenDocuments(v); }
bool CSettings::showLineNumbers() const { return store().showLineNumbers(); }
void CSettings::showLineNumbers(bool v) { store().showLineNumbers(v); }
QStringList CSettings::lastDocuments() const { return store().lastDocuments(); }
void CSettings::lastDocuments(const QStringList& v) { store().lastDocuments(v); }
int CSettings::lastCurrentDocument() const { return store().lastCurrentDocument(); }
void CSettings::lastCurrentDocument(int v) { store().lastCurrentDocument(v); }
QString CSettings::mplusToolName() const { return store().mplusToolName(); }
void CSettings::mplusToolName(const QString& v) { store().mplusToolName(v); }
bool CSettings::verticalLayout() const { return store().verticalLayout(); }
void CSettings::verticalLayout(const bool& v) { store().verticalLayout(v); }
bool CSettings::advance_highlight() const { return store().advance_highlight(); }
void CSettings::advance_highlight(const bool& v) { store().advance_highlight(v); }
// This setter and those after it write to the store only. The cache fields keep their old values
// until the next apply cycle or the matching single-field reload, such as setDefaultCommandSet.
void CSettings::defaultCommandSet(const QString& v) { store().defaultCommandSet(v); }
void CSettings::syntaxKeywords(const QStringList& v) { store().syntaxKeywords(v); }
void CSettings::syntaxComment(const QString& v) { store().syntaxComment(v); }
void CSettings::syntaxCasesensitive(bool v) { store().syntaxCasesensitive(v); }
void CSettings::cleanBeforeRun(bool v) { store().cleanBeforeRun(v); }
void CSettings::importDataCommand(const QString& v) { store().importDataCommand(v); }
void CSettings::importVariablesCommand(const QString& v) { store().importVariablesCommand(v); }
void CSettings::importVariablesSeparator(const QString& v) { store().importVariablesSeparator(v); }
void CSettings::importVariablesCasesensitive(bool v) { store().importVariablesCasesensitive(v); }
void CSettings::importMissingCommand(const QString& v) { store().importMissingCommand(v); }
void CSettings::importMissingValue(int v) { store().importMissingValue(v); }
void CSettings::importMissingAsDefault(bool v) { store().importMissingAsDefault(v); }

void CSettings::apply()
{
    loadSettings();
    emit did_apply();
}

void CSettings::loadSettings()
{
    // The font fields were built before the application object existed and hold no
    // real font; until the first cycle the "previous value" must be the application font.
    if (!_fontsInitialised && qApp) {
        _syntaxEditorFont = QApplication::font();
        _outLogFont = QApplication::font();
        _fontsInitialised = true;
    }
    // The application font comes first because the two editor fonts copy it when the store holds
    // no font of their own.
    setApplicationFont();
    setSyntaxEditorFont();
    setSyntaxEditorOutLogFont();
    setSyntaxKeywords();
    setMplusKeywords();
    setSyntaxComment();
    setSyntaxCasesensitive();
    setDefaultCommandSet();
    setCleanBeforeRun();
    setImportDataCommand();
    setImportVariablesCommand();
    setImportVariablesSeparator();
    setImportVariablesCasesensitive();
    setImportMissingCommand();
    setImportMissingValue();
    setImportMissingAsDefault();
}

void CSettings::setApplicationFont()
{
    const QStringList list = store().applicationFont();
    if (list.isEmpty())
        return;
    bool ok = false;
    const QFont font = stringList2Font(list, ok);
    if (ok)
        QApplication::setFont(font);
}

// An empty stored list means the application font, a list of two entries is parsed, and a list of
// another length leaves the cached font as it was.
void CSettings::setSyntaxEditorFont()
{
    const QStringList list = store().syntaxEditorFont();
    if (list.isEmpty()) {
        _syntaxEditorFont = QApplication::font();
        return;
    }
    bool ok = false;
    const QFont font = stringList2Font(list, ok);
    if (ok)
        _syntaxEditorFont = font;
}

void CSettings::setSyntaxEditorOutLogFont()
{
    const QStringList list = store().syntaxEditorOutLogFont();
    if (list.isEmpty()) {
        _outLogFont = QApplication::font();
        return;
    }
    bool ok = false;
    const QFont font = stringList2Font(list, ok);
    if (ok)
        _outLogFont = font;
}

// Expects family and point size as two strings. ok is false only when the count differs; a blank
// family or an unusable size just keeps that part of the default font. {"Courier", "200"} thus
// gives Courier in the default size with ok true, while {"Courier"} alone gives ok false.
QFont CSettings::stringList2Font(const QStringList& list, bool& ok) const
{
    QFont font;
    ok = false;
    if (list.size() != 2)
        return font;
    const QString family = list.at(0).trimmed();
    if (!family.isEmpty())
        font.setFamily(family);
    bool parsed = false;
    const int size = list.at(1).trimmed().toInt(&parsed, 10);
    // Outside this range the window cannot be used (a size of 20000 leaves one grey
    // area with the menus out of reach at every start): keep the default size.
    if (parsed && size >= MinFontPointSize && size <= MaxFontPointSize)
        font.setPointSize(size);
    ok = true;
    return font;
}

QFont CSettings::applicationFont() const
{
    return QApplication::font();
}

// Takes effect at once and is then stored, without an apply cycle. The list is stored as given: a
// size of 200 is saved as "200" and falls back to the default size again at each load.
void CSettings::applicationFont(const QString& family, int size)
{
    const QStringList list = {family, QString::number(size)};
    bool ok = false;
    const QFont font = stringList2Font(list, ok);
    if (!ok)
        return;
    QApplication::setFont(font);
    store().applicationFont(list);
}

void CSettings::syntaxEditorFont(const QString& family, int size)
{
    const QStringList list = {family, QString::number(size)};
    bool ok = false;
    const QFont font = stringList2Font(list, ok);
    if (!ok)
        return;
    // The cache is updated along with the store, so the new font can be read straight away;
    // did_apply is not emitted.
    _syntaxEditorFont = font;
    store().syntaxEditorFont(list);
}

void CSettings::syntaxEditorOutLogFont(const QString& family, int size)
{
    const QStringList list = {family, QString::number(size)};
    bool ok = false;
    const QFont font = stringList2Font(list, ok);
    if (!ok)
        return;
    _outLogFont = font;
    store().syntaxEditorOutLogFont(list);
}

// Each of these copies one value from the store into its cache field and emits nothing, so a
// caller that uses one alone must refresh its own readers.
void CSettings::setSyntaxKeywords() { _syntaxKeywords = store().syntaxKeywords(); }
void CSettings::setMplusKeywords() { _mplusKeywords = store().mplusSyntaxKeywords(); }
void CSettings::setSyntaxComment() { _syntaxComment = store().syntaxComment(); }
void CSettings::setSyntaxCasesensitive() { _syntaxCasesensitive = store().syntaxCasesensitive(); }
void CSettings::setDefaultCommandSet() { _defaultCommandSet = store().defaultCommandSet(false); }
void CSettings::setCleanBeforeRun() { _cleanBeforeRun = store().cleanBeforeRun(); }
void CSettings::setImportDataCommand() { _importDataCommand = store().importDataCommand(); }
void CSettings::setImportVariablesCommand() { _importVariablesCommand = store().importVariablesCommand(); }
void CSettings::setImportVariablesSeparator() { _importVariablesSeparator = store().importVariablesSeparator(); }
void CSettings::setImportVariablesCasesensitive() { _importVariablesCasesensitive = store().importVariablesCasesensitive(); }
void CSettings::setImportMissingCommand() { _importMissingCommand = store().importMissingCommand(); }
void CSettings::setImportMissingValue() { _importMissingValue = store().importMissingValue(); }
void CSettings::setImportMissingAsDefault() { _importMissingAsDefault = store().importMissingAsDefault(); }

// Fetches the command set with the flag true, where setDefaultCommandSet passes false, and stores
// the result as the current set. _defaultCommandSet follows only with the next reload.
void CSettings::resetCommandSet()
{
    store().defaultCommandSet(store().defaultCommandSet(true));
}

QString CSettings::commandLineToolDefault() const
{
    return companionsFolder() + QStringLiteral("zarvo");
}

QString CSettings::commandLineToolPreview() const
{
    return companionsFolder() + QStringLiteral("zarvo-beta");
}

// There is no stored choice for this engine: commandLineToolForRun returns it for the keyword
// NIGHTLY, and its path given to commandLineToolName is stored as "chosen".
QString CSettings::commandLineToolNightly() const
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/") + QStringLiteral("/../../../zarvo-nightly");
}

bool CSettings::isCommandLineToolExists() const
{
    return QFileInfo::exists(commandLineToolName());
}

bool CSettings::isCommandLineToolSetup() const
{
    return isCommandLineToolExists();
}

// An empty store still yields a name, as engineChoice then selects the studio's own engine. The
// result is false only when the choice is "chosen" and the path stored with it is blank.
bool CSettings::hasCommandLineToolName() const
{
    return !commandLineToolName().trimmed().isEmpty();
}

bool CSettings::isCommandLineToolDefaultExists() const
{
    return QFileInfo::exists(commandLineToolDefault());
}

bool CSettings::isCommandLineToolPreviewExists() const
{
    return QFileInfo::exists(commandLineToolPreview());
}

bool CSettings::isCommandLineToolDefault() const
{
    return commandLineToolName() == commandLineToolDefault();
}

bool CSettings::isCommandLineToolPreview() const
{
    return commandLineToolName() == commandLineToolPreview();
}

// Without force, an engine that exists is kept. Otherwise the installation's own engine is
// selected if its file is there; if not, the setting stays unchanged and notifyZarvoCheckFailed is
// emitted.
void CSettings::checkCommandLineTool(bool force)
{
    if (!force && isCommandLineToolExists())
        return;
    if (isCommandLineToolDefaultExists()) {
        commandLineToolName(commandLineToolDefault());
        return;
    }
    emit notifyZarvoCheckFailed();
}

// do_checkCommandLineTool carries no argument, so the constructor connects it to this overload.
void CSettings::checkCommandLineTool()
{
    checkCommandLineTool(false);
}

void CSettings::resetCommandLineTool()
{
    // The preview counts as one of the studio's own engines and is kept; another path gives way to
    // the default, whether or not that file exists.
    if (!isCommandLineToolDefault() && !isCommandLineToolPreview())
        commandLineToolName(commandLineToolDefault());
}

bool CSettings::namesProgram(const QString& text)
{
    if (!text.startsWith(QStringLiteral("#!")))
        return false;
    const qsizetype end = text.indexOf(QLatin1Char('\n'), 2);
    // Takes the text between "#!" and the line end, or all the rest when there is no line end: in
    // "#!beta" followed by a newline at index 6, mid(2, 4) gives "beta". The keywords below must
    // match those handled in commandLineToolForRun, or a keyword would be treated as a program of
    // its own.
    const QString word = text.mid(2, end < 0 ? -1 : end - 2).trimmed().toUpper();
    static const QStringList keywords = {QStringLiteral("BASE"), QStringLiteral("STABLE"), QStringLiteral("PREVIEW"),
                                         QStringLiteral("BETA"), QStringLiteral("NIGHTLY"), QStringLiteral("DEV")};
    return !keywords.contains(word);
}

QString CSettings::commandLineToolForRun(const QString& text) const
{
    QString tool = commandLineToolName();
    if (!text.startsWith(QStringLiteral("#!")))
        return tool;
    const qsizetype end = text.indexOf(QLatin1Char('\n'), 2);
    // The whole rest of the line is the program, inner spaces included; nothing is split off as
    // arguments.
    tool = text.mid(2, end < 0 ? -1 : end - 2).trimmed();
    // Keywords are compared in a separate upper-case copy, so a path keeps its own case.
    const QString upper = tool.toUpper();
    if (upper == u"BASE" || upper == u"STABLE")
        return commandLineToolDefault();
    if (upper == u"PREVIEW" || upper == u"BETA")
        return commandLineToolPreview();
    if (upper == u"NIGHTLY")
        return commandLineToolNightly();
    if (upper == u"DEV")
        return QStringLiteral("/usr/local/bin/zarvo-nightly");
    // Only the user's own home is expanded: "~/bin/x" becomes the home path plus "/bin/x", while
    // "~name/x" is returned unchanged.
    if (tool == u"~" || tool.startsWith(QStringLiteral("~/")))
        return QDir::homePath() + tool.mid(1);
    return tool;
}
