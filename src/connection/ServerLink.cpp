/*
 * Keeps the link state that the derived connections report through begin(), contact() and lose(),
 * and writes addresses in URL form. The three methods meet in setKind(), which stamps and signals
 * real changes only.
 */
#include "ServerLink.h"

#include <QDateTime>
#include <QHostAddress>

ServerLink::ServerLink(QObject *parent) : QObject(parent), m_now(&QDateTime::currentMSecsSinceEpoch) {}

ServerLink::~ServerLink() = default;

QString ServerLink::urlHost(const QHostAddress &address)
{
    bool mapped = false;
    const QHostAddress v4(address.toIPv4Address(&mapped));
    if (mapped)
        return v4.toString();
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        QHostAddress bare = address;
        bare.setScopeId({}); // a zone means nothing to the display
        return u'[' + bare.toString() + u']';
    }
    return address.protocol() == QAbstractSocket::IPv4Protocol ? address.toString() : QString();
}

void ServerLink::begin(const QString &server)
{
    m_state.server = server;
    m_state.lastContact = 0;
    setKind(LinkState::Kind::Connecting);
}

void ServerLink::contact(qint64 at)
{
    m_state.lastContact = at;
    setKind(LinkState::Kind::Connected);
}

void ServerLink::lose()
{
    setKind(LinkState::Kind::Lost);
}

void ServerLink::setKind(LinkState::Kind kind)
{
    // A repeated contact() keeps `since` at the moment the state began and raises no signal.
    if (m_state.kind == kind)
        return;
    m_state.kind = kind;
    m_state.since = m_now();
    // Signalled last, so that a handler that reads state() finds the new kind and moment.
    emit stateChanged();
}
