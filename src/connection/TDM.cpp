/*
 * Ties together the two server links, the capture file server and the publisher. Both links are
 * wired up at construction, and startServer() picks the one for the session's run mode and
 * remembers it. Refresh signals pass through from either link, while state changes pass only from
 * the one started last.
 */
#include "TDM.h"

#include "Log.h"
#include "Places.h"
#include "Session.h"

TDM::TDM(Session &session, QObject *parent)
    : QObject(parent),
      m_session(session),
      m_channel(session),
      m_polling(session),
      RtcHttpServer1(Places::current().captureDir(), &TDM::addlog),
      m_publisher(session, [this] { return pictureHost(); })
{
    follow(m_channel);
    follow(m_polling);
}

TDM::~TDM() = default;

void TDM::follow(ServerLink &link)
{
    connect(&link, &ServerLink::refresh4addQueue, this, &TDM::refresh4addQueue);
    connect(&link, &ServerLink::refresh4call, this, &TDM::refresh4call);
    connect(&link, &ServerLink::refreshRemain, this, &TDM::refreshRemain);
    connect(&link, &ServerLink::stateChanged, this, [this, &link] {
        // m_started is compared when the signal arrives, not when it is connected, so a later
        // startServer() switches the source without new connections.
        if (&link == m_started)
            emit connectionStateChanged();
    });
}

void TDM::addlog(const QString &s) noexcept
{
    try {
        QMutexLocker lock(&AppLog::CS());
        AppLog::append(s);
    } catch (...) {
        // The log never fails its caller.
    }
}

ServerLink &TDM::linkForRunMode()
{
    return m_session.isCloudMode() ? static_cast<ServerLink &>(m_polling) : m_channel;
}

const ServerLink &TDM::linkForRunMode() const
{
    return m_session.isCloudMode() ? static_cast<const ServerLink &>(m_polling) : m_channel;
}

bool TDM::startServer()
{
    ServerLink &link = linkForRunMode();
    // Set before start(), so that a state change signalled during the start already passes the
    // test in follow().
    m_started = &link;
    link.start();
    // Cloud mode ends here: the capture file server is started in local mode only.
    if (m_session.isCloudMode())
        return true;
    addlog(QStringLiteral("窗口编号：") + m_session.gwindowCode());
    RtcHttpServer1.start();
    return true;
}

void TDM::setClock(const Clock &clock)
{
    m_channel.setClock(clock);
    m_polling.setClock(clock);
}

const LinkState &TDM::connectionState() const
{
    static const LinkState none;
    return m_started ? m_started->state() : none;
}

QString TDM::pictureHost() const
{
    // Asks the link of the current run mode, which need not be the one in m_started if the mode
    // has changed since the last start.
    const QString host = linkForRunMode().localHost();
    return host.isEmpty() ? m_session.ipAddress() : host;
}
