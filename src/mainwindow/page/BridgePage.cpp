#include "BridgePage.h"

#include "PageBridge.h"

BridgePage::BridgePage(const QString &token, QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent), m_token(token)
{
}

QWebEnginePage *BridgePage::createWindow(WebWindowType)
{
    return nullptr;
}

void BridgePage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
                                          int lineNumber, const QString &sourceID)
{
    if (const auto call = PageBridge::nativeCallOf(m_token, message))
        emit nativeCalled(call->name, call->origin);
    else
        QWebEnginePage::javaScriptConsoleMessage(level, message, lineNumber, sourceID);
}
