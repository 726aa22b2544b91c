#pragma once

#include <QString>

// The addresses the browser opens, built from the session state. Plain
// values are joined as they stand, as the servers expect; only what would
// change an address's structure is percent-encoded.
namespace PageAddresses {

// The calling page for the run mode.
QString callingPage();
// Local mode's staff-login page of the counter.
QString staffLogin();
// Where the cloud page goes once bridgeLogin has logged it in.
QString bridgeLoginTarget();

} // namespace PageAddresses
