#pragma once

#include <QString>
#include <QtGlobal>

// What the staff member is shown of the server connection. Local mode: the
// message channel; cloud mode: the poll loop, alive by the loop's own rule.
// Moments are milliseconds since the epoch.
struct LinkState {
    enum class Kind {
        None,       // no connection started (before the login)
        Connecting, // started, no contact yet
        Connected,
        Lost,       // since `since`; reconnection attempts leave it lost until contact
    };
    Kind kind = Kind::None;
    qint64 since = 0;       // when `kind` began
    qint64 lastContact = 0; // the server's last sign of life; 0 for none yet
    QString server;         // host:port
};
