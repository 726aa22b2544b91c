#include "X11Pointer.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWidget>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace {
// XInput 2 device events as libxcb hands them over: the wire layout with
// the full sequence number inserted after the first 32 bytes.
constexpr quint16 kButtonPress = 4;
constexpr quint16 kButtonRelease = 5;
constexpr quint16 kMotion = 6;
constexpr std::size_t kEventTypeAt = 8;
constexpr std::size_t kWindowAt = 24;
constexpr std::size_t kEventXAt = 44;
constexpr std::size_t kEventYAt = 48;
constexpr std::size_t kKept = 64;

template <typename T>
T field(const void *event, std::size_t at)
{
    T value;
    std::memcpy(&value, static_cast<const char *>(event) + at, sizeof value);
    return value;
}

int fromFixed1616(qint32 value)
{
    return int(std::floor(value / 65536.0));
}
} // namespace

X11PointerPositions::X11PointerPositions(const QWidget &window) : m_window(window)
{
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return;
    xcb_connection_t *connection = x11->connection();
    static const char name[] = "XInputExtension";
    const auto cookie = xcb_query_extension(connection, sizeof name - 1, name);
    xcb_query_extension_reply_t *reply = xcb_query_extension_reply(connection, cookie, nullptr);
    if (reply && reply->present)
        m_opcode = reply->major_opcode;
    std::free(reply);
    if (m_opcode >= 0)
        QCoreApplication::instance()->installNativeEventFilter(this);
}

X11PointerPositions::~X11PointerPositions()
{
    if (m_opcode >= 0)
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool X11PointerPositions::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    if ((event->response_type & 0x7f) != XCB_GE_GENERIC
        || reinterpret_cast<const xcb_ge_generic_event_t *>(event)->extension != m_opcode)
        return false;
    const auto type = field<quint16>(event, kEventTypeAt);
    if (type != kButtonPress && type != kButtonRelease && type != kMotion)
        return false;
    const WId window = m_window.internalWinId();
    if (!window || field<quint32>(event, kWindowAt) != quint32(window))
        return false;
    m_seen.emplace_back(fromFixed1616(field<qint32>(event, kEventXAt)),
                        fromFixed1616(field<qint32>(event, kEventYAt)));
    if (m_seen.size() > kKept)
        m_seen.pop_front();
    return false;
}

std::optional<QPoint> X11PointerPositions::take(QPoint logical, qreal ratio)
{
    for (auto it = m_seen.begin(); it != m_seen.end(); ++it) {
        const QPoint device = *it;
        if (QPoint(int(std::lround(device.x() / ratio)), int(std::lround(device.y() / ratio))) == logical) {
            m_seen.erase(m_seen.begin(), it + 1);
            return device;
        }
    }
    return std::nullopt;
}
