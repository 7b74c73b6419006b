/*
 * Keeps the studio's settings in a QSettings store and hands them out through typed getters that
 * fill in defaults. Construction first sets the application's names from a resource, then opens
 * the store whose path is built from them, or a temporary INI file if a regular file is not what
 * lies there. Getters read through stored() or a helper built on it, and replace a missing or
 * unusable value with the default; setters write straight to the same store. The import getters
 * also obey the _importDataVisible flag, which starts false and is refreshed by
 * importDataVisible().
 */
#include "msettings.h"

#include "mconfiguration.h"

#include <QColor>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {

// These entries are also the template for mergedMap(): a stored colour is converted to the type
// found here, so each value has to be a QColor, even the invalid one for operators. A name left
// out here would get neither a default nor a type check.
QVariantMap lightColours()
{
    return {
        {QStringLiteral("number"), QColor(QStringLiteral("#800080"))},
        {QStringLiteral("function"), QColor(QStringLiteral("#0000ff"))},
        {QStringLiteral("comment"), QColor(QStringLiteral("#808080"))},
        {QStringLiteral("quotes"), QColor(QStringLiteral("#008000"))},
        {QStringLiteral("lineHi"), QColor(QStringLiteral("#F0F5FA"))},
        {QStringLiteral("selected"), QColor(QStringLiteral("#77a8f7"))},
        {QStringLiteral("warning"), QColor(QStringLiteral("#CCCC00"))},
        {QStringLiteral("error"), QColor(QStringLiteral("#800000"))},
        {QStringLiteral("heading"), QColor(QStringLiteral("#808080"))},
        {QStringLiteral("constant"), QColor(QStringLiteral("#77a8f7"))},
        // Deliberately invalid: operators are drawn in the default (black) colour.
        {QStringLiteral("operator"), QColor(QString())},
    };
}

QVariantMap darkColours()
{
    return {
        {QStringLiteral("number"), QColor(QStringLiteral("#AE81FF"))},
        {QStringLiteral("function"), QColor(QStringLiteral("#A6E22E"))},
        {QStringLiteral("comment"), QColor(QStringLiteral("#75715E"))},
        {QStringLiteral("quotes"), QColor(QStringLiteral("#E6DB74"))},
        {QStringLiteral("lineHi"), QColor(QStringLiteral("#333333"))},
        {QStringLiteral("selected"), QColor(QStringLiteral("#444444"))},
        {QStringLiteral("warning"), QColor(QStringLiteral("#FFC400"))},
        {QStringLiteral("error"), QColor(QStringLiteral("#F9355A"))},
        {QStringLiteral("heading"), QColor(QStringLiteral("#808080"))},
        {QStringLiteral("constant"), QColor(QStringLiteral("#3da17e"))},
        {QStringLiteral("operator"), QColor(QStringLiteral("#F92672"))},
    };
}

// The type of each value counts as much as the value, because mergedMap() converts stored entries
// to it. Writing 900.0 instead of 900 would turn the width into a double for readers of the map.
QVariantMap plotDefaults()
{
    return {
        {QStringLiteral("openGl"), false},
        {QStringLiteral("autoPlot"), true},
        {QStringLiteral("bIter"), 1},
        {QStringLiteral("eIter"), -1},
        {QStringLiteral("nchain"), -1},
        {QStringLiteral("width"), 900},
        {QStringLiteral("height"), 400},
        {QStringLiteral("dType"), 0},
    };
}

// The bytes are taken as Latin-1, so key names must stay within that range; the ones in the header
// are plain ASCII.
QString key(const char* k)
{
    return QLatin1String(k);
}

} // namespace

// The initialisers follow the order in which the header declares these members, which is the order
// C++ runs them in whatever is written here. The desktop folder is looked up once, so both folder
// defaults stay fixed for the life of the object.
MSettings::MSettings(QObject* parent)
    : QObject(parent)
    , _defaultHighlightColor(lightColours())
    , _defaultPlotSettings(plotDefaults())
    , _defaultHighlightColorDark(darkColours())
    , _defaultLastOpenFolder(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation))
    , _defaultLastSaveFolder(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation))
{
    setProjectInfo();
    // The store's location depends on the names set just above.
    openStore();
}

