"""The simulator's own pages and their scripts and styles, from pages/ beside
the entry script."""

import os

from .wire import Response, json_response

PAGES_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "pages")
TYPES = {".html": "text/html; charset=utf-8", ".css": "text/css; charset=utf-8",
         ".js": "text/javascript; charset=utf-8"}
STATIC_PREFIX = "/sim/static/"


def static(name):
    path = os.path.join(PAGES_DIR, name)
    if "/" in name or "\\" in name or name.startswith(".") or not os.path.isfile(path):
        return json_response({"status": False, "message": "not found"}, 404)
    with open(path, "rb") as f:
        return Response(200, f.read(), TYPES.get(os.path.splitext(name)[1], "application/octet-stream"))


page = static


def static_route(path):
    """The answer for a /sim/static/ path, or None for any other path."""
    if path.startswith(STATIC_PREFIX):
        return static(path[len(STATIC_PREFIX):])
    return None
