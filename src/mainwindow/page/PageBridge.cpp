#include "PageBridge.h"

#include <QLocale>
#include <nlohmann/json.hpp>

QString PageBridge::stringLiteral(const QString &text)
{
    // JSON with every non-ASCII character escaped is a JavaScript string
    // literal too, also for U+2028/U+2029, which plain JSON would leave raw.
    const nlohmann::json value = text.toStdString();
    return QString::fromStdString(value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
}

QString PageBridge::fetchConfigAnswer(const QString &clientIdentity)
{
    const nlohmann::json answer = {{"identity", clientIdentity.toStdString()}};
    return QString::fromStdString(answer.dump());
}

QString PageBridge::nativeFunctionsScript(const QString &token, const QString &fetchConfigAnswer)
{
    // console.debug is taken before any script of the page runs, so a page
    // that replaces the console does not cut the bridge.
    return QStringLiteral(R"((function () {
    'use strict';
    const post = console.debug.bind(console);
    const token = %1;
    const config = %2;
    const origin = location.origin;
    window.%3 = function () { post(token + '%3 ' + origin); };
    window.%4 = function () { return config; };
    window.%5 = function () { post(token + '%5 ' + origin); };
})();
)")
        .arg(stringLiteral(token), stringLiteral(fetchConfigAnswer), QLatin1String(kCall4login),
             QLatin1String(kFetchConfig), QLatin1String(kRequestNotifyNewWaitor));
}

std::optional<PageBridge::NativeCall> PageBridge::nativeCallOf(const QString &token, const QString &consoleMessage)
{
    if (!consoleMessage.startsWith(token))
        return std::nullopt;
    const QString call = consoleMessage.mid(token.size());
    const qsizetype space = call.indexOf(u' ');
    if (space < 0)
        return std::nullopt;
    NativeCall found{call.left(space), call.mid(space + 1)};
    if (found.name == QLatin1String(kCall4login) || found.name == QLatin1String(kRequestNotifyNewWaitor))
        return found;
    return std::nullopt;
}

QString PageBridge::bridgeLoginScript(const QString &user, const QString &password, const QString &target,
                                      const QString &pageOrigin)
{
    return QStringLiteral("if (location.origin === %1) bridgeLogin(%2,%3,%4)")
        .arg(stringLiteral(pageOrigin), stringLiteral(user), stringLiteral(password), stringLiteral(target));
}

PageBridge::Answer PageBridge::parseEvalJsAnswer(const QVariant &value)
{
    // A script that threw and one whose value is undefined or null both
    // arrive as an invalid value, without the exception's message.
    if (!value.isValid())
        return {false, {}};
    switch (value.typeId()) {
    case QMetaType::QString:
        return {true, value.toString()};
    case QMetaType::Bool:
        return {true, value.toBool() ? QStringLiteral("-1") : QStringLiteral("0")};
    case QMetaType::Int:
    case QMetaType::UInt:
        return {true, value.toString()};
    case QMetaType::Double: {
        QLocale locale = QLocale::system();
        locale.setNumberOptions(QLocale::OmitGroupSeparator);
        return {true, locale.toString(value.toDouble(), 'g', 15)};
    }
    default:
        return {false, QStringLiteral("Result data type need to be string, int, uint or double!")};
    }
}