// Reading a FIFO or a device would block start-up for good (no window, only a kill ends
// it), so the store is used only when its files are regular files or absent.
void MSettings::openStore()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // Both names are read back from QCoreApplication, so setProjectInfo() must have run by now;
    // otherwise the paths tested below would not be the ones QSettings opens.
    const QString organisation = QCoreApplication::organizationName();
    // On Unix a default QSettings reads the application's file and falls back to the
    // organisation's, so both are tested. With organisation Org and application App under
    // ~/.config these are ~/.config/Org/App.conf and ~/.config/Org.conf.
    const QString files[] = {
        config + QLatin1Char('/') + organisation + QLatin1Char('/') + QCoreApplication::applicationName()
            + QStringLiteral(".conf"),
        config + QLatin1Char('/') + organisation + QStringLiteral(".conf"),
    };
    for (const QString& file : files) {
        // QFileInfo only queries the file system and does not open the file, so the test itself
        // cannot hang on a FIFO. Symbolic links are followed: a link to a regular file passes, and
        // a directory is refused like a device.
        const QFileInfo info(file);
        if (info.exists() && !info.isFile()) {
            _storeProblem = file;
            break;
        }
    }
    // An empty _storeProblem doubles as the sign that all is well; otherwise it holds the first
    // unusable path, which storeProblem() reports.
    if (_storeProblem.isEmpty()) {
        _settings = new QSettings(this);
        return;
    }
    // The directory is deleted together with its QTemporaryDir, so a member has to own it. A local
    // object would remove the directory as soon as this function returned, leaving QSettings with
    // a path that no longer exists.
    _fallbackDir = std::make_unique<QTemporaryDir>();
    _settings = new QSettings(_fallbackDir->filePath(QStringLiteral("settings.conf")), QSettings::IniFormat, this);
}

// Defined here rather than in the header because destroying the unique_ptr needs the complete
// QTemporaryDir type, which the header only forward-declares.
MSettings::~MSettings() = default;

