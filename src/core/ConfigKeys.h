#pragma once

#include <QList>
#include <QString>

// Every key of pro_config.ini that the client reads, with what it means and
// what a missing or empty value stands for: the command line's vocabulary,
// and what the example file must cover.
namespace ConfigKeys {

// What a value must look like to mean something to the client.
enum class Kind {
    Text,    // any one line
    Port,    // 1 to 65535
    Integer, // a decimal integer, negative allowed
    Switch,  // "1" on, "0" off
    Scheme,  // a scheme prefix with "://"
    Host,    // a host name or address, optionally with ":port", no scheme or path
    Secret,  // stored sealed for the account; never shown
};

struct Key {
    QString section;
    QString key;
    Kind kind;
    QString meaning;
    QString whenEmpty; // what a missing or empty value stands for
};

const QList<Key> &all();

// The entry whose section and key match, ASCII letters in any case (as the
// file's names match); nullptr where the client reads no such key.
const Key *find(const QString &section, const QString &key);

// Why `value` means nothing to the client for `key`, or nothing when it is
// fine. An empty value is always fine: it stands for the default.
QString whyNot(const Key &key, const QString &value);

} // namespace ConfigKeys
