#pragma once

#include "LinkState.h"

#include <QWidget>

class TDM;

// The toolbar's right end: a coloured dot and a short text for the server
// connection (connected, connecting, lost since when), with the server and
// the last contact in its tooltip. Shows nothing while no connection was
// started. Gives up its text before it pushes the buttons: it never widens
// the window.
class ConnectionIndicator : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionIndicator(QWidget *parent = nullptr);

    // Follows `dm`'s connection state from now on.
    void watch(const TDM *dm);

    QString text() const { return m_text; }
    // Built when asked, so that the last contact is current.
    QString toolTipText() const;

    static QString textFor(const LinkState &state, qint64 now);
    static QString toolTipFor(const LinkState &state);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void stateChanged();

    const TDM *m_dm = nullptr;
    LinkState::Kind m_kind = LinkState::Kind::None;
    QString m_text;
};
