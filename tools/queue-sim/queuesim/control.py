"""The control endpoints: /control/<name>, JSON in and out, and the dashboard.

Each operation is op(sim, body) -> a dict to answer with "ok": true, or a
Response of its own; sim is the server (server.Sim).
"""

import base64
import json
import threading
import time

from .pages import page, static_route
from .wire import CHANNEL_ENCODING, Response, as_bool, b64, jdump, json_response


def handle(sim, req):
    if req.path in ("/", "/control", "/control/"):
        return page("dashboard.html")
    static = static_route(req.path)
    if static:
        return static
    name = req.path[len("/control/"):] if req.path.startswith("/control/") else None
    op = CONTROL.get(name)
    if not op:
        return json_response({"ok": False, "error": "unknown control endpoint", "endpoints": sorted(CONTROL)}, 404)
    body = req.json_body()
    for k, v in req.q.items():
        body.setdefault(k, v)
    result = op(sim, body)
    if isinstance(result, Response):
        return result
    out = {"ok": True}
    out.update(result or {})
    return json_response(out)


def state(sim, b):
    m = sim.model.state()
    faults, silent = sim.faults.view()
    return {
        "mode": sim.args.mode, "bind": sim.args.bind, "ports": sim.ports(), "counters": m["counters"],
        "customers": m["customers"], "waiting": m["waiting"], "version": m["version"],
        "channelClients": sim.channel.clients(),
        "tokens": m["tokens"], "lastBridgeLogin": m["lastBridgeLogin"], "captures": m["captures"],
        "faults": faults, "silent": silent, "refusing": sim.refusing(), "settings": m["settings"],
    }


def add_customer(sim, b):
    cust, pushed = sim.add_customer(b.get("number"), b.get("name", ""), as_bool(b.get("push"), True))
    return {"customer": cust, "pushedTo": pushed}


def call(sim, b):
    counters = sim.model.counters()
    code = b.get("windowCode") or (counters[0]["code"] if counters else "")
    cust, pushed = sim.call(code, b.get("number"))
    return {"customer": cust, "pushedTo": pushed}


def cancel(sim, b):
    cust, pushed = sim.cancel(b.get("number"))
    return {"customer": cust, "pushedTo": pushed}


def push(sim, b):
    enc = b.get("encoding", CHANNEL_ENCODING)
    if "b64" in b:
        data = base64.b64decode(b["b64"])
    elif "text" in b:
        data = b["text"].encode(enc)
    elif "json" in b:
        objs = b["json"] if isinstance(b["json"], list) else [b["json"]]
        data = b"".join(jdump(o).encode(enc) for o in objs)
    else:
        raise ValueError("give one of json, text, b64")
    data += b.get("terminator", "").encode(enc)
    to = b.get("to")
    if isinstance(to, str) and to.isdigit():
        to = int(to)
    split = b.get("split")
    if isinstance(split, str):
        split = int(split)
    sent = sim.channel.push_raw(data, to=to, split=split, delay=float(b.get("delay", 0.05 if split else 0)),
                                force=as_bool(b.get("force")))
    return {"sentTo": sent, "bytes": len(data)}


def targets(sim, b):
    """The listeners a body's target names ("all": all but control)."""
    listeners = sim.listeners
    target = b.get("target", "all")
    names = [n for n in listeners if n != "control"] if target == "all" else [target]
    for n in names:
        if n not in listeners or n == "control":
            raise ValueError(f"no listener {n!r}; have {sorted(listeners)}")
    return names


def drop(sim, b):
    return {"dropped": {n: sim.listeners[n].drop(as_bool(b.get("reset"))) for n in targets(sim, b)}}


def refuse(sim, b):
    on = as_bool(b.get("on"), True)
    for n in targets(sim, b):
        if on:
            sim.listeners[n].refuse()
        else:
            sim.listeners[n].resume()
    if on:
        time.sleep(0.3)   # the listening sockets are closed when this answer goes out
    return {"refusing": sim.refusing()}


def silent(sim, b):
    return {"silent": sim.faults.set_silent(targets(sim, b), as_bool(b.get("on"), True))}


def answer(sim, b):
    return {"rule": sim.faults.add_rule(b, 200, "")}


def error_status(sim, b):
    return {"rule": sim.faults.add_rule(b, 500, "simulated server error")}


def broken_body(sim, b):
    return {"rule": sim.faults.add_rule(b, 200, '{"status":tru')}


def reset(sim, b):
    sim.faults.clear()
    for listener in sim.listeners.values():
        listener.resume()
    return {}


def settings(sim, b):
    now, counters = sim.model.update_settings(
        first_connected=as_bool(b["firstConnected"]) if "firstConnected" in b else None,
        poll_hold=float(b["pollHold"]) if "pollHold" in b else None,
        counters=b["counters"] if "counters" in b else None)
    return {"settings": now, "counters": counters}


def records(sim, b):
    recs, last = sim.rec.query(int(b.get("since", 0)), b.get("kind"), b.get("listener"), b.get("path"),
                               float(b.get("wait", 0)))
    if b.get("format") == "jsonl":
        text = "".join(json.dumps(r, ensure_ascii=False) + "\n" for r in recs)
        return Response(200, text.encode("utf-8"), "application/x-ndjson; charset=utf-8")
    return {"records": recs, "last": last}


def clear_records(sim, b):
    sim.rec.clear()
    return {}


def capture_view(e, with_bytes):
    v = {k: val for k, val in e.items() if k != "bytes"}
    if with_bytes and "bytes" in e:
        v["b64"] = b64(e["bytes"])
    return v


def captures(sim, b):
    with_bytes = as_bool(b.get("b64"))
    return {"captures": [capture_view(e, with_bytes) for e in sim.model.capture_history()]}


def capture(sim, b):
    found = sim.model.current_capture(b.get("windowCode", ""))
    if not found:
        return json_response({"ok": False, "error": "no picture fetched for this windowCode"}, 404)
    data, ctype = found
    return Response(200, data, ctype or "application/octet-stream")


def shutdown(sim, b):
    threading.Timer(0.2, sim.stopping.set).start()
    return {}


CONTROL = {
    "state": state, "addCustomer": add_customer, "call": call, "cancel": cancel,
    "push": push, "dropConnections": drop, "refuse": refuse, "silent": silent,
    "answer": answer, "errorStatus": error_status, "brokenBody": broken_body,
    "reset": reset, "settings": settings, "records": records,
    "clearRecords": clear_records, "captures": captures, "capture": capture,
    "shutdown": shutdown,
}
