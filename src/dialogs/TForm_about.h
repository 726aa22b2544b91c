#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

// "关于我们": company logo, about text and client version. A fresh box for
// each opening; it returns nothing to its opener.
class TForm_about : public QDialog {
    Q_OBJECT
public:
    explicit TForm_about(QWidget *parent = nullptr);

    QLabel *imgCompanyLogo = nullptr;
    QLabel *lblAbountUs = nullptr;
    QLabel *version = nullptr;
    QPushButton *BitBtn1 = nullptr; // "确定"

public slots:
    void FormCreate();
    void BitBtn1Click();

private:
    void fitAboutText();
};
