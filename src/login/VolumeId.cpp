#include "VolumeId.h"

#include <QFile>

#include <sodium.h>

namespace {

// Binds the identity to this program, so that it cannot be matched against
// other programs' identities derived from the same machine id.
constexpr unsigned char kApplicationKey[crypto_generichash_KEYBYTES] = {
    't', 'e', 'l', 'l', 'a', 'r', 'i', 'o', 'n', '-', 'c', 'o', 'u', 'n', 't', 'e',
    'r', '-', 'i', 'd', 'e', 'n', 't', 'i', 't', 'y', '-', 'v', '1', '.', '0', '0'};

QByteArray readMachineId()
{
    for (const char *path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray id = file.readAll().trimmed();
            if (!id.isEmpty())
                return id;
        }
    }
    return {};
}

} // namespace

QString VolumeId::fromMachineId(const QByteArray &machineId)
{
    if (machineId.isEmpty() || sodium_init() < 0)
        return {};
    unsigned char digest[crypto_generichash_BYTES_MIN];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char *>(machineId.constData()),
                       static_cast<unsigned long long>(machineId.size()), kApplicationKey,
                       sizeof kApplicationKey);
    const quint32 serial = (quint32(digest[0]) << 24) | (quint32(digest[1]) << 16)
        | (quint32(digest[2]) << 8) | quint32(digest[3]);
    return fromSerial(serial);
}

QString VolumeId::fromSerial(quint32 serial)
{
    return QStringLiteral("%1").arg(serial, 8, 16, QLatin1Char('0')).toUpper();
}

QString VolumeId::forThisMachine()
{
    return fromMachineId(readMachineId());
}
