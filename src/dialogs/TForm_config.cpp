#include "TForm_config.h"

#include "AutoRun.h"
#include "DialogFrame.h"
#include "Ini.h"

#include <QCheckBox>
#include <QPushButton>
#include <QShowEvent>

namespace {

const QString kLoginSection = QStringLiteral("登陆信息");
const QString kAutoLoginKey = QStringLiteral("自动模式");

} // namespace

TForm_config::TForm_config(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("参数设置"));
    setupDialogFrame(*this, QSize(366, 216));

    CheckBox1 = new QCheckBox(QStringLiteral("开机启动"), this);
    CheckBox1->setGeometry(40, 72, 97, 17);
    CheckBox2 = new QCheckBox(QStringLiteral("自动登录"), this);
    CheckBox2->setGeometry(223, 72, 97, 17);
    BitBtn1 = new QPushButton(QStringLiteral("确定"), this);
    BitBtn1->setGeometry(143, 150, 73, 24);
    connect(BitBtn1, &QPushButton::clicked, this, &TForm_config::BitBtn1Click);
}

void TForm_config::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (event->spontaneous())
        return; // the window manager restoring the window is no new opening
    FormShow();
}

void TForm_config::FormShow()
{
    CheckBox1->setChecked(SetAutoRun(kAutoRunQuery, kAutoRunValueName));
    CheckBox2->setChecked(readini(kLoginSection, kAutoLoginKey) == QLatin1String("1"));
}

void TForm_config::BitBtn1Click()
{
    // A refused start-at-logon change stops here: the error report shows it,
    // the login setting stays unwritten and the dialog stays open.
    SetAutoRun(CheckBox1->isChecked() ? kAutoRunEnable : kAutoRunDisable, kAutoRunValueName);
    writeini(kLoginSection, kAutoLoginKey, CheckBox2->isChecked() ? QStringLiteral("1")
                                                                  : QStringLiteral("0"));
    accept();
}
