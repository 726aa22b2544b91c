#pragma once

#include <QtGlobal>

#include <array>
#include <optional>

// The page's refreshes, kind by kind: while the script of one kind is on
// its way to the page and not yet answered, further requests of that kind
// join it, and one more run follows its answer. A flood of pushes thus costs
// the page two runs of each kind; one push at a time gives exactly one run
// each. An answer that does not come within kAnswerWaitMs (the page
// navigated away, say) counts as given. Times are milliseconds of a
// monotonic clock; each script sent has a ticket, so that a late answer to
// an earlier one is told apart.
class RefreshMerge {
public:
    enum Kind { AddQueue, Call, Remain, kKinds };
    using Ticket = quint64;
    static constexpr qint64 kAnswerWaitMs = 5000;

    // A refresh of `kind` is wanted at `now`: a ticket when its script is to
    // go to the page now.
    std::optional<Ticket> want(Kind kind, qint64 now)
    {
        Slot &slot = m_slots[kind];
        if (slot.waiting && now - slot.sentAt < kAnswerWaitMs) {
            slot.again = true;
            return std::nullopt;
        }
        return send(slot, now);
    }

    // The page answered the script with `ticket`: a new ticket when a joined
    // request makes the script go again now.
    std::optional<Ticket> answered(Kind kind, Ticket ticket, qint64 now)
    {
        Slot &slot = m_slots[kind];
        if (!slot.waiting || slot.ticket != ticket)
            return std::nullopt;
        slot.waiting = false;
        if (!slot.again)
            return std::nullopt;
        return send(slot, now);
    }

    // An answer overdue at `now` counts as given.
    std::optional<Ticket> expire(Kind kind, qint64 now)
    {
        const Slot &slot = m_slots[kind];
        if (!slot.waiting || now - slot.sentAt < kAnswerWaitMs)
            return std::nullopt;
        return answered(kind, slot.ticket, now);
    }

    // When the earliest answer still waited for becomes overdue.
    std::optional<qint64> deadline() const
    {
        std::optional<qint64> earliest;
        for (const Slot &slot : m_slots)
            if (slot.waiting && (!earliest || slot.sentAt + kAnswerWaitMs < *earliest))
                earliest = slot.sentAt + kAnswerWaitMs;
        return earliest;
    }

    // A new page loads everything afresh: nothing waits any more, and
    // answers from the old one count for nothing.
    void reset()
    {
        for (Slot &slot : m_slots)
            slot.waiting = slot.again = false;
    }

private:
    struct Slot {
        bool waiting = false; // a script is out, its answer not yet back
        bool again = false;   // wanted once more meanwhile
        qint64 sentAt = 0;
        Ticket ticket = 0;
    };
    Ticket send(Slot &slot, qint64 now)
    {
        slot.waiting = true;
        slot.again = false;
        slot.sentAt = now;
        slot.ticket = ++m_lastTicket;
        return slot.ticket;
    }

    std::array<Slot, kKinds> m_slots{};
    Ticket m_lastTicket = 0;
};
