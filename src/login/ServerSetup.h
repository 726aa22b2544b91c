#pragma once

#include <QString>

// Whether the run mode's server is set in the configuration, and where to
// set it when not: the first start of a new installation says so in the log
// and under the login's boxes, so that nobody has to guess file and key.
namespace ServerSetup {

// Empty when the server is set. Otherwise one line naming the file read
// (its path) and the section and key to set: "serverAddress" in cloud
// mode, where the built-in server is used meanwhile; "ip" in local mode,
// which the login window also takes typed.
QString missingServer(bool cloudMode);

} // namespace ServerSetup
