#include "ChannelStream.h"

#include "Ansi.h"
#include "Json.h"

#include <algorithm>
#include <optional>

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

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The next place where a server message may begin: a "{" that is followed
// by a key, a "}" or nothing yet. The size of the text if there is none.
std::size_t nextMessageStart(std::string_view text, std::size_t from)
{
    for (std::size_t at = text.find('{', from); at != std::string_view::npos; at = text.find('{', at + 1)) {
        std::size_t next = at + 1;
        while (next < text.size() && isJsonSpace(text[next]))
            ++next;
        if (next == text.size() || text[next] == '"' || text[next] == '}')
            return at;
    }
    return text.size();
}

// A value being read: the part that came in earlier reads (`earlier`), then
// the read's text from `start` on. Offsets count from the value's first byte.
struct ValueText {
    std::string_view earlier;
    std::string_view text;
    std::size_t start = 0;

    std::size_t local(std::size_t offset) const
    {
        return offset < earlier.size() ? start : start + (offset - earlier.size());
    }
    std::string slice(std::size_t from, std::size_t to) const
    {
        std::string out;
        if (from < earlier.size())
            out.append(earlier.substr(from, std::min(to, earlier.size()) - from));
        if (to > earlier.size()) {
            const std::size_t a = local(std::max(from, earlier.size()));
            out.append(text.substr(a, local(to) - a));
        }
        return out;
    }
};

// Enough of a value to describe it.
constexpr std::size_t kDescribedBytes = std::size_t(Json::kExcerptChars) * 4;

} // namespace

struct ChannelStream::Outcome {
    enum class Keep { Nothing, Extend, Start };

    std::vector<Item> items;
    int messages = 0;
    bool joined = false; // the unfinished value came to an end as a message
    bool skipping = false; // still passing over the rest of a dropped value
    Keep keep = Keep::Nothing;
    std::size_t keepFrom = 0; // Start: where the unfinished value begins
    Json::Scanner scanner;
};

// What one read's text gives; `continuing`: its first bytes go on with the
// unfinished value. Changes nothing: feed() decides which outcome stands.
ChannelStream::Outcome ChannelStream::process(std::string_view text, bool continuing) const
{
    Outcome out;
    out.skipping = m_skipToMessage;
    // A read without "}" could not be handled as a message, so it is no error either.
    const bool mayComplain = text.find('}') != std::string_view::npos;
    bool judged = false; // the read's first value or text has been looked at
    // `describe` gives the error's text; only the first one of a read is made.
    const auto wrong = [&](const auto &describe) {
        if (!judged && mayComplain)
            out.items.emplace_back(Error{describe()});
        judged = true;
    };
    const auto take = [&](const std::string &value) {
        std::optional<nlohmann::json> parsed = Json::parseScanned(value);
        if (parsed && parsed->is_object() && parsed->contains("action")) {
            out.items.emplace_back(std::move(*parsed));
            ++out.messages;
            judged = true;
        } else if (parsed && parsed->is_object()) {
            wrong([&] { return QStringLiteral("消息中没有action：") + Json::excerpt(value); });
        } else {
            wrong([&] { return QStringLiteral("消息不是JSON对象：") + Json::excerpt(value); });
        }
    };

    std::size_t pos = 0;
    if (out.skipping) {
        pos = nextMessageStart(text, 0);
        if (pos == text.size())
            return out;
        out.skipping = false;
    }
    ValueText value{continuing ? std::string_view(m_pending) : std::string_view(), text, 0};
    Json::Scanner scanner;
    if (continuing)
        scanner = m_scanner;
    bool inValue = continuing;
    while (true) {
        if (!inValue) {
            while (pos < text.size() && isJsonSpace(text[pos]))
                ++pos;
            if (pos == text.size())
                break;
            // Only an object or an array can be, or hide, a message.
            const std::size_t next = std::min(text.find_first_of("{[", pos), text.size());
            if (next > pos)
                wrong([&] { return QStringLiteral("不是JSON消息：") + Json::excerpt(text.substr(pos, next - pos)); });
            if (next == text.size())
                break;
            value = ValueText{{}, text, next};
            scanner.reset();
        }
        inValue = false;
        const std::size_t stop = scanner.scan(text, value.start);
        if (scanner.state() == Json::Scanner::State::Complete) {
            const int before = out.messages;
            take(value.slice(0, scanner.consumed()));
            out.joined = out.joined || (!value.earlier.empty() && out.messages > before);
            pos = stop;
            continue;
        }
        if (const auto nested = scanner.nestedMessage()) {
            // A broken value that holds a whole message gives that message.
            take(value.slice(nested->begin, nested->end));
            pos = value.local(nested->end);
            continue;
        }
        if (scanner.state() == Json::Scanner::State::Scanning) {
            out.keep = value.earlier.empty() ? Outcome::Keep::Start : Outcome::Keep::Extend;
            out.keepFrom = value.start;
            out.scanner = std::move(scanner);
            break;
        }
        // A fragment from earlier reads that breaks off goes without a word,
        // as if dropped then; what breaks it is looked at on its own.
        if (value.earlier.empty())
            wrong([&] {
                return QStringLiteral("无法解析的数据：")
                    + Json::excerpt(value.slice(0, std::min(scanner.failedAt() + 1, kDescribedBytes)));
            });
        pos = stop; // the byte that broke the value may begin the next one
    }
    return out;
}

