// A desktop portal that gives no picture, in the place of the real one on
// the session bus: org.freedesktop.portal.Screenshot as the portal speaks
// it, answering as the mode given says.
//   wayland_fake_portal refuse   Response 2 on the request, sent before the call's reply
//   wayland_fake_portal cancel   Response 1, after the reply
//   wayland_fake_portal silent   the request, but never a Response
//   wayland_fake_portal missing  no Screenshot interface (an error reply)
//   wayland_fake_portal absent   Response 0 naming a file that is not there
//   wayland_fake_portal remote   Response 0 naming a picture that is no local file
// Prints "READY" once it owns the portal's name, then one line per call:
// "CALL <request path> interactive=<true|false>".
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QTimer>

#include <cstdio>

namespace {

const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");

class FakePortal : public QDBusVirtualObject {
public:
    explicit FakePortal(QString mode) : m_mode(std::move(mode)) {}

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        QDBusConnection bus(connection);
        if (message.interface() != QLatin1String("org.freedesktop.portal.Screenshot")
            || message.member() != QLatin1String("Screenshot") || m_mode == QLatin1String("missing")) {
            bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                              QStringLiteral("No such interface “%1” on object at path %2")
                                                  .arg(message.interface(), message.path())));
            return true;
        }
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(1));
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        const QString handle = QStringLiteral("/org/freedesktop/portal/desktop/request/") + sender + u'/'
                               + options.value(QStringLiteral("handle_token")).toString();
        std::printf("CALL %s interactive=%s\n", qPrintable(handle),
                    options.value(QStringLiteral("interactive")).toBool() ? "true" : "false");
        std::fflush(stdout);

        QDBusMessage response = QDBusMessage::createTargetedSignal(message.service(), handle, kRequest,
                                                                   QStringLiteral("Response"));
        if (m_mode == QLatin1String("refuse")) {
            response.setArguments({2u, QVariantMap()});
            bus.send(response);
        }
        bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(handle))));
        if (m_mode == QLatin1String("cancel")) {
            response.setArguments({1u, QVariantMap()});
            bus.send(response);
        } else if (m_mode == QLatin1String("absent") || m_mode == QLatin1String("remote")) {
            const QString uri = m_mode == QLatin1String("absent") ? QStringLiteral("file:///tmp/no-such-picture.png")
                                                                  : QStringLiteral("http://127.0.0.1/picture.png");
            response.setArguments({0u, QVariantMap{{QStringLiteral("uri"), uri}}});
            bus.send(response);
        }
        return true;
    }

private:
    QString m_mode;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString mode = app.arguments().value(1);
    QDBusConnection bus = QDBusConnection::sessionBus();
    FakePortal portal(mode);
    if (!bus.registerVirtualObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal)) {
        std::fprintf(stderr, "fake portal: cannot register the object\n");
        return 1;
    }
    const auto owned = bus.interface()->registerService(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                        QDBusConnectionInterface::DontQueueService,
                                                        QDBusConnectionInterface::DontAllowReplacement);
    if (!owned.isValid() || owned.value() != QDBusConnectionInterface::ServiceRegistered) {
        std::fprintf(stderr, "fake portal: the portal's name is taken\n");
        return 1;
    }
    std::printf("READY\n");
    std::fflush(stdout);
    return app.exec();
}
