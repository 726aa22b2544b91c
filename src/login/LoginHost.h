#pragma once

// What a successful login hands over to: the window that opens the page and
// starts the server connection (the main window).
class LoginHost {
public:
    virtual void loadWebAfterLogin() = 0;
    virtual void init() = 0;

protected:
    ~LoginHost() = default;
};
