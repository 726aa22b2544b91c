"""Encodings, request targets and queries, and the answers HTTP routes give."""

import base64
import json
from urllib.parse import unquote_plus

CHANNEL_ENCODING = "gbk"   # the client's legacy code page
JSON_TYPE = "application/json; charset=utf-8"


def b64(data):
    return base64.b64encode(data).decode("ascii")


def jdump(obj):
    return json.dumps(obj, ensure_ascii=False, separators=(",", ":"))


def as_bool(value, default=False):
    if value is None:
        return default
    if isinstance(value, str):
        return value.strip().lower() in ("1", "true", "yes", "on")
    return bool(value)


def split_target(target):
    """Request target (origin or absolute form) -> (path, raw query, absolute?)."""
    absolute = False
    rest = target
    scheme_end = rest.find("://")
    if scheme_end > 0 and rest[:scheme_end].isalpha():
        absolute = True
        slash = rest.find("/", scheme_end + 3)
        rest = rest[slash:] if slash >= 0 else "/"
    path, _, query = rest.partition("?")
    return path, query, absolute


def parse_query(query):
    """Raw query -> (dict of raw values, dict of decoded values); first key wins."""
    raw, decoded = {}, {}
    for part in query.split("&"):
        if not part:
            continue
        key, _, value = part.partition("=")
        if key not in raw:
            raw[key] = value
            decoded[unquote_plus(key)] = unquote_plus(value)
    return raw, decoded


class Response:
    def __init__(self, status=200, body=b"", ctype=JSON_TYPE, headers=None, truncate=0):
        self.status, self.body, self.ctype = status, body, ctype
        self.headers = headers or {}
        self.truncate = truncate   # announce this many bytes more than sent, then close


def json_response(obj, status=200):
    return Response(status, jdump(obj).encode("utf-8"))
