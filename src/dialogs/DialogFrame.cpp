#include "DialogFrame.h"

#include "WindowPlacement.h"

#include <QDialog>
#include <QFont>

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
}
