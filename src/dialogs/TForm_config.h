#pragma once

#include <QDialog>

class QCheckBox;
class QPushButton;
class Session;

// "参数设置": start at logon and automatic login. A fresh dialog for each
// opening; only "确定" stores, the close box leaves everything as it was.
class TForm_config : public QDialog {
    Q_OBJECT
public:
    // Start at logon is listed under the session's product name.
    explicit TForm_config(const Session &session, QWidget *parent = nullptr);

    QCheckBox *CheckBox1 = nullptr; // "开机启动"
    QCheckBox *CheckBox2 = nullptr; // "自动登录"
    QPushButton *BitBtn1 = nullptr; // "确定"

public slots:
    void FormShow();
    void BitBtn1Click();

protected:
    void showEvent(QShowEvent *event) override;

private:
    const Session &m_session;
};
