#pragma once

#include <QString>

// First IPv4 address of an interface that is up and not loopback, dotted;
// empty when there is none.
QString firstLocalIPv4();
