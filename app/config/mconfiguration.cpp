/*
 * Loads a fixed table of on/off features from an INI file beside the executable into a map.
 * initialize() opens the file and calls readValues(), which walks the table and stores one bool
 * per flag. An entry that is missing or not a recognisable boolean yields the fallback from its
 * table row.
 */
#include "mconfiguration.h"

#include <QCoreApplication>
#include <QSettings>

namespace {

struct Flag
{
    MConfiguration::ConfigurationFlag index;
    const char* key;
    bool fallback;
};

constexpr Flag kFlags[] = {
    {MConfiguration::ImportDataEditable, "ImportData.Data.Editable", false},
    {MConfiguration::SettingsImportDataVisible, "Settings.ImportData.Visible", false},
    {MConfiguration::SyntaxCleanBeforeRunVisible, "Syntax.CleanBeforeRun.Visible", false},
    {MConfiguration::AboutChangeLogVisible, "About.ChangeLog.Visible", true},
};

// The file is edited by hand; a value that is not a recognisable boolean must not
// silently switch a feature on (QVariant would read any non-empty text as true).
QVariant readFlag(const QSettings& settings, const Flag& flag)
{
    const QVariant raw = settings.value(QLatin1String(flag.key));
    if (!raw.isValid())
        return flag.fallback;
    // " Yes " counts as true, while "2" or an empty entry matches neither list and gets the
    // fallback.
    const QString text = raw.toString().trimmed().toLower();
    if (text == u"true" || text == u"1" || text == u"yes" || text == u"on")
        return true;
    if (text == u"false" || text == u"0" || text == u"no" || text == u"off")
        return false;
    return flag.fallback;
}

} // namespace

MConfiguration::MConfiguration(QObject* parent)
    : QObject(parent)
{
}

MConfiguration::~MConfiguration()
{
    delete _settings;
}

void MConfiguration::initialize()
{
    const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/zarvo.conf");
    // A repeated call replaces the earlier settings object; on the first call the pointer is null
    // and the delete does nothing.
    delete _settings;
    _settings = new QSettings(path, QSettings::IniFormat);
    readValues();
}

void MConfiguration::readValues()
{
    if (!_settings)
        return;
    for (const Flag& flag : kFlags)
        _values.insert(flag.index, readFlag(*_settings, flag));
}
