#pragma once

#include <QtGlobal>
#include <deque>

// How many automatic reloads a dying page still gets: at most `reloads`
// within any `windowMs`. Times are milliseconds of a monotonic clock.
class ReloadBudget {
public:
    explicit ReloadBudget(int reloads = 3, qint64 windowMs = 60 * 1000)
        : m_reloads(reloads), m_windowMs(windowMs) {}

    // Takes one reload at `nowMs` if the budget allows it.
    bool take(qint64 nowMs)
    {
        while (!m_taken.empty() && nowMs - m_taken.front() >= m_windowMs)
            m_taken.pop_front();
        if (int(m_taken.size()) >= m_reloads)
            return false;
        m_taken.push_back(nowMs);
        return true;
    }

private:
    int m_reloads;
    qint64 m_windowMs;
    std::deque<qint64> m_taken;
};
