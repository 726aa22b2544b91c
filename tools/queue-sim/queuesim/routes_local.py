"""The queue server's routes (local mode): counter list, login, the calling and
staff-login pages with their lists, and on port 80 the capture announcements,
whose pictures are fetched as the counter's display would.

Each route is route(sim, req) -> Response; sim is the server (server.Sim).
"""

import http.client
import threading
import time
from urllib.parse import unquote

from .pages import page
from .wire import json_response


def fetch_all_window(sim, req):
    return json_response({"status": True, "message": "",
                          "data": [{"name": c["name"], "code": c["code"]} for c in sim.model.counters()]})


def login_by_window(sim, req):
    code = unquote(req.raw.get("windowCode", ""))
    if not code:
        return json_response({"status": False, "message": "窗口编号不能为空！"})
    if not sim.model.counter(code):
        return json_response({"status": False, "message": "窗口不存在：" + code})
    return json_response({"status": True, "message": "登录成功"})


def staff_login(sim, req):     # the staff-login page's own form (simulator only)
    if not req.q.get("staffNo"):
        return json_response({"status": False, "message": "请输入工号"})
    return json_response({"status": True, "message": "登录成功"})


def queue_do(sim, req):        # the calling page's list (simulator only)
    return json_response({"status": True, "data": sim.model.queue_view(req.q.get("windowCode", ""))})


def call_next_answer(cust):
    if not cust:
        return json_response({"status": False, "message": "没有等待的客户"})
    return json_response({"status": True, "message": "请 %s 号" % cust["number"], "data": cust})


def call_next_do(sim, req):    # the calling page's "call next" (simulator only)
    cust, _ = sim.call(req.q.get("windowCode", ""))
    return call_next_answer(cust)


def show_capture(sim, req):
    code, url = req.raw.get("windowCode", ""), req.raw.get("imgUrl", "")
    if url.lower().startswith("http%3a"):
        url = unquote(url)
    if not code:
        return json_response({"status": False, "message": "窗口编号不能为空"})
    if not url:
        return json_response({"status": False, "message": "图片地址不能为空"})
    entry = {"windowCode": code, "imgUrl": url, "shown": True, "state": "fetching",
             "requestedAt": time.time(), "req": req.seq}
    sim.model.add_capture(entry)
    threading.Thread(target=fetch_capture, args=(sim, entry), daemon=True).start()
    return json_response({"status": True, "message": "投屏成功"})


def fetch_capture(sim, entry):
    url = entry["imgUrl"]
    try:
        if not url.startswith("http://"):
            raise ValueError("only http:// picture addresses are fetched")
        hostport, slash, rest = url[len("http://"):].partition("/")
        host, _, port = hostport.partition(":")
        conn = http.client.HTTPConnection(host, int(port or 80), timeout=5)
        try:
            conn.request("GET", slash + rest)
            resp = conn.getresponse()
            data = resp.read()
        finally:
            conn.close()
        result = dict(state="ok", httpStatus=resp.status, contentType=resp.getheader("Content-Type"),
                      length=len(data), bytes=data)
    except Exception as exc:
        result = dict(state="error", error=f"{type(exc).__name__}: {exc}")
    sim.rec.add("capture_fetch", **sim.model.capture_fetched(entry, **result))


def close_capture(sim, req):
    code = req.raw.get("windowCode", "")
    if not code:
        return json_response({"status": False, "message": "窗口编号不能为空"})
    sim.model.withdraw_capture(code)
    return json_response({"status": True, "message": "关闭成功"})


ROUTES = {
    "/login/fetchAllWindow.do": fetch_all_window,
    "/login/loginByWindow.do": login_by_window,
    "/login/staffLoginWindow.do": lambda sim, req: page("staff-login.html"),
    "/login/staffLogin.do": staff_login,
    "/callManager/index.do": lambda sim, req: page("calling.html"),
    "/callManager/queue.do": queue_do,
    "/callManager/callNext.do": call_next_do,
    "/callManager/showCapture.do": show_capture,
    "/callManager/closeCapture.do": close_capture,
}
