"""Everything the clients sent (and the simulator's answers), as JSON records."""

import json
import threading
import time


class Recorder:
    def __init__(self, path=None):
        self.records = []
        self.seq = 0
        self.cond = threading.Condition()
        self.file = open(path, "a", encoding="utf-8") if path else None

    def add(self, kind, **fields):
        with self.cond:
            self.seq += 1
            rec = {"seq": self.seq, "t": round(time.time(), 6), "kind": kind}
            rec.update(fields)
            self.records.append(rec)
            if self.file:
                self.file.write(json.dumps(rec, ensure_ascii=False) + "\n")
                self.file.flush()
            self.cond.notify_all()
            return rec

    def query(self, since=0, kind=None, listener=None, path=None, wait=0.0):
        def pick():
            out = []
            for r in self.records:
                if r["seq"] <= since:
                    continue
                if kind and r["kind"] not in kind.split(","):
                    continue
                if listener and r.get("listener") != listener:
                    continue
                if path and r.get("path") != path:
                    continue
                out.append(r)
            return out

        deadline = time.monotonic() + wait
        with self.cond:
            found = pick()
            while not found and time.monotonic() < deadline:
                self.cond.wait(deadline - time.monotonic())
                found = pick()
            return found, self.seq

    def clear(self):
        with self.cond:
            self.records = []