std::vector<ChannelStream::Item> ChannelStream::feed(const QByteArray &ansiBytes)
{
    const auto decode = [](QByteArray bytes, QByteArray &partial) {
        const qsizetype whole = Ansi::completePrefix(bytes);
        partial = bytes.sliced(whole);
        bytes.truncate(whole);
        if (Ansi::isAscii(bytes)) // already UTF-8
            return bytes.toStdString();
        return Ansi::decode(bytes).toStdString();
    };
    const bool carried = !m_pending.empty() || !m_partialChar.isEmpty();
    QByteArray partial;
    const std::string joined = decode(m_partialChar + ansiBytes, partial);
    Outcome outcome = process(joined, !m_pending.empty());
    const std::string *text = &joined;

    std::string own;
    // Without "{" or "[" the read on its own begins no value (a GBK trail
    // byte may look like one: that only costs the look).
    const bool mayBegin = ansiBytes.contains('{') || ansiBytes.contains('[');
    if (carried && !outcome.joined && mayBegin) {
        // What came before may be a fragment that never ends: it must not
        // hide what this read holds on its own.
        QByteArray ownPartial;
        own = decode(ansiBytes, ownPartial);
        Outcome alone = process(own, false);
        const bool holdsMore = alone.messages > outcome.messages
            || (alone.messages == 0 && outcome.messages == 0 && alone.keep != Outcome::Keep::Nothing
                && outcome.keep == Outcome::Keep::Nothing);
        if (holdsMore) {
            outcome = std::move(alone);
            text = &own;
            partial = ownPartial;
        }
    }

    m_partialChar = partial;
    m_skipToMessage = outcome.skipping;
    switch (outcome.keep) {
    case Outcome::Keep::Nothing:
        m_pending.clear();
        m_scanner.reset();
        break;
    case Outcome::Keep::Extend:
        m_pending += *text;
        m_scanner = std::move(outcome.scanner);
        break;
    case Outcome::Keep::Start:
        m_pending.assign(*text, outcome.keepFrom);
        m_scanner = std::move(outcome.scanner);
        break;
    }
    if (qsizetype(m_pending.size()) > kMaxBuffered) {
        outcome.items.emplace_back(Error{QStringLiteral("未完成的消息超过%1字节，已丢弃").arg(kMaxBuffered)});
        m_pending.clear();
        m_scanner.reset();
        m_skipToMessage = true;
    }
    return std::move(outcome.items);
}
