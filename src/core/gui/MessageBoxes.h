#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>

// The message boxes the program shows, each over the window it belongs to
// (WindowPlacement). Tests install an observer: the box is then recorded and
// not shown, so nothing modal blocks a test.
namespace MessageBoxes {

struct Shown {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString detail;
};

// `detail`, when given, stands under the text, in full and without a click:
// why a request failed, for whoever sets the counter up.

// Information box with one OK button, titled "提示".
void info(const QString &text, const QString &detail = {});
// Plain box titled with the application title.
void plain(const QString &text, const QString &detail = {});
// Information box with an explicit title (start-up's "信息").
void information(const QString &title, const QString &text);
// The general error report: a box with the error's message.
void error(const QString &text, const QString &detail = {});

// The application title of plain boxes and error reports: the product
// name; "Orvane" while it is empty.
void setApplicationTitle(const QString &title);

using Observer = std::function<void(const Shown &)>;
// Pass nullptr to show real boxes again.
void setObserver(Observer observer);

} // namespace MessageBoxes
