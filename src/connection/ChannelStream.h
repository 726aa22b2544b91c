#pragma once

#include "JsonScanner.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The client's message to the queue server: compact JSON in a fixed key
// order, minimally escaped, followed by one carriage return.
QString buildChannelMessage(const QString &action, const QString &windowCode);

// Turns the server's byte stream into its messages: JSON objects with an
// "action" member, in arrival order. Each read is taken as the server's
// word: a read that holds no "}" is dropped without a word, and only the
// first thing in a read that is not a message (a value without "action",
// text that is no JSON) gives an error; what follows it is passed over up
// to the next message.
//
// TCP keeps no message boundaries, so a value still unfinished at the end
// of a read waits for the next one. A fragment that never becomes a message
// holds nothing back: when the next read on its own holds a message, the
// fragment is dropped; a whole message inside a broken value is taken out.
// An unfinished value is dropped once it exceeds kMaxBuffered. Every byte is
// looked at a bounded number of times, whatever arrives.
class ChannelStream {
public:
    static constexpr qsizetype kMaxBuffered = 1 << 20;

    struct Error {
        QString description;
    };
    using Item = std::variant<nlohmann::json, Error>;

    std::vector<Item> feed(const QByteArray &ansiBytes);
    qsizetype buffered() const { return qsizetype(m_pending.size()) + m_partialChar.size(); }

private:
    struct Outcome;
    Outcome process(std::string_view text, bool continuing) const;

    QByteArray m_partialChar; // a lead byte whose trail byte is still to come
    std::string m_pending;    // the unfinished value (UTF-8) from its first byte
    Json::Scanner m_scanner;  // how far m_pending has been read
    bool m_skipToMessage = false;
};
