#pragma once

#include <QByteArray>
#include <QString>

// The machine's hardware identity: 8 upper-case hexadecimal digits, stable
// across runs and reboots, readable without root, and derived so that it
// reveals nothing of the system identifier it comes from.
namespace VolumeId {

// From the machine id (/etc/machine-id); empty when none is available.
QString forThisMachine();

// 32 bits of a hash of `machineId` keyed with this program's own
// identifier; empty for an empty id.
QString fromMachineId(const QByteArray &machineId);

// A 32-bit serial as exactly 8 upper-case hexadecimal digits.
QString fromSerial(quint32 serial);

} // namespace VolumeId
