#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The three login requests and the reading of their answers. Blocking, on
// the calling thread; no window, no configuration, no session state.
namespace LoginProtocol {

// A counter as the counter list shows it: name + "[" + code + "]".
QString counterEntry(const QString &name, const QString &code);

struct Counter {
    QString name;
    QString code;
};
// Name before the first "["; code from there up to the entry's first "]"
// (empty when that "]" stands before the "[").
Counter splitCounterEntry(const QString &entry);

enum class Outcome {
    NoAnswer, // nothing usable came back: shown as "网络连接错误！"
    Refused,  // the server answered and said no
    Accepted,
};

// NoAnswer and Refused also carry `detail`: the address tried (a password
// in it masked) and the transport's or the server's reason, as one line.
// The same line is in the log; the boxes show it under their text.
struct CounterList {
    Outcome outcome = Outcome::NoAnswer;
    QString message;     // Refused: the server's "message"
    QStringList entries; // Accepted: counter entries in the server's order
    QString detail;
};

struct LocalLogin {
    Outcome outcome = Outcome::NoAnswer;
    QString message; // Refused: the server's "message"
    QString detail;
};

struct CloudLogin {
    Outcome outcome = Outcome::NoAnswer;
    QString token;   // Accepted
    QString staffId; // Accepted
    QString detail;
};

// How a non-blank answer body (UTF-8) is read. A string that is not clean
// UTF-8 or holds raw line breaks, and members the client does not use,
// never turn an answer into a refusal.
CounterList readCounterList(const QByteArray &body);
LocalLogin readLocalLogin(const QByteArray &body);
CloudLogin readCloudLogin(const QByteArray &body);

// The local queue server: "http://" + address + ":" + port + path.
CounterList fetchCounterList(const QString &address, const QString &port);
LocalLogin requestLocalLogin(const QString &address, const QString &port, const QString &windowCode);

struct CloudCredentials {
    QString schema; // "https://" or, for a server without TLS, "http://"
    QString domain;
    QString userName; // trimmed and encoded here
    QString password;
    QString proxyHost;     // empty: no proxy
    QString proxyPortText; // must read as a decimal integer when a proxy is set
};
CloudLogin requestCloudLogin(const CloudCredentials &credentials);

// UTF-8, then letters, digits and ! $ ' ( ) * - . @ _ as they are, a space
// as "+", every other byte as %XX.
QByteArray encodeFormValue(const QString &value);

QByteArray counterListUrl(const QString &address, const QString &port);
QByteArray localLoginUrl(const QString &address, const QString &port, const QString &windowCode);
QByteArray cloudLoginUrl(const CloudCredentials &credentials);
// The same address as it may be shown and logged: the password as "***".
QString cloudLoginAddressShown(const CloudCredentials &credentials);

} // namespace LoginProtocol
