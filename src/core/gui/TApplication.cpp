/*
 * Turns exceptions thrown by event handlers and guarded callbacks into an error box: notify() and
 * runGuarded() catch them, and both pass them to reportException().
 */
#include "TApplication.h"

#include "AppError.h"
#include "MessageBoxes.h"

TApplication::TApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        reportException(std::current_exception());
        // The event counts as not handled, and the event loop carries on.
        return false;
    }
}

void reportException(std::exception_ptr error) noexcept
{
    try {
        try {
            // Rethrown to recover the type: a std::exception can be described, anything else gets
            // a fixed text.
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            MessageBoxes::error(describeException(e));
        } catch (...) {
            MessageBoxes::error(QCoreApplication::translate("TApplication", "程序遇到未知异常！"));
        }
    } catch (...) {
        // The report itself failed (no memory for the box); nothing more to do.
    }
}

void runGuarded(const std::function<void()> &handler) noexcept
{
    try {
        handler();
    } catch (...) {
        reportException(std::current_exception());
    }
}
