"""The simulator put together: the model, the recorder, the faults, the
channel and the listeners of the mode, and the dispatch of HTTP requests to
the faults first and then to the routes (every HTTP listener answers the
routes of both modes)."""

import itertools
import sys
import threading

from . import control, routes_cloud, routes_local
from .faults import PASS, Faults
from .model import QueueModel
from .pages import page, static_route
from .recorder import Recorder
from .transport_channel import Channel
from .transport_http import HttpEndpoint
from .transport_tcp import BindError, Listener
from .wire import Response, json_response

ROUTES = {**routes_local.ROUTES, **routes_cloud.ROUTES}
PORT_NAMES = ("http", "channel", "port80", "cloud", "control")


class Sim:
    def __init__(self, args):
        self.args = args
        self.rec = Recorder(args.record)
        self.stopping = threading.Event()
        self.model = QueueModel(args.counter, args.user, args.first_connected, args.poll_hold)
        self.faults = Faults(self.stopping)
        self.channel = Channel(self.rec, lambda: self.faults.is_silent("channel"),
                               lambda: self.model.first_connected)
        self.listeners = {}
        self._conn_ids = itertools.count(1)
        self._conn_lock = threading.Lock()
        for _ in range(args.customers):
            self.model.add_customer()

    def next_conn_id(self):
        with self._conn_lock:
            return next(self._conn_ids)

    # ----- start and stop -------------------------------------------------

    def start(self):
        a = self.args
        routes = HttpEndpoint(self.serve_http, self.rec, self.stopping, a.verbose)
        plan = []   # (name, host, port, handler, required, off-message)
        if a.mode == "local":
            plan.append(("http", a.bind, a.http_port, routes, True, None))
            plan.append(("channel", a.bind, a.channel_port, self.channel, True, None))
            if a.port80 is not None:
                plan.append(("port80", a.bind, a.port80, routes, False,
                             "showCapture.do/closeCapture.do (port 80 features) are OFF"))
        else:
            plan.append(("cloud", a.bind, a.cloud_port, routes, True, None))
            if a.port80 is not None and a.port80 != a.cloud_port:
                plan.append(("port80", a.bind, a.port80, routes, False,
                             "the cloud routes on port 80 (the client's polling) are OFF"))
        plan.append(("control", a.control_bind, a.control_port,
                     HttpEndpoint(lambda req, handler: control.handle(self, req), self.rec, self.stopping,
                                  a.verbose, control=True), True, None))
        for name, host, port, handler, required, off in plan:
            listener = Listener(name, host, port, handler, self.next_conn_id)
            try:
                listener.open()
            except BindError as exc:
                if required:
                    self.stop()
                    raise
                sys.stderr.write(f"queue-sim: warning: {exc}; {off}; carrying on\n")
                continue
            self.listeners[name] = listener

    def stop(self):
        self.stopping.set()
        self.model.wake()
        for listener in self.listeners.values():
            listener.refuse()
            listener.drop()

    def ports(self):
        ports = {n: (self.listeners[n].port if n in self.listeners else None) for n in PORT_NAMES}
        if self.args.mode == "cloud" and self.args.port80 == self.args.cloud_port:
            ports["port80"] = ports["cloud"]   # one listener serves both
        return ports

    def refusing(self):
        return sorted(n for n, l in self.listeners.items() if not l.listening)

    # ----- queue changes, pushed to the channel's clients -----------------

    def add_customer(self, number=None, name="", push=True):
        cust, waiting = self.model.add_customer(number, name)
        pushed = self.channel.push_event({"action": "addQueue", "queueId": cust["id"], "number": cust["number"],
                                          "waitCount": waiting}) if push else []
        return cust, pushed

    def call(self, window_code, number=None):
        cust, counter_name = self.model.call(window_code, number)
        if not cust:
            return None, []
        pushed = self.channel.push_event({"action": "call", "windowCode": window_code, "windowName": counter_name,
                                          "queueId": cust["id"], "number": cust["number"]})
        return cust, pushed

    def cancel(self, number=None):
        cust = self.model.cancel(number)
        if not cust:
            return None, []
        pushed = self.channel.push_event({"action": "cancelQueue", "queueId": cust["id"], "number": cust["number"]})
        return cust, pushed

    # ----- HTTP: faults, then routes --------------------------------------

    def serve_http(self, req, handler):
        fault = self.faults.intercept(req, handler)
        if fault is not PASS:
            return fault
        route = ROUTES.get(req.path)
        if route:
            return route(self, req)
        static = static_route(req.path)
        if static:
            return static
        if req.path == "/":
            return page("index.html")
        if req.path == "/favicon.ico":
            return Response(204, b"", None)
        return json_response({"status": False, "message": "没有这个接口：" + req.path}, 404)
