#pragma once

#include "Session.h"
#include "TDM.h"
#include "TFormLog.h"
#include "TForm_Main.h"
#include "TForm_login.h"

// The program's objects of one run, made in this order and freed in the
// reverse one, so that each may use those made before it: the session's
// values, the data module DM, the main window Form_Main (the application's
// first window), the login window Form_login and the log viewer FormLog,
// both owned by the main window as its dialogs. Made once the application
// object exists; everything is hidden until show().
class Application {
public:
    explicit Application(const QString &productName);
    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;

    // Shows the main window from inside the event loop, so that a
    // cancelled login can end the loop.
    void show();

    Session &session() { return m_session; }
    TDM &DM() { return m_DM; }
    TForm_Main &Form_Main() { return m_Form_Main; }
    TForm_login &Form_login() { return m_Form_login; }
    TFormLog &FormLog() { return m_FormLog; }

private:
    Session m_session;
    TDM m_DM;
    TForm_Main m_Form_Main;
    TForm_login m_Form_login;
    TFormLog m_FormLog;
};
