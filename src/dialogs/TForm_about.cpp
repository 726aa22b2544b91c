#include "TForm_about.h"

#include "AppPaths.h"
#include "Config.h"
#include "DialogFrame.h"
#include "Files.h"
#include "Ini.h"
#include "Session.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include <algorithm>

TForm_about::TForm_about(QWidget *parent) : QDialog(parent)
{
    setWindowTitle(tr("关于我们"));
    setupDialogFrame(*this, QSize(394, 221));

    imgCompanyLogo = new QLabel(this);
    imgCompanyLogo->setGeometry(8, 8, 265, 81);
    imgCompanyLogo->setScaledContents(true);

    lblAbountUs = new QLabel(tr("我们所做的每一分努力，都是源于对互联网事业的热爱；"
                                "我们的每一份坚持，都是为了作品价值得到最大的体现。"),
                             this);
    lblAbountUs->setGeometry(8, 119, 348, 24);
    lblAbountUs->setTextFormat(Qt::PlainText); // the configured text is shown as written
    lblAbountUs->setWordWrap(true);
    lblAbountUs->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    version = new QLabel(tr("版本：{version}"), this);
    version->move(8, 178);

    BitBtn1 = new QPushButton(tr("确定"), this);
    BitBtn1->setGeometry(283, 189, 73, 24);
    connect(BitBtn1, &QPushButton::clicked, this, &TForm_about::BitBtn1Click);

    FormCreate();
}

void TForm_about::FormCreate()
{
    // Without a readable logo the picture stays empty; the texts still follow.
    QPixmap logo;
    const auto bytes = Files::readInputFile(AppPaths::besideExe(QStringLiteral("company-logo.png")));
    if (bytes && logo.loadFromData(*bytes))
        imgCompanyLogo->setPixmap(logo);

    QString caption = version->text();
    const QString placeholder = QStringLiteral("{version}");
    if (const qsizetype at = caption.indexOf(placeholder); at >= 0)
        caption.replace(at, placeholder.size(), Session::sysVersion());
    version->setText(caption);
    version->adjustSize();

    const QString about = Config::aboutUs();
    if (!about.isEmpty())
        lblAbountUs->setText(about);
    fitAboutText();
}

// The text's two lines of 宋体 fit its 24 px; the CJK faces standing in for it
// on Linux set lines wider apart, so the label grows down towards the version.
void TForm_about::fitAboutText()
{
    const int room = version->y() - lblAbountUs->y();
    lblAbountUs->resize(lblAbountUs->width(),
                        std::clamp(lblAbountUs->heightForWidth(lblAbountUs->width()), 24, room));
}

void TForm_about::BitBtn1Click()
{
    accept();
}
