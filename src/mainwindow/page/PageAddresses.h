#pragma once

#include <QString>

// The addresses the browser opens, built from the session state. Values are
// joined as they stand, without URL encoding: the servers expect them so.
namespace PageAddresses {

// The calling page for the run mode.
QString callingPage();
// Local mode's staff-login page of the counter.
QString staffLogin();
// Where the cloud page goes once bridgeLogin has logged it in.
QString bridgeLoginTarget();

} // namespace PageAddresses
