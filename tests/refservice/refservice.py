#!/usr/bin/env python3
"""Reference service for the online parts: a small HTTP/1.1 server on loopback.

It answers every request the program sends with sample data from data/,
records each request (method, path, query, headers, body, multipart parts) and
can be told to fail, delay or hang any path. Control endpoints (not recorded):

  GET  /__requests  -> JSON array of recorded requests, in arrival order
  POST /__reset     -> forget the recorded requests and every rule
  POST /__control   <- JSON {"path": "/soft/uboot/v1/systemlist/",
                             "mode": "normal" | "fail" | "drop" | "hang" | "endless",
                             "status": 500, "delay_ms": 0, "count": 0, "after": 0,
                             "body": <JSON value or text>, "content_type": "..."}
     "fail" answers with "status"; "drop" closes the connection unanswered;
     "hang" answers never (until the service stops); "endless" answers 200
     with "body"/"body_b64" (if any) followed by filler bytes that never end,
     until the client hangs up; "delay_ms" waits first;
     "body" replaces the reply body ("body_b64": raw bytes, base64, not
     edited); "count" > 0 lets the rule expire after that many requests;
     "after" > 0 serves that many requests normally before the rule applies.

Every reply closes its connection. Requests are listed in the order their
first bytes reached the service (the kernel's receive timestamps), which is
the order the client sent them even across parallel connections.

Usage: refservice.py [--port N] [--host 127.0.0.1] [--data DIR] [--log FILE]
                     [--watch-stdin]
Prints "PORT <n>" on its first line once it listens (port 0 picks a free one).
"""
import argparse
import base64
import ipaddress
import itertools
import json
import mimetypes
import os
import socket
import struct
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, unquote, urlsplit

HERE = os.path.dirname(os.path.abspath(__file__))
BASE_PLACEHOLDER = "{{BASE}}"
SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)


# ---------------------------------------------------------------- handlers
# Each handler takes (service, request) and returns (status, content_type, body).

def json_file(name):
    def handler(service, req):
        return 200, "application/json; charset=utf-8", service.read_data(name)
    return handler


def statistics(service, req):
    return 200, "application/json; charset=utf-8", b'{"code":0}'


def feedback(service, req):
    return 200, "application/json; charset=utf-8", b'{"code":0,"msg":"ok"}'


def upload(service, req):
    if dict(parse_qsl(req["query"])).get("action") != "uploadimage":
        return 404, "text/plain", b"unknown action"
    files = [p for p in req["parts"] if p.get("name") == "upfile"]
    if not files:
        return 200, "application/json; charset=utf-8", json.dumps({"state": "NO FILE"}).encode()
    part = files[0]
    suffix = os.path.splitext(part.get("filename") or "")[1].lower() or ".bin"
    name = service.store_upload(base64.b64decode(part["body_b64"]), suffix)
    reply = {"state": "SUCCESS", "url": service.base + "/uploads/" + name,
             "title": name, "original": part.get("filename", "")}
    return 200, "application/json; charset=utf-8", json.dumps(reply).encode()


def static_dir(folder):
    def handler(service, req):
        rel = unquote(req["path"]).split("/", 2)[2]
        root = os.path.realpath(os.path.join(service.data, folder))
        full = os.path.realpath(os.path.join(root, rel))
        if not full.startswith(root + os.sep) or not os.path.isfile(full):
            return 404, "text/plain", b"not found"
        ctype = mimetypes.guess_type(full)[0] or "application/octet-stream"
        with open(full, "rb") as f:
            body = f.read()
        if ctype.startswith("text/"):
            body = body.replace(BASE_PLACEHOLDER.encode(), service.base.encode())
            ctype += "; charset=utf-8"
        return 200, ctype, body
    return handler


def uploaded(service, req):
    body = service.uploads.get(req["path"].rsplit("/", 1)[1])
    if body is None:
        return 404, "text/plain", b"not found"
    return 200, "application/octet-stream", body


def download_page(service, req):
    entry = req["path"].rsplit("/", 1)[1]
    html = ("<html><head><meta charset='utf-8'><title>下载</title></head><body>"
            "<h1>镜像下载</h1><p>条目 %s 的下载页（参考服务）。</p></body></html>" % entry)
    return 200, "text/html; charset=utf-8", html.encode()


def site_home(service, req):
    return static_dir("site")(service, dict(req, path="/site/index.html"))


# The service's endpoints: exact paths first, then prefixes. Later features add
# rows here.
ENDPOINTS = {
    ("GET", "/soft/uboot/v1/systemlist/"): json_file("systemlist.json"),
    ("GET", "/soft/uboot/v1/jclist/"): json_file("jclist.json"),
    ("GET", "/soft/uboot/v1/index/"): json_file("index.json"),
    ("GET", "/soft/uboot/v1/update/"): json_file("update.json"),
    ("POST", "/soft/uboot/v1/feedback/"): feedback,
    ("POST", "/api/softclient/v1/index.php"): upload,
    ("GET", "/api/soft/uboot/v1/userinfo/"): statistics,
    ("GET", "/api/soft/uboot/v1/umake/"): statistics,
    ("GET", "/api/soft/uboot/v1/sysdown/"): statistics,
    ("GET", "/api/soft/uboot/v1/install/"): statistics,
    ("GET", "/api/soft/uboot/v1/uninstall/"): statistics,
    ("GET", "/"): site_home,
}
PREFIXES = [
    ("GET", "/icons/", static_dir("icons")),
    ("GET", "/pages/", static_dir("pages")),
    ("GET", "/download/", download_page),
    ("GET", "/uploads/", uploaded),
]


