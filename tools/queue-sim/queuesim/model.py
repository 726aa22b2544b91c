"""The queue server's state: counters, users, customers, tokens, pollers and
captures, with the run-time settings.

One lock guards all of it and nobody else takes it: callers get copies, never
the live records, so a JSON answer built later cannot see a half-made change.
Pollers wait on the version, which every queue change raises.
"""

import threading
import time


class QueueModel:
    def __init__(self, counters, users, first_connected=False, poll_hold=20.0):
        self._lock = threading.RLock()
        self._changed = threading.Condition(self._lock)
        self._counters = [{"code": c, "name": n} for c, n in counters]
        self._users = {u: {"password": p, "staffId": s} for u, p, s in users}
        self._customers = []
        self._next_ticket = 1
        self._version = 0
        self._tokens = {}
        self._poll_seen = {}
        self._captures = {}
        self._capture_history = []
        self._last_bridge_login = None
        self._first_connected = first_connected
        self._poll_hold = poll_hold

    # ----- counters and settings -------------------------------------------

    def counter(self, code):
        with self._lock:
            found = next((c for c in self._counters if c["code"] == code), None)
            return dict(found) if found else None

    def counters(self):
        with self._lock:
            return [dict(c) for c in self._counters]

    @property
    def first_connected(self):
        with self._lock:
            return self._first_connected

    @property
    def poll_hold(self):
        with self._lock:
            return self._poll_hold

    def _settings(self):
        return {"firstConnected": self._first_connected, "pollHold": self._poll_hold}

    def update_settings(self, first_connected=None, poll_hold=None, counters=None):
        """Changes what is given; answers the settings and counters now in effect."""
        with self._lock:
            if first_connected is not None:
                self._first_connected = first_connected
            if poll_hold is not None:
                self._poll_hold = poll_hold
            if counters is not None:
                self._counters = [{"code": c["code"], "name": c.get("name", "")} for c in counters]
            return self._settings(), self.counters()

    # ----- the queue --------------------------------------------------------

    def _waiting(self):
        return [c for c in self._customers if c["state"] == "waiting"]

    def _bump(self):
        self._version += 1
        self._changed.notify_all()

    def _first_waiting(self, number):
        return next((c for c in self._waiting() if number is None or c["number"] == number), None)

    def add_customer(self, number=None, name=""):
        """A new waiting customer -> (customer, number of customers now waiting)."""
        with self._lock:
            cust = {"id": len(self._customers) + 1, "number": number or "A%03d" % self._next_ticket,
                    "name": name, "state": "waiting", "windowCode": None, "createdAt": time.time()}
            self._next_ticket += 1
            self._customers.append(cust)
            self._bump()
            return dict(cust), len(self._waiting())

    def call(self, window_code, number=None):
        """The first waiting customer (or that number) to the counter -> (customer, counter name);
        (None, None) when nobody matches. The counter's previous customer is done."""
        with self._lock:
            cust = self._first_waiting(number)
            if cust is None:
                return None, None
            for c in self._customers:
                if c["state"] == "called" and c["windowCode"] == window_code:
                    c["state"] = "done"
            cust.update(state="called", windowCode=window_code, calledAt=time.time())
            self._bump()
            counter = self.counter(window_code) or {}
            return dict(cust), counter.get("name", "")

    def cancel(self, number=None):
        """Cancels the first waiting customer (or that number) -> the customer, or None."""
        with self._lock:
            cust = self._first_waiting(number)
            if cust is None:
                return None
            cust["state"] = "cancelled"
            self._bump()
            return dict(cust)

    def queue_view(self, window_code):
        with self._lock:
            current = next((c for c in self._customers
                            if c["state"] == "called" and c["windowCode"] == window_code), None)
            return {"window": self.counter(window_code) or {"code": window_code, "name": ""},
                    "current": dict(current) if current else None,
                    "waiting": [dict(c) for c in self._waiting()], "version": self._version}

    # ----- cloud logins and polling ------------------------------------------

    def login(self, user, password):
        """A new token for a known user -> (token, staffId), or None."""
        with self._lock:
            known = self._users.get(user)
            if not known or known["password"] != password:
                return None
            token = "simtoken%04d" % (len(self._tokens) + 1)
            self._tokens[token] = {"user": user, "staffId": known["staffId"], "version": self._version}
            return token, known["staffId"]

    def token_info(self, token):
        with self._lock:
            info = self._tokens.get(token)
            return dict(info) if info else None

    def wait_change(self, key, token, hold, stopping):
        """Waits up to hold seconds for a queue change that poller key has not been told of
        (since its token's login the first time) -> the waiting numbers, or None."""
        deadline = time.monotonic() + hold
        with self._changed:
            if key not in self._poll_seen:
                self._poll_seen[key] = self._tokens.get(token, {}).get("version", self._version)
            while (self._version == self._poll_seen[key] and not stopping.is_set()
                   and time.monotonic() < deadline):
                self._changed.wait(min(0.5, max(0.0, deadline - time.monotonic())))
            if self._version != self._poll_seen[key]:
                self._poll_seen[key] = self._version
                return [c["number"] for c in self._waiting()]
        return None

    def wake(self):
        """Lets every waiting poller look again (at stopping, say)."""
        with self._changed:
            self._changed.notify_all()

    def set_bridge_login(self, values):
        with self._lock:
            self._last_bridge_login = values

    # ----- captures ------------------------------------------------------------

    def add_capture(self, entry):
        """Records an announced picture; it is the counter's current one."""
        with self._lock:
            self._captures[entry["windowCode"]] = entry
            self._capture_history.append(entry)

    def capture_fetched(self, entry, **fields):
        """The display's fetch of entry ended -> what to record of it."""
        with self._lock:
            entry.update(fields)
            entry["fetchedAt"] = time.time()
            return {k: v for k, v in entry.items() if k != "bytes"}

    def withdraw_capture(self, window_code):
        with self._lock:
            if window_code in self._captures:
                self._captures[window_code]["shown"] = False

    def current_capture(self, window_code):
        """The counter's current picture as (bytes, content type), or None before a fetch has one."""
        with self._lock:
            e = self._captures.get(window_code)
            if not e or "bytes" not in e:
                return None
            return e["bytes"], e.get("contentType")

    def capture_history(self):
        """Every announced picture, oldest first, bytes included."""
        with self._lock:
            return [dict(e) for e in self._capture_history]

    # ----- everything at once -------------------------------------------------

    def state(self):
        with self._lock:
            return {
                "counters": self.counters(),
                "customers": [dict(c) for c in self._customers],
                "waiting": [c["number"] for c in self._waiting()],
                "version": self._version,
                "tokens": {t: dict(i) for t, i in self._tokens.items()},
                "lastBridgeLogin": self._last_bridge_login,
                "captures": [{k: v for k, v in e.items() if k != "bytes"} for e in self._captures.values()],
                "settings": self._settings(),
            }
