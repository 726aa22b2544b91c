#pragma once

#include <QDialog>
#include <QTimer>

class QPlainTextEdit;

// The log viewer: takes pending lines over every 2 s, stamps them with the
// take-over time, and keeps them for the rest of the run.
class TFormLog : public QDialog {
    Q_OBJECT
public:
    explicit TFormLog(QWidget *parent = nullptr);

    QPlainTextEdit *RichEdit1 = nullptr;
    QTimer *Timer1 = nullptr;

public slots:
    void Timer1Timer();
};