// The resource is read by position: organisation, domain, application name, then the version's
// prefix, one per line. Each readLine() moves on by one, so neither the calls nor the lines may be
// reordered. If the resource cannot be opened, the names stay as they were.
void MSettings::setProjectInfo()
{
    QFile file(QStringLiteral(":/strings/sProjectInformation"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    QCoreApplication::setOrganizationName(QString::fromUtf8(file.readLine().trimmed()));
    QCoreApplication::setOrganizationDomain(QString::fromUtf8(file.readLine().trimmed()));
    QCoreApplication::setApplicationName(QString::fromUtf8(file.readLine().trimmed()));
    // Each arg() fills the lowest remaining marker, so the text goes from 4.%2.%3 to 4.0.%3 to
    // 4.0.0. The leading blank survives because only the resource line is trimmed: a prefix of
    // Beta gives "Beta 4.0.0".
    QCoreApplication::setApplicationVersion(QString::fromUtf8(file.readLine().trimmed())
                                            + QStringLiteral(" %1.%2.%3").arg(4).arg(0).arg(0));
}

// Takes a snapshot of the configuration value. A later change there reaches the import getters
// only after another call.
void MSettings::importDataVisible()
{
    _importDataVisible = Models::Configuration._values.value(MConfiguration::SettingsImportDataVisible).toBool();
}

// An absent key yields an invalid QVariant. Getters test isValid() to tell "never stored" from a
// stored false, zero or empty text, which a plain conversion would blur.
QVariant MSettings::stored(const char* k) const
{
    return _settings->value(key(k));
}

QString MSettings::commandLineToolName() const { return stored(_keyCommandLineToolName).toString(); }
void MSettings::commandLineToolName(const QString& v) { _settings->setValue(key(_keyCommandLineToolName), v); }

QString MSettings::engineChoice() const { return stored(_keyEngineChoice).toString(); }
void MSettings::engineChoice(const QString& v) { _settings->setValue(key(_keyEngineChoice), v); }

// Converting an absent value directly would give false, so the default of true needs the explicit
// test. A stored false is kept.
bool MSettings::saveBeforeRun() const
{
    const QVariant v = stored(_keySaveBeforeRun);
    return v.isValid() ? v.toBool() : true;
}
void MSettings::saveBeforeRun(bool v) { _settings->setValue(key(_keySaveBeforeRun), v); }

QStringList MSettings::confirmedPrograms() const { return stored(_keyConfirmedPrograms).toStringList(); }
void MSettings::confirmedPrograms(const QStringList& v) { _settings->setValue(key(_keyConfirmedPrograms), v); }

bool MSettings::commandLineToolNameDontAsk() const { return stored(_keyCommandLineToolNameDontAsk).toBool(); }
void MSettings::commandLineToolNameDontAsk(bool v) { _settings->setValue(key(_keyCommandLineToolNameDontAsk), v); }

// Guarantees that the returned list holds the commands-file keyword, without writing the addition
// back. With nothing stored the result is just $COMMANDS; a stored list of -v becomes $COMMANDS,
// -v.
QStringList MSettings::commandLineToolParams() const
{
    QStringList params = list(key(_keyCommandLineToolParams));
    const QString keyword = commandsFileKeyword();
    // The match is on a whole element and is case-sensitive, so a parameter such as --in=$COMMANDS
    // does not count and the keyword is still put in front.
    if (!params.contains(keyword))
        params.insert(0, keyword);
    return params;
}
void MSettings::commandLineToolParams(const QStringList& v) { _settings->setValue(key(_keyCommandLineToolParams), v); }

QString MSettings::commandsFileKeyword() const
{
    const QVariant v = stored(_keyCommandsFileKeyword);
    return v.isValid() ? v.toString() : _defaultCommandsFileKeyword;
}
void MSettings::commandsFileKeyword(const QString& v) { _settings->setValue(key(_keyCommandsFileKeyword), v); }

QString MSettings::outputExtension() const { return _defaultOutputExtension; }
void MSettings::outputExtension(const QString& v) { _settings->setValue(key(_keyOutputExtension), v); }

bool MSettings::verticalLayout() const
{
    const QVariant v = stored(_keyVerticalLayout);
    return v.isValid() ? v.toBool() : _defaultVerticalLayout;
}
void MSettings::verticalLayout(const bool& v) { _settings->setValue(key(_keyVerticalLayout), v); }

QByteArray MSettings::mainWindowGeometry() const
{
    const QVariant v = stored(_keyMainWindowGeometry);
    return v.isValid() ? v.toByteArray() : _defaultMainWindowGeometry;
}
void MSettings::mainWindowGeometry(const QByteArray& v) { _settings->setValue(key(_keyMainWindowGeometry), v); }

// Each orientation has its own key, so saving the splitters of one arrangement leaves the other's
// untouched. An absent key converts to an empty list.
QList<QByteArray> MSettings::documentSplitters(bool vertical) const
{
    QList<QByteArray> states;
    for (const QVariant& v : stored(vertical ? _keyDocumentSplittersVertical : _keyDocumentSplitters).toList())
        states << v.toByteArray();
    return states;
}
void MSettings::documentSplitters(bool vertical, const QList<QByteArray>& value)
{
    // Each state is wrapped in a QVariant of its own, the form the getter unpacks; the order is
    // kept, since a state is matched to its splitter only by position.
    QVariantList list;
    for (const QByteArray& state : value)
        list << state;
    _settings->setValue(key(vertical ? _keyDocumentSplittersVertical : _keyDocumentSplitters), list);
}

bool MSettings::reopenDocuments() const
{
    const QVariant v = stored(_keyReopenDocuments);
    return v.isValid() ? v.toBool() : true;
}
void MSettings::reopenDocuments(bool v) { _settings->setValue(key(_keyReopenDocuments), v); }

bool MSettings::showLineNumbers() const
{
    const QVariant v = stored(_keyShowLineNumbers);
    return v.isValid() ? v.toBool() : true;
}
void MSettings::showLineNumbers(bool v) { _settings->setValue(key(_keyShowLineNumbers), v); }

QStringList MSettings::lastDocuments() const { return stored(_keyLastDocuments).toStringList(); }
void MSettings::lastDocuments(const QStringList& v) { _settings->setValue(key(_keyLastDocuments), v); }

// Returns -1 both when nothing is stored and when the value is not a number. The index is not
// checked against lastDocuments(), so a caller must do that before using it.
int MSettings::lastCurrentDocument() const
{
    bool ok = false;
    const int v = stored(_keyLastCurrentDocument).toInt(&ok);
    return ok ? v : -1;
}
void MSettings::lastCurrentDocument(int v) { _settings->setValue(key(_keyLastCurrentDocument), v); }

// The fallback stands in only for an absent key. A stored list comes back whatever its length, so
// callers cannot count on both a family and a size being there.
QStringList MSettings::fontList(const char* k, const QStringList& fallback) const
{
    const QVariant v = stored(k);
    return v.isValid() ? v.toStringList() : fallback;
}

QStringList MSettings::applicationFont() const { return fontList(_keyApplicationFont, _defaultApplicationFont); }
void MSettings::applicationFont(const QStringList& v) { _settings->setValue(key(_keyApplicationFont), v); }

// The default holds two empty strings, so both positions exist before anything has been stored; a
// stored list is not padded to that length.
QStringList MSettings::previousVersion() const
{
    const QVariant v = stored(_keyPreviousVersion);
    return v.isValid() ? v.toStringList() : _defaultPreviousVersion;
}
void MSettings::previousVersion(const QStringList& v) { _settings->setValue(key(_keyPreviousVersion), v); }

// A stored map is laid over the defaults entry by entry, so that a hand-edited or
// partly written store never leaves a key missing or of the wrong type.
QVariantMap MSettings::mergedMap(const char* k, const QVariantMap& defaults) const
{
    const QVariant v = stored(k);
    if (!v.isValid())
        return defaults;
    // A stored value that is not a map converts to an empty one, so the loop does nothing and the
    // defaults come back whole.
    const QVariantMap map = v.toMap();
    QVariantMap result = defaults;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        auto slot = result.find(it.key());
        // An entry without a default has no type to be checked against, so it is passed on as
        // stored.
        if (slot == result.end()) {
            result.insert(it.key(), it.value());
            continue;
        }
        // Works on a copy because a failed convert() clears the variant it is called on; the
        // default in the slot must survive that.
        QVariant value = it.value();
        const QMetaType type = slot->metaType();
        // A stored width of "1200", as an INI file returns it, becomes the int 1200, while "wide"
        // fails to convert and leaves 900 in place.
        if (value.metaType() == type || value.convert(type))
            *slot = value;
    }
    return result;
}

QVariantMap MSettings::plotSettings() const { return mergedMap(_keyPlotSettings, _defaultPlotSettings); }
void MSettings::plotSettings(const QVariantMap& v) { _settings->setValue(key(_keyPlotSettings), v); }
QVariantMap MSettings::plotSettingsDefault() const { return _defaultPlotSettings; }

QString MSettings::version() const
{
    const QVariant v = stored(_keyVersion);
    return v.isValid() ? v.toString() : _defaultVersion;
}
void MSettings::version(const QString& v) { _settings->setValue(key(_keyVersion), v); }

// While the flag is false a stored value is ignored but not erased: the setters still write, and
// the value shows up once the flag turns true.
QString MSettings::importString(const char* k, const QString& fallback) const
{
    if (!_importDataVisible)
        return fallback;
    const QVariant v = stored(k);
    return v.isValid() ? v.toString() : fallback;
}

bool MSettings::importBool(const char* k, bool fallback) const
{
    if (!_importDataVisible)
        return fallback;
    const QVariant v = stored(k);
    return v.isValid() ? v.toBool() : fallback;
}

QString MSettings::importDataCommand() const { return importString(_keyImportDataCommand, _defaultImportDataCommand); }
void MSettings::importDataCommand(const QString& v) { _settings->setValue(key(_keyImportDataCommand), v); }
QString MSettings::importVariablesCommand() const { return importString(_keyImportVariablesCommand, _defaultImportVariablesCommand); }
void MSettings::importVariablesCommand(const QString& v) { _settings->setValue(key(_keyImportVariablesCommand), v); }

// importString() covers an absent key; the second test covers a stored empty string. It must not
// trim first, since the default is itself a blank and a stored tab would be lost.
QString MSettings::importVariablesSeparator() const
{
    const QString v = importString(_keyImportVariablesSeparator, _defaultImportVariablesSeparator);
    return v.isEmpty() ? _defaultImportVariablesSeparator : v;
}
void MSettings::importVariablesSeparator(const QString& v) { _settings->setValue(key(_keyImportVariablesSeparator), v); }

bool MSettings::importVariablesCasesensitive() const { return importBool(_keyImportVariablesCasesensitive, _defaultImportVariablesCasesensitive); }
void MSettings::importVariablesCasesensitive(bool v) { _settings->setValue(key(_keyImportVariablesCasesensitive), v); }
bool MSettings::importMissingAsDefault() const { return importBool(_keyImportMissingAsDefault, _defaultImportMissingAsDefault); }
void MSettings::importMissingAsDefault(bool v) { _settings->setValue(key(_keyImportMissingAsDefault), v); }
QString MSettings::importMissingCommand() const { return importString(_keyImportMissingCommand, _defaultImportMissingCommand); }
void MSettings::importMissingCommand(const QString& v) { _settings->setValue(key(_keyImportMissingCommand), v); }

// Success is judged by ok and not by the number, so a stored 0 is kept while text such as "abc"
// gives -99.
int MSettings::importMissingValue() const
{
    if (!_importDataVisible)
        return _defaultImportMissingValue;
    bool ok = false;
    const int v = stored(_keyImportMissingValue).toInt(&ok);
    return ok ? v : _defaultImportMissingValue;
}
void MSettings::importMissingValue(int v) { _settings->setValue(key(_keyImportMissingValue), v); }

QStringList MSettings::syntaxEditorFont() const { return fontList(_keySyntaxEditorFont, _defaultSyntaxEditorFont); }
void MSettings::syntaxEditorFont(const QStringList& v) { _settings->setValue(key(_keySyntaxEditorFont), v); }

QStringList MSettings::syntaxKeywords() const { return defaultSyntaxKeywords(); }
void MSettings::syntaxKeywords(const QStringList& v) { _settings->setValue(key(_keySyntaxKeywords), v); }

// Text made only of blanks counts as unset and gives "#". Anything else is returned untrimmed,
// surrounding blanks included.
QString MSettings::syntaxComment() const
{
    const QString v = stored(_keySyntaxComment).toString();
    return v.trimmed().isEmpty() ? _defaultSyntaxComment : v;
}
void MSettings::syntaxComment(const QString& v) { _settings->setValue(key(_keySyntaxComment), v); }

bool MSettings::syntaxCasesensitive() const
{
    const QVariant v = stored(_keySyntaxCasesensitive);
    return v.isValid() ? v.toBool() : _defaultSyntaxCasesensitive;
}
void MSettings::syntaxCasesensitive(bool v) { _settings->setValue(key(_keySyntaxCasesensitive), v); }

QStringList MSettings::syntaxEditorOutLogFont() const { return fontList(_keySyntaxEditorOutLogFont, _defaultSyntaxEditorOutLogFont); }
void MSettings::syntaxEditorOutLogFont(const QStringList& v) { _settings->setValue(key(_keySyntaxEditorOutLogFont), v); }

bool MSettings::advance_highlight() const
{
    const QVariant v = stored(_keyAdvanceHighlight);
    return v.isValid() ? v.toBool() : _defaultAdvanceHighlight;
}
void MSettings::advance_highlight(bool v) { _settings->setValue(key(_keyAdvanceHighlight), v); }

bool MSettings::cleanBeforeRun() const
{
    const QVariant v = stored(_keyCleanBeforeRun);
    return v.isValid() ? v.toBool() : _defaultCleanBeforeRun;
}
void MSettings::cleanBeforeRun(bool v) { _settings->setValue(key(_keyCleanBeforeRun), v); }

// Blank text falls back to the desktop folder found at construction. Whether a stored folder still
// exists is not checked here.
QString MSettings::lastOpenFolder() const
{
    const QString v = stored(_keyLastOpenFolder).toString();
    return v.trimmed().isEmpty() ? _defaultLastOpenFolder : v;
}
void MSettings::lastOpenFolder(const QString& v) { _settings->setValue(key(_keyLastOpenFolder), v); }

QString MSettings::lastSaveFolder() const
{
    const QString v = stored(_keyLastSaveFolder).toString();
    return v.trimmed().isEmpty() ? _defaultLastSaveFolder : v;
}
void MSettings::lastSaveFolder(const QString& v) { _settings->setValue(key(_keyLastSaveFolder), v); }

// With reset true the stored text is skipped but stays in the store; replacing it takes a call to
// the setter. Without reset, a blank stored text also leads to the built-in set.
QString MSettings::defaultCommandSet(bool reset) const
{
    if (!reset) {
        const QString v = stored(_keyDefaultCommandSet).toString();
        if (!v.trimmed().isEmpty())
            return v;
    }
    return defaultCommandSetDefault();
}
void MSettings::defaultCommandSet(const QString& v) { _settings->setValue(key(_keyDefaultCommandSet), v); }

// Returns a null string when the resource cannot be opened, so an empty result can mean failure.
QString MSettings::defaultCommandSetDefault() const
{
    QFile file(_defaultCommandSetResource);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// The setters store the map as given; missing or mistyped colours are made good on reading,
// separately for the light and the dark set.
QVariantMap MSettings::highlightColor() const { return mergedMap(_keyHighlightColor, _defaultHighlightColor); }
void MSettings::highlightColor(const QVariantMap& v) { _settings->setValue(key(_keyHighlightColor), v); }
QVariantMap MSettings::highlightColorDark() const { return mergedMap(_keyHighlightColorDark, _defaultHighlightColorDark); }
void MSettings::highlightColorDark(const QVariantMap& v) { _settings->setValue(key(_keyHighlightColorDark), v); }

QString MSettings::mplusToolName() const { return stored(_keyMplusToolName).toString(); }
void MSettings::mplusToolName(const QString& v) { _settings->setValue(key(_keyMplusToolName), v); }

// Trimming comes before the empty test, so lines of blanks are dropped and Windows line ends do
// not cling to the words. Order and duplicates are kept, and a resource that cannot be opened
// gives an empty list.
QStringList MSettings::resourceLines(const QString& path) const
{
    QStringList result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (!line.isEmpty())
            result.append(QString::fromUtf8(line));
    }
    return result;
}

QStringList MSettings::defaultSyntaxKeywords() const { return resourceLines(QStringLiteral(":/strings/sDefaultKeyowrds")); }
QStringList MSettings::mplusSyntaxKeywords() const { return resourceLines(QStringLiteral(":/strings/sMplusKeywords")); }

// These two take the full key, group included, and bypass the typed defaults: an absent key gives
// whatever the caller passes as defaultValue.
void MSettings::setValue(const QString& k, const QVariant& v) { _settings->setValue(k, v); }
QVariant MSettings::value(const QString& k, const QVariant& defaultValue) const { return _settings->value(k, defaultValue); }

// A lone string converts to a list of one, which matters because the INI format writes a
// one-element list as plain text. An absent or unconvertible value gives an empty list.
QStringList MSettings::list(const QString& k) const
{
    const QVariant v = _settings->value(k);
    if (!v.isValid() || !v.canConvert<QStringList>())
        return {};
    return v.toStringList();
}
