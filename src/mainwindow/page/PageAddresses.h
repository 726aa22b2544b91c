#pragma once

#include <QString>
#include <QUrl>

class Session;

// The addresses the browser opens, built from the session state. Plain
// values are joined as they stand, as the servers expect; only what would
// change an address's structure is percent-encoded.
namespace PageAddresses {

// The calling page for the run mode.
QString callingPage(const Session &session);
// Local mode's staff-login page of the counter.
QString staffLogin(const Session &session);
// Where the cloud page goes once bridgeLogin has logged it in.
QString bridgeLoginTarget(const Session &session);

// The origin of `url` as a page gives it (scheme, host and a port other
// than the scheme's own); "null" for an address without a host.
QString originOf(const QUrl &url);
// Whether `url` lies on the configured server: the origin of the cloud
// pages (ghttpSchema + globalDomain) or of the calling page for the run mode.
bool isServerOrigin(const Session &session, const QUrl &url);

} // namespace PageAddresses
