#include "TForm_config.h"

#include "AutoRun.h"
#include "Config.h"
#include "DialogFrame.h"
#include "Style.h"
#include "Session.h"

#include <QCheckBox>
#include <QPushButton>
#include <QShowEvent>

TForm_config::TForm_config(const Session &session, QWidget *parent) : QDialog(parent), m_session(session)
{
    setWindowTitle(tr("参数设置"));
    setupDialogFrame(*this, QSize(366, 216));

    CheckBox1 = new QCheckBox(tr("开机启动"), this);
    CheckBox1->setGeometry(40, 72, 97, 17);
    CheckBox2 = new QCheckBox(tr("自动登录"), this);
    CheckBox2->setGeometry(223, 72, 97, 17);
    BitBtn1 = new QPushButton(tr("确定"), this);
    BitBtn1->setGeometry(143, 150, 73, 24);
    CheckBox1->setAccessibleDescription(tr("登录桌面时自动启动本程序"));
    CheckBox2->setAccessibleDescription(tr("启动时以上次的登录信息自动登录"));
    BitBtn1->setAccessibleDescription(tr("保存设置并关闭"));
    for (QWidget *control : {static_cast<QWidget *>(CheckBox1), static_cast<QWidget *>(CheckBox2),
                             static_cast<QWidget *>(BitBtn1)})
        widenToText(control);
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
    CheckBox2->setChecked(Config::autoLogin());
}

void TForm_config::BitBtn1Click()
{
    // A refused start-at-logon change stops here: the error report shows it,
    // the login setting stays unwritten and the dialog stays open.
    SetAutoRun(CheckBox1->isChecked() ? kAutoRunEnable : kAutoRunDisable, kAutoRunValueName,
               m_session.productName());
    Config::setAutoLogin(CheckBox2->isChecked());
    accept();
}
