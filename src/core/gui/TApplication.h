#pragma once

#include <QApplication>
#include <exception>
#include <functional>

// The application object. Exceptions never cross Qt's event loop: notify()
// catches them at the handler boundary and shows the general error report.
class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// Runs a handler and reports what it throws, as notify() does. For code that
// runs outside an event delivery (queued lambdas, timers via std::function).
void runGuarded(const std::function<void()> &handler) noexcept;
void reportException(std::exception_ptr error) noexcept;
