#include "ConnectionIndicator.h"

#include "TDM.h"

#include <QDateTime>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

namespace {

constexpr int kDot = 8;
constexpr int kGap = 5;
constexpr int kPadding = 4;

QColor colourOf(LinkState::Kind kind)
{
    switch (kind) {
    case LinkState::Kind::Connected: return QColor(0x4c, 0xaf, 0x50);
    case LinkState::Kind::Connecting: return QColor(0xd8, 0xa3, 0x2c);
    case LinkState::Kind::Lost: return QColor(0xe0, 0x52, 0x52);
    case LinkState::Kind::None: break;
    }
    return {};
}

QString fullTime(qint64 msecs)
{
    return QDateTime::fromMSecsSinceEpoch(msecs).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

} // namespace

ConnectionIndicator::ConnectionIndicator(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    hide();
}

void ConnectionIndicator::watch(const TDM *dm)
{
    m_dm = dm;
    connect(dm, &TDM::connectionStateChanged, this, &ConnectionIndicator::stateChanged);
    stateChanged();
}

void ConnectionIndicator::stateChanged()
{
    const LinkState &state = m_dm->connectionState();
    m_kind = state.kind;
    m_text = textFor(state, QDateTime::currentMSecsSinceEpoch());
    setAccessibleName(m_text);
    setVisible(m_kind != LinkState::Kind::None);
    updateGeometry();
    update();
}

QString ConnectionIndicator::textFor(const LinkState &state, qint64 now)
{
    switch (state.kind) {
    case LinkState::Kind::None: return {};
    case LinkState::Kind::Connecting: return tr("正在连接");
    case LinkState::Kind::Connected: return tr("已连接");
    case LinkState::Kind::Lost: break;
    }
    const QDateTime since = QDateTime::fromMSecsSinceEpoch(state.since);
    const bool today = since.date() == QDateTime::fromMSecsSinceEpoch(now).date();
    return tr("连接中断 ") + since.toString(today ? QStringLiteral("hh:mm:ss") : QStringLiteral("MM-dd hh:mm"));
}

QString ConnectionIndicator::toolTipFor(const LinkState &state)
{
    if (state.kind == LinkState::Kind::None)
        return {};
    QString status;
    switch (state.kind) {
    case LinkState::Kind::Connecting: status = tr("正在连接"); break;
    case LinkState::Kind::Connected: status = tr("已连接"); break;
    default: status = tr("连接中断，正在重连"); break;
    }
    return tr("服务器：%1\n状态：%2（自 %3）\n最后联系：%4")
        .arg(state.server, status, fullTime(state.since),
             state.lastContact > 0 ? fullTime(state.lastContact) : tr("尚无"));
}

QString ConnectionIndicator::toolTipText() const
{
    return m_dm ? toolTipFor(m_dm->connectionState()) : QString();
}

QSize ConnectionIndicator::sizeHint() const
{
    return {kPadding + kDot + kGap + fontMetrics().horizontalAdvance(m_text) + kPadding, 23};
}

QSize ConnectionIndicator::minimumSizeHint() const
{
    return {kPadding + kDot + kPadding, 23};
}

bool ConnectionIndicator::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), toolTipText(), this);
        return true;
    }
    return QWidget::event(event);
}

void ConnectionIndicator::paintEvent(QPaintEvent *)
{
    if (m_kind == LinkState::Kind::None)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colourOf(m_kind));
    painter.drawEllipse(QRectF(kPadding, (height() - kDot) / 2.0, kDot, kDot));
    const QRect textArea = rect().adjusted(kPadding + kDot + kGap, 0, -kPadding, 0);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(textArea, Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(m_text, Qt::ElideRight, textArea.width()));
}
