#include "DialogFrame.h"

#include "WindowPlacement.h"

#include <QDialog>
#include <QEvent>
#include <QFont>
#include <QTimer>

namespace {

constexpr Qt::WindowStates kNotOurs = Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen;

// Type, flags and a fixed size tell every window manager that a dialog
// frame neither minimises, maximises nor resizes; openbox offers minimise
// all the same (it takes it only from menus and toolbars, and of the Motif
// hint heeds only resize and move), and full screen too, where the dialog
// loses its title bar in a corner of the screen. Minimised from there (or
// by a taskbar), the dialog comes straight back, and openbox brings back
// the main window it minimised along with it: a modal dialog out of sight
// would leave its main window dead. Put in full screen, it gets its frame
// back.
class KeepsItsFrame : public QObject {
public:
    explicit KeepsItsFrame(QDialog &dialog) : QObject(&dialog), m_dialog(dialog) { dialog.installEventFilter(this); }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &m_dialog && event->type() == QEvent::WindowStateChange && (m_dialog.windowState() & kNotOurs))
            QTimer::singleShot(0, this, [this] {
                m_dialog.setWindowState(m_dialog.windowState() & ~kNotOurs);
                m_dialog.show();
                m_dialog.raise();
                m_dialog.activateWindow();
            });
        return false;
    }

private:
    QDialog &m_dialog;
};

} // namespace

void setupDialogFrame(QDialog &dialog, const QSize &clientSize)
{
    dialog.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                          | Qt::WindowCloseButtonHint);
    dialog.setFixedSize(clientSize);
    QFont font;
    // SimSun where it is installed, else the Song face of the CJK fonts.
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("宋体"),
                      QStringLiteral("Noto Serif CJK SC")});
    font.setPixelSize(12);
    dialog.setFont(font);
    WindowPlacement::centreOverParent(dialog);
    new KeepsItsFrame(dialog);
}
