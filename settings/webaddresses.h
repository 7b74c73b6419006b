#pragma once

#include <QString>

// Addresses of the outside world the studio links to. They are settings (with these
// defaults) rather than literals, so a site move needs no new build.
namespace WebAddresses {

QString productSite();    // "Web/ProductSite"
QString helpDocument();   // "Web/HelpDocument"; stored empty: none online
QString changeLogBase();  // "Web/ChangeLogBase"
QString supportEmail();   // "Web/SupportEmail"

} // namespace WebAddresses
