/*
 * Looks up each outside address in the settings model at every call and keeps no copy here. A
 * missing or blank entry yields the built-in default, except for the help document.
 */
#include "webaddresses.h"

#include "msettings.h"

namespace WebAddresses {

namespace {
QString setting(const char* key, const char* fallback)
{
    const QString value = Models::SettingsModel.value(QLatin1String(key)).toString().trimmed();
    return value.isEmpty() ? QString::fromLatin1(fallback) : value;
}
} // namespace

QString productSite()
{
    return setting("Web/ProductSite", "https://www.zarvo-studio.example");
}

QString helpDocument()
{
    // Stored empty on purpose means no online help: the studio's own reference serves.
    const QVariant stored = Models::SettingsModel.value(QStringLiteral("Web/HelpDocument"));
    // Tests whether the entry exists, not whether it has text, so an empty string is returned and
    // not replaced by the default.
    if (stored.isValid())
        return stored.toString().trimmed();
    return QStringLiteral("https://www.zarvo-studio.example/zarvo/user-guide.pdf");
}

QString changeLogBase()
{
    return setting("Web/ChangeLogBase", "https://updates.zarvo-studio.example/changelogs/");
}

QString supportEmail()
{
    return setting("Web/SupportEmail", "support@zarvo-studio.example");
}

} // namespace WebAddresses