def route(method, path):
    handler = ENDPOINTS.get((method, path))
    if handler:
        return handler
    for m, prefix, h in PREFIXES:
        if m == method and path.startswith(prefix) and len(path) > len(prefix):
            return h
    return None


# ---------------------------------------------------------------- multipart

def parse_multipart(body, content_type):
    """Splits a multipart body into parts, keeping header order and bytes."""
    boundary = None
    for item in content_type.split(";")[1:]:
        key, _, value = item.strip().partition("=")
        if key.lower() == "boundary":
            boundary = value.strip().strip('"')
    if not boundary:
        return []
    delimiter = b"--" + boundary.encode("latin-1")
    parts = []
    for segment in body.split(delimiter)[1:]:
        if segment.startswith(b"--"):
            break
        if segment.startswith(b"\r\n"):
            segment = segment[2:]
        head, _, data = segment.partition(b"\r\n\r\n")
        if data.endswith(b"\r\n"):
            data = data[:-2]
        headers = []
        for line in head.split(b"\r\n"):
            if b":" in line:
                k, v = line.split(b":", 1)
                headers.append([k.decode("latin-1"), v.strip().decode("utf-8", "replace")])
        part = {"headers": headers, "body_b64": base64.b64encode(data).decode()}
        try:
            part["text"] = data.decode("utf-8")
        except UnicodeDecodeError:
            pass
        for k, v in headers:
            if k.lower() == "content-disposition":
                for item in v.split(";")[1:]:
                    key, _, value = item.strip().partition("=")
                    if key in ("name", "filename"):
                        part[key] = value.strip('"')
        parts.append(part)
    return parts


# ---------------------------------------------------------------- service

