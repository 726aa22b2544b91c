#pragma once

#include "LinkState.h"

#include <QObject>
#include <QString>

#include <functional>

class QHostAddress;

// The connection through which the queue server tells the client of queue
// changes: the message channel in local mode, the notification polling in
// cloud mode. Each keeps one link state for the toolbar, changed only
// through begin(), contact() and lose() here, so that both follow the same
// rules: none until the first start, connecting after a start, connected at
// a sign of life, lost until the next one.
class ServerLink : public QObject {
    Q_OBJECT
public:
    // Milliseconds since the epoch; tests put in a clock of their own.
    using Clock = std::function<qint64()>;

    ~ServerLink() override;

    // Starts the connection, or starts it again for the login now in effect.
    virtual void start() = 0;
    // Our end of the connection that reaches the server, as the host part of
    // an address (the display beside the server fetches pictures there);
    // empty while there is none.
    virtual QString localHost() const = 0;

    // A change of kind is signalled; lastContact moves without a signal, so
    // a push costs no more than a store.
    const LinkState &state() const { return m_state; }
    void setClock(Clock clock) { m_now = std::move(clock); }

signals:
    void stateChanged();
    // The page refreshes the server asks for, one per message.
    void refresh4addQueue();
    void refresh4call();
    void refreshRemain();

protected:
    explicit ServerLink(QObject *parent = nullptr);

    // An address as the host part of a URL; empty for none.
    static QString urlHost(const QHostAddress &address);

    qint64 now() const { return m_now(); }
    bool started() const { return m_state.kind != LinkState::Kind::None; }
    // A start towards `server` (host:port): connecting, no contact yet.
    void begin(const QString &server);
    // A sign of life: connected. touch() only records it.
    void contact(qint64 at);
    void touch(qint64 at) { m_state.lastContact = at; }
    // Lost from now on, until the next contact.
    void lose();

private:
    void setKind(LinkState::Kind kind);

    Clock m_now;
    LinkState m_state;
};
