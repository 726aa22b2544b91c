#include "Tools.h"

#include "Http.h"

QStringList split(const QString &text, const QString &dec)
{
    QStringList items;
    QStringView rest(text);
    while (!dec.isEmpty()) {
        const qsizetype at = rest.indexOf(dec);
        if (at < 0)
            break;
        if (at > 0 || !items.isEmpty())
            items.append(rest.left(at).toString());
        rest = rest.sliced(at + dec.size());
    }
    if (!rest.isEmpty())
        items.append(rest.toString());
    return items;
}

QString substring(const QString &text, const QString &firstDec, const QString &secondDec)
{
    if (firstDec.isEmpty() || secondDec.isEmpty())
        return {};
    const qsizetype first = text.indexOf(firstDec);
    if (first < 0)
        return {};
    const QStringView rest = QStringView(text).sliced(first + firstDec.size());
    const qsizetype second = rest.indexOf(secondDec);
    if (second < 0)
        return {};
    return rest.left(second).toString();
}

bool IsValidIP(const QString &text)
{
    if (text.isEmpty())
        return false;
    int dots = 0;
    int group = 0;
    bool groupEmpty = true;
    for (const QChar c : text) {
        if (c == u'.') {
            if (groupEmpty && dots > 0)
                return false;
            groupEmpty = true;
            group = 0;
            ++dots;
        } else if (c >= u'0' && c <= u'9') {
            group = group * 10 + (c.unicode() - u'0');
            groupEmpty = false;
            if (group > 255)
                return false;
        } else {
            return false;
        }
    }
    return dots == 3;
}

QString getHttpContent(const QString &address)
{
    Http::Request request;
    request.url = address.toUtf8();
    const Http::Response response = Http::get(request);
    Http::ensureSuccess(response);
    return QString::fromUtf8(response.body);
}
