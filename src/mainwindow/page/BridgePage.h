#pragma once

#include <QWebEnginePage>

// The calling page: opens no other window, and turns the bridge's console
// messages into native calls.
class BridgePage : public QWebEnginePage {
    Q_OBJECT
public:
    BridgePage(const QString &token, QWebEngineProfile *profile, QObject *parent = nullptr);

signals:
    // `origin`: of the calling document.
    void nativeCalled(const QString &name, const QString &origin);

protected:
    // Every new tab, background tab, window or dialog is refused: nothing
    // opens and the page itself does not navigate.
    QWebEnginePage *createWindow(WebWindowType type) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
                                  int lineNumber, const QString &sourceID) override;

private:
    QString m_token;
};
