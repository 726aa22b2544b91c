"""The cloud server's routes (cloud mode), all under /index.php?g=Alone&m=…&a=…:
login, the bridge and calling pages, and the notification polling.

Each route is route(sim, req) -> Response; sim is the server (server.Sim).
"""

from .pages import page
from .routes_local import call_next_answer
from .wire import json_response


def index_php(sim, req):
    q = req.q
    if q.get("g") != "Alone":
        return json_response({"status": False, "message": "未知分组"}, 404)
    handler = CLOUD_ROUTES.get((q.get("m"), q.get("a")))
    if not handler:
        return json_response({"status": False, "message": "未知接口"}, 404)
    return handler(sim, req)


def ajax_login(sim, req):
    found = sim.model.login(req.q.get("userName", ""), req.q.get("userPwd", ""))
    if not found:
        return json_response({"success": False, "message": "用户名或密码错误"})
    token, staff_id = found
    return json_response({"success": True, "message": "登录成功", "token": token, "staffId": staff_id})


def bridge_report(sim, req):   # the bridge page reports what bridgeLogin received
    sim.model.set_bridge_login(req.json_body())
    return json_response({"status": True})


def counter_of(sim, req):
    """The token's user stands for a counter of its own."""
    info = sim.model.token_info(req.q.get("token", ""))
    return "cloud-" + (info["user"] if info else "anonymous"), info


def cloud_queue(sim, req):
    code, info = counter_of(sim, req)
    view = sim.model.queue_view(code)
    view["tokenKnown"] = info is not None
    return json_response({"status": True, "data": view})


def cloud_call_next(sim, req):
    cust, _ = sim.call(counter_of(sim, req)[0])
    return call_next_answer(cust)


def fetch_queue_change(sim, req):
    """Status 2 with the waiting list after a change, else status 1 after --poll-hold seconds."""
    token = req.q.get("token", "")
    key = token or req.q.get("identity") or req.peer
    remain = sim.model.wait_change(key, token, sim.model.poll_hold, sim.stopping)
    if remain is not None:
        return json_response({"status": 2, "queueRemain": remain})
    return json_response({"status": 1})


CLOUD_ROUTES = {
    ("StaffLogin", "ajaxLogin"): ajax_login,
    ("StaffLogin", "bridge4app"): lambda sim, req: page("bridge.html"),
    ("StaffLogin", "bridgeReport4sim"): bridge_report,
    ("Queue", "staffIndex4app"): lambda sim, req: page("cloud-calling.html"),
    ("Queue", "queue4sim"): cloud_queue,
    ("Queue", "callNext4sim"): cloud_call_next,
    ("Notify", "fetchQueue4Change"): fetch_queue_change,
}

ROUTES = {"/index.php": index_php}
