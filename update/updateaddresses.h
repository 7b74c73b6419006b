#pragma once

#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// The addresses the update prompts and change-log windows use, derived from the web
// settings (WebAddresses): nothing here is a literal address.
namespace UpdateAddresses {

// The change-log base followed by the component name and "-changelog.txt".
QUrl changeLogUrl(const QString& componentName);
// The product site followed by "/zarvo".
QUrl productPage();
// The product site's host name, as shown to the user.
QString productHost();
// Starts the GET request for a component's change log.
QNetworkReply* getChangeLog(QNetworkAccessManager& manager, const QString& componentName);

} // namespace UpdateAddresses
