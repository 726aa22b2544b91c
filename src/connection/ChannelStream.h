#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <string>
#include <variant>
#include <vector>

// The client's message to the queue server: compact JSON in a fixed key
// order, minimally escaped, followed by one carriage return.
QString buildChannelMessage(const QString &action, const QString &windowCode);

// Turns the server's byte stream into its messages: JSON objects with an
// "action" member. TCP keeps no message boundaries, so bytes are buffered
// until a value is complete; several messages in one read come out in
// arrival order. Whatever is not a message (text that can never become
// JSON, a value that is not an object or has no "action") gives at most one
// error per read: one per run of text until the next message, one in every
// read that holds such a value. An unfinished value is dropped once
// it exceeds kMaxBuffered: a flood grows neither memory nor the log.
class ChannelStream {
public:
    static constexpr qsizetype kMaxBuffered = 1 << 20;

    struct Error {
        QString description;
    };
    using Item = std::variant<nlohmann::json, Error>;

    std::vector<Item> feed(const QByteArray &ansiBytes);
    qsizetype buffered() const { return qsizetype(m_text.size()) + m_partialChar.size(); }

private:
    std::vector<Item> overflowCheck();
    void takeValue(nlohmann::json value, std::vector<Item> &items);
    std::size_t nextMessageStart(std::size_t from) const;
    void noteGarbage(const QString &description, std::vector<Item> &items);

    QByteArray m_partialChar; // a lead byte whose trail byte is still to come
    std::string m_text;       // UTF-8, not yet consumed
    bool m_inGarbage = false; // the error for the current run is out
    bool m_loggedThisRead = false;
    bool m_skipToMessage = false;
};