class Service:
    def __init__(self, data, log_path):
        self.data = data
        self.log_path = log_path
        self.lock = threading.Lock()
        self.records = []
        self.rules = {}
        self.uploads = {}
        self.stopping = threading.Event()
        self.base = ""

    def read_data(self, name):
        with open(os.path.join(self.data, name), "rb") as f:
            return f.read().replace(BASE_PLACEHOLDER.encode(), self.base.encode())

    def store_upload(self, body, suffix):
        with self.lock:
            name = "%d%s" % (len(self.uploads) + 1, suffix)
            self.uploads[name] = body
        return name

    def record(self, entry):
        with self.lock:
            self.records.append(entry)
            if self.log_path:
                with open(self.log_path, "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def take_rule(self, path):
        with self.lock:
            rule = self.rules.get(path)
            if rule and rule.get("after", 0) > 0:
                rule["after"] -= 1
                return None
            if rule and rule.get("count", 0) > 0:
                rule["count"] -= 1
                if rule["count"] == 0:
                    del self.rules[path]
            return dict(rule) if rule else None


def kernel_arrival_ns(sock):
    """When the first byte of the next request reached this socket, by the
    kernel's receive timestamp. Requests on different connections are ordered
    by it: a client writes them one after another, while the threads that
    serve them may wake in any order."""
    try:
        data, ancillary, _, _ = sock.recvmsg(1, 256, socket.MSG_PEEK)
    except OSError:
        return 0
    for level, kind, value in ancillary:
        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(value) >= 16:
            sec, nsec = struct.unpack("qq", value[:16])
            return sec * 1_000_000_000 + nsec
    return 0


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, service):
        self.service = service
        self.accepted = itertools.count(1)
        self.arrivals = {}
        self.arrivals_lock = threading.Lock()
        super().__init__(address, Handler)
        # Accepted connections inherit the receive timestamps.
        self.socket.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)

    def arrival_of(self, request):
        with self.arrivals_lock:
            return self.arrivals.get(request, 0)

    def shutdown_request(self, request):
        with self.arrivals_lock:
            self.arrivals.pop(request, None)
        super().shutdown_request(request)

    def process_request(self, request, client_address):
        # Runs on the accepting thread: the number gives the arrival order.
        with self.arrivals_lock:
            self.arrivals[request] = next(self.accepted)
        super().process_request(request, client_address)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "refservice/1"

    def log_message(self, fmt, *args):
        pass

    def handle_one_request(self):
        self.arrival_ns = kernel_arrival_ns(self.connection)
        super().handle_one_request()

    def do_GET(self):
        self.handle_any("GET")

    def do_POST(self):
        self.handle_any("POST")

    def do_PUT(self):
        self.handle_any("PUT")

    def do_DELETE(self):
        self.handle_any("DELETE")

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().strip().split(b";")[0], 16)
                if size == 0:
                    self.rfile.readline()
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length else b""

    def reply(self, status, ctype, body):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True

    def reply_endless(self, service, rule):
        """A body without a length that never ends: a prefix, then filler."""
        self.send_response(int(rule.get("status", 200)))
        self.send_header("Content-Type", rule.get("content_type", "application/octet-stream"))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        prefix = base64.b64decode(rule["body_b64"]) if "body_b64" in rule else str(rule.get("body", "")).encode()
        filler = b"x" * 65536
        try:
            self.wfile.write(prefix)
            while not service.stopping.is_set():
                self.wfile.write(filler)
        except OSError:
            pass

    def handle_any(self, method):
        service = self.server.service
        arrival = getattr(self, "arrival_ns", 0) or time.time_ns()
        split = urlsplit(self.path)
        path, query = split.path, split.query
        body = self.read_body()
        if path.startswith("/__"):
            return self.control(method, path, body)
        req = {
            "seq": self.server.arrival_of(self.request),
            "arrival_ns": arrival,
            "time": time.time(),
            "method": method,
            "path": path,
            "query": query,
            "params": parse_qsl(query, keep_blank_values=True),
            "headers": [[k, v] for k, v in self.headers.items()],
            "body_b64": base64.b64encode(body).decode(),
            "parts": [],
        }
        ctype = self.headers.get("Content-Type", "")
        if ctype.lower().startswith("multipart/"):
            req["parts"] = parse_multipart(body, ctype)
        service.record(req)

        rule = service.take_rule(path) or {}
        if rule.get("delay_ms"):
            if service.stopping.wait(rule["delay_ms"] / 1000.0):
                return
        mode = rule.get("mode", "normal")
        if mode == "hang":
            service.stopping.wait()
            self.close_connection = True
            return
        if mode == "drop":
            self.close_connection = True
            return
        if mode == "endless":
            return self.reply_endless(service, rule)
        if mode == "fail":
            return self.reply(int(rule.get("status", 500)), "text/plain", b"failure requested")
        if "body" in rule or "body_b64" in rule:
            if "body_b64" in rule:
                data = base64.b64decode(rule["body_b64"])
            else:
                value = rule["body"]
                data = value.encode() if isinstance(value, str) else json.dumps(value, ensure_ascii=False).encode()
                data = data.replace(BASE_PLACEHOLDER.encode(), service.base.encode())
            return self.reply(int(rule.get("status", 200)),
                              rule.get("content_type", "application/json; charset=utf-8"), data)
        handler = route(method, path)
        if handler is None:
            return self.reply(404, "text/plain", b"not found")
        self.reply(*handler(service, req))

    def control(self, method, path, body):
        service = self.server.service
        if method == "GET" and path == "/__requests":
            with service.lock:
                records = sorted(service.records, key=lambda r: (r["arrival_ns"], r["seq"]))
            return self.reply(200, "application/json", json.dumps(records, ensure_ascii=False).encode())
        if method == "POST" and path == "/__reset":
            with service.lock:
                service.records.clear()
                service.rules.clear()
            return self.reply(200, "application/json", b"{}")
        if method == "POST" and path == "/__control":
            try:
                rule = json.loads(body.decode("utf-8"))
                target = rule.pop("path")
            except (ValueError, KeyError, UnicodeDecodeError):
                return self.reply(400, "text/plain", b"expected JSON with a path")
            with service.lock:
                if (rule.get("mode", "normal") == "normal" and "body" not in rule and "body_b64" not in rule
                        and not rule.get("delay_ms")):
                    service.rules.pop(target, None)
                else:
                    service.rules[target] = rule
            return self.reply(200, "application/json", b"{}")
        return self.reply(404, "text/plain", b"unknown control")


def main():
    parser = argparse.ArgumentParser(description="Reference service for the online parts.")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=18080)
    parser.add_argument("--data", default=os.path.join(HERE, "data"))
    parser.add_argument("--log", help="append every recorded request to this file as JSON lines")
    parser.add_argument("--watch-stdin", action="store_true",
                        help="stop when standard input closes (the starting process ended)")
    args = parser.parse_args()

    try:
        loopback = ipaddress.ip_address(args.host).is_loopback
    except ValueError:
        loopback = False
    if not loopback:
        sys.exit("refservice: only loopback addresses are served, not %r" % args.host)

    service = Service(os.path.abspath(args.data), args.log)
    server = Server((args.host, args.port), service)
    port = server.server_address[1]
    service.base = "http://%s:%d" % (args.host, port)
    print("PORT %d" % port, flush=True)

    if args.watch_stdin:
        def watch():
            while sys.stdin.buffer.read(4096):
                pass
            service.stopping.set()
            server.shutdown()
        threading.Thread(target=watch, daemon=True).start()

    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass
    finally:
        service.stopping.set()
        server.server_close()


if __name__ == "__main__":
    main()
