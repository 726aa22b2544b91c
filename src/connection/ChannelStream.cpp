#include "ChannelStream.h"

#include "Ansi.h"

#include <algorithm>
#include <cctype>
#include <iterator>

QString buildChannelMessage(const QString &action, const QString &windowCode)
{
    const auto quoted = [](const QString &value) {
        QString out = QStringLiteral("\"");
        for (const QChar c : value) {
            switch (c.unicode()) {
            case u'"': out += QStringLiteral("\\\""); break;
            case u'\\': out += QStringLiteral("\\\\"); break;
            case u'/': out += QStringLiteral("\\/"); break;
            case 0: out += QStringLiteral("\\u0000"); break;
            default: out += c;
            }
        }
        return out + u'"';
    };
    return QStringLiteral("{\"action\":") + quoted(action) + QStringLiteral(",\"windowCode\":")
        + quoted(windowCode) + QStringLiteral(",\"channel\":\"call\"}\r");
}

namespace {

using Json = nlohmann::json;

// An input iterator that records how far the parser has read.
struct TrackedChar {
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char *;
    using reference = const char &;

    const char *at = nullptr;
    const char **furthest = nullptr;

    reference operator*() const
    {
        *furthest = std::max(*furthest, at + 1);
        return *at;
    }
    TrackedChar &operator++() { ++at; return *this; }
    TrackedChar operator++(int) { TrackedChar before = *this; ++at; return before; }
    bool operator==(const TrackedChar &other) const { return at == other.at; }
};

// Stops the parser as soon as the first top-level value is complete.
struct FirstValue : nlohmann::json_sax<Json> {
    int depth = 0;
    bool complete = false;
    bool number = false;
    bool failed = false;
    std::size_t errorPosition = 0;
    std::string error;

    bool scalar(bool isNumber = false)
    {
        if (depth > 0)
            return true;
        complete = true;
        number = isNumber;
        return false;
    }
    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(true); }
    bool number_unsigned(number_unsigned_t) override { return scalar(true); }
    bool number_float(number_float_t, const string_t &) override { return scalar(true); }
    bool string(string_t &) override { return scalar(); }
    bool binary(binary_t &) override { return scalar(); }
    bool start_object(std::size_t) override { ++depth; return true; }
    bool key(string_t &) override { return true; }
    bool end_object() override { --depth; return scalar(); }
    bool start_array(std::size_t) override { ++depth; return true; }
    bool end_array() override { --depth; return scalar(); }
    bool parse_error(std::size_t position, const std::string &, const nlohmann::detail::exception &e) override
    {
        failed = true;
        errorPosition = position;
        error = e.what();
        return false;
    }
};

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

std::vector<ChannelStream::Item> ChannelStream::feed(const QByteArray &ansiBytes)
{
    m_loggedThisRead = false;
    QByteArray bytes = m_partialChar + ansiBytes;
    const qsizetype whole = Ansi::completePrefix(bytes);
    m_partialChar = bytes.sliced(whole);
    bytes.truncate(whole);
    const std::string fresh = Ansi::decode(bytes).toStdString();
    // A value still being received can only end with a closing bracket;
    // without one it is not parsed again, so a slow drip stays cheap.
    const bool pending = !m_text.empty() && !m_skipToMessage;
    m_text += fresh;
    if (pending && fresh.find_first_of("}]") == std::string::npos)
        return overflowCheck();

    std::vector<Item> items;
    std::size_t offset = 0;
    if (m_skipToMessage) {
        // The rest of a value dropped for its size: wait for a new message.
        offset = nextMessageStart(0);
        m_skipToMessage = offset == m_text.size();
    }
    while (true) {
        while (offset < m_text.size() && isJsonSpace(m_text[offset]))
            ++offset;
        if (offset == m_text.size())
            break;

        const char *begin = m_text.data() + offset;
        const char *end = m_text.data() + m_text.size();
        const char *furthest = begin;
        FirstValue sax;
        Json::sax_parse(TrackedChar{begin, &furthest}, TrackedChar{end, &furthest}, &sax,
                        Json::input_format_t::json, false);
        if (sax.complete) {
            std::size_t length = std::size_t(furthest - begin);
            // A number ends where the parser's look-ahead character begins.
            if (sax.number && length > 0 && !std::isdigit(static_cast<unsigned char>(begin[length - 1])))
                --length;
            takeValue(Json::parse(begin, begin + length), items);
            offset += length;
        } else if (sax.failed && sax.errorPosition <= std::size_t(end - begin)) {
            noteGarbage(QString::fromStdString(sax.error), items);
            offset = nextMessageStart(offset + 1);
        } else {
            break; // a value still being received
        }
    }
    m_text.erase(0, offset);
    std::vector<Item> dropped = overflowCheck();
    std::move(dropped.begin(), dropped.end(), std::back_inserter(items));
    return items;
}

std::vector<ChannelStream::Item> ChannelStream::overflowCheck()
{
    std::vector<Item> items;
    if (qsizetype(m_text.size()) > kMaxBuffered) {
        noteGarbage(QStringLiteral("未完成的消息超过%1字节，已丢弃").arg(kMaxBuffered), items);
        m_text.clear();
        m_skipToMessage = true;
    }
    return items;
}

// The next place where a server message may begin: a "{" that is followed
// by a key, a "}" or nothing yet. The size of the text if there is none.
std::size_t ChannelStream::nextMessageStart(std::size_t from) const
{
    for (std::size_t at = m_text.find('{', from); at != std::string::npos; at = m_text.find('{', at + 1)) {
        std::size_t next = at + 1;
        while (next < m_text.size() && isJsonSpace(m_text[next]))
            ++next;
        if (next == m_text.size() || m_text[next] == '"' || m_text[next] == '}')
            return at;
    }
    return m_text.size();
}

void ChannelStream::takeValue(Json value, std::vector<Item> &items)
{
    const auto shown = [&value] {
        constexpr int kShown = 200;
        return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace)).left(kShown);
    };
    // A value that is no message is a message of its own that went wrong:
    // it is not part of an earlier run, so a read holding one always logs.
    const auto wrong = [&](const QString &description) {
        if (!m_loggedThisRead)
            items.emplace_back(Error{description});
        m_loggedThisRead = true;
        m_inGarbage = false;
    };
    if (!value.is_object()) {
        wrong(QStringLiteral("消息不是JSON对象：") + shown());
    } else if (!value.contains("action")) {
        wrong(QStringLiteral("消息中没有action：") + shown());
    } else {
        items.emplace_back(std::move(value));
        m_inGarbage = false;
    }
}

void ChannelStream::noteGarbage(const QString &description, std::vector<Item> &items)
{
    if (!m_inGarbage && !m_loggedThisRead)
        items.emplace_back(Error{description});
    m_inGarbage = true;
    m_loggedThisRead = true;
}
