"""Faults on the listeners: scripted HTTP answers (rules, first match in order)
and silence (HTTP requests held unanswered, no pushes on the channel).

Refusing and dropping connections are the listeners' own (transport_tcp).
"""

import base64
import threading
import time

from .wire import JSON_TYPE, Response, b64, jdump, as_bool

PASS = object()   # no fault applies: the routes answer


class Faults:
    def __init__(self, stopping):
        self._lock = threading.Lock()
        self._rules = []
        self._silent = set()
        self._stopping = stopping

    def add_rule(self, b, status, default_body):
        """A rule from a control body (path, listener, status, body/json/b64, contentType,
        count, delay, truncate, silent) -> the rule as kept."""
        if "b64" in b:
            body = base64.b64decode(b["b64"])
        elif "json" in b:
            body = jdump(b["json"]).encode("utf-8")
        else:
            body = b.get("body", default_body).encode("utf-8")
        rule = {"path": b.get("path", ""), "listener": b.get("listener", ""), "status": int(b.get("status", status)),
                "body_b64": b64(body), "contentType": b.get("contentType", JSON_TYPE),
                "count": int(b["count"]) if b.get("count") is not None else None,
                "delay": float(b.get("delay", 0)), "truncate": int(b.get("truncate", 0)),
                "silent": as_bool(b.get("silent"))}
        with self._lock:
            self._rules.append(rule)
        return rule

    def _match(self, req):
        with self._lock:
            for rule in self._rules:
                if rule.get("listener") and rule["listener"] != req.listener:
                    continue
                if rule.get("path") and rule["path"] not in req.target:
                    continue
                if rule.get("count") is not None:
                    if rule["count"] <= 0:
                        continue
                    rule["count"] -= 1
                    rule["used"] = rule.get("used", 0) + 1
                return dict(rule)
        return None

    def intercept(self, req, handler):
        """What a fault makes of req: a Response, None (no answer: the connection is
        abandoned), or PASS. Holds the request first while its listener is silent."""
        if self.is_silent(req.listener):
            if not handler.hold(lambda: self.is_silent(req.listener)):
                return None
        rule = self._match(req)
        if not rule:
            return PASS
        if rule.get("delay"):
            time.sleep(float(rule["delay"]))
        if rule.get("silent"):
            handler.hold(lambda: not self._stopping.is_set())
            return None
        return Response(int(rule.get("status", 200)), base64.b64decode(rule.get("body_b64", "")),
                        rule.get("contentType", JSON_TYPE), truncate=int(rule.get("truncate", 0)))

    def is_silent(self, listener):
        with self._lock:
            return listener in self._silent

    def set_silent(self, listeners, on):
        """-> every silent listener, sorted."""
        with self._lock:
            for n in listeners:
                (self._silent.add if on else self._silent.discard)(n)
            return sorted(self._silent)

    def clear(self):
        with self._lock:
            self._rules.clear()
            self._silent.clear()

    def view(self):
        with self._lock:
            return [dict(r) for r in self._rules], sorted(self._silent)
