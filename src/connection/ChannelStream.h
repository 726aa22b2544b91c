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

// Turns the server's byte stream into its JSON values. TCP keeps no message
// boundaries, so bytes are buffered until a value is complete; several
// values in one read come out in arrival order. Text that can never become
// JSON is dropped with one error per run of garbage, and an unfinished value
// is dropped once it exceeds kMaxBuffered, so a flood cannot grow memory.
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
    std::size_t nextMessageStart(std::size_t from) const;
    void noteGarbage(const QString &description, std::vector<Item> &items);

    QByteArray m_partialChar; // a lead byte whose trail byte is still to come
    std::string m_text;       // UTF-8, not yet consumed
    bool m_inGarbage = false; // an error for the current run of garbage is out
    bool m_skipToMessage = false;
};
