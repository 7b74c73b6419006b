#include "updateaddresses.h"

#include "webaddresses.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>

namespace UpdateAddresses {

namespace {
// A release-notes server that accepts the connection and then stalls must not leave the
// dialog waiting for ever; the offer itself stays usable either way.
constexpr int TransferTimeoutMsecs = 30000;
} // namespace

QUrl changeLogUrl(const QString& componentName)
{
    // The name comes from the maintenance tool's output: encode it so that characters such
    // as '/', '?' or '#' stay part of the file name instead of reshaping the address.
    const QString name = QString::fromLatin1(QUrl::toPercentEncoding(componentName));
    return QUrl(WebAddresses::changeLogBase() + name + QStringLiteral("-changelog.txt"));
}

QUrl productPage()
{
    QString site = WebAddresses::productSite();
    while (site.endsWith(QLatin1Char('/')))
        site.chop(1);
    return QUrl(site + QStringLiteral("/zarvo"));
}

QString productHost()
{
    const QUrl site(WebAddresses::productSite());
    // A bare host name without a scheme parses as a path; show it as written then.
    return site.host().isEmpty() ? WebAddresses::productSite() : site.host();
}

QNetworkReply* getChangeLog(QNetworkAccessManager& manager, const QString& componentName)
{
    QNetworkRequest request(changeLogUrl(componentName));
    request.setTransferTimeout(TransferTimeoutMsecs);
    return manager.get(request);
}

} // namespace UpdateAddresses
