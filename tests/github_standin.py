"""A local stand-in for the GitHub REST and GraphQL APIs (standard library only).

A threaded HTTP/1.1 server on 127.0.0.1 with keep-alive, run in a child
process: the module holds the interpreter lock for the whole of every call,
network waits included, so a server thread inside the test process could
never answer. Every request is recorded (method, path and query, headers in
the order sent, body), accepted TCP connections are counted, and answers are
canned per path: JSON bodies in the shapes of GitHub's documented answers,
`Link` headers, error statuses, bodies that are not JSON, redirects, gzip
bodies, dropped connections, paged lists, large streamed bodies and echoes
of the request. The test process talks to the child through a second server
of its own (control requests are neither recorded nor counted).

The pytest fixtures `github` and `github_other` start one stand-in each;
`github` also points CORVANE_GITHUB_API_URL at itself and clears the token
variables.
"""
import base64
import gzip
import http.server
import json
import os
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request
import zlib
from dataclasses import dataclass, field

import pytest


@dataclass
class Answer:
    status: int = 200
    body: object = None            # JSON value, or bytes/str sent as they are
    headers: list = field(default_factory=list)
    gzip: bool = False             # compress when the client accepts gzip
    drop: bool = False             # close the connection without answering
    stall: bool = False            # never answer (until the stand-in stops)

    def spec(self):
        d = {"status": self.status, "headers": self.headers, "gzip": self.gzip,
             "drop": self.drop, "stall": self.stall}
        if isinstance(self.body, (bytes, str)):
            raw = self.body.encode() if isinstance(self.body, str) else self.body
            d["raw"] = base64.b64encode(raw).decode()
        else:
            d["json"] = self.body
        return d


@dataclass
class Pages:
    """A list of `pages` pages of `per_page` items {"page": p, "i": i} (with
    "pad": `pad` bytes of "x" when `pad` is set), or of the given `items` cut
    into pages of `per_page`, linked as GitHub links them (next, last,
    first); pages in `fail` answer 500, pages in `stall` never answer.
    `link_base` replaces the stand-in's own URL in the links."""
    pages: int = None
    per_page: int = 2
    fail: tuple = ()
    link_base: str = None
    items: list = None
    stall: tuple = ()
    pad: int = 0

    def spec(self):
        pages = self.pages
        if pages is None:
            pages = max(1, -(-len(self.items) // self.per_page))
        return {"pages": pages, "per_page": self.per_page, "fail": list(self.fail),
                "link_base": self.link_base, "items": self.items, "stall": list(self.stall),
                "pad": self.pad}


@dataclass
class Big:
    """A JSON array of `size` bytes made in the child and streamed: ["xxx…",
    "xxx…", …]. `gzip` sends it compressed (the client sees `size` bytes only
    after decoding); `chunked` sends no Content-Length."""
    size: int
    gzip: bool = False
    chunked: bool = False

    def spec(self):
        return {"big": {"size": self.size, "gzip": self.gzip, "chunked": self.chunked}}


@dataclass
class Echo:
    """Answers every request with {"target": the path and query as sent}, so
    that a caller can tell its own answer from another's."""

    def spec(self):
        return {"echo": True}


@dataclass
class Request:
    method: str
    target: str                    # path and query as sent
    headers: list                  # (name, value) in order
    body: bytes

    @property
    def path(self):
        return urllib.parse.urlsplit(self.target).path

    @property
    def query(self):
        return urllib.parse.parse_qs(urllib.parse.urlsplit(self.target).query,
                                     keep_blank_values=True)

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    def header_names(self):
        return [k for k, _ in self.headers]

    def json(self):
        return json.loads(self.body)


# --- the child process ---------------------------------------------------

class _State:
    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []
        self.connections = 0
        self.delay = 0.0
        self.routes = {}
        self.url = None


def _link_header(base, page, last):
    parts = []
    if page < last:
        parts.append(f'<{base}?page={page + 1}>; rel="next"')
    parts.append(f'<{base}?page={last}>; rel="last"')
    if page > 1:
        parts.append(f'<{base}?page=1>; rel="first"')
    return ", ".join(parts)


def _answer_for(state, method, target):
    path = urllib.parse.urlsplit(target).path
    if method == "POST":
        spec = state.routes.get("POST " + path)
    else:
        spec = state.routes.get(target, state.routes.get(path))
    if spec is None:
        return 404, [], json.dumps({"message": "Not Found",
                                    "documentation_url": "https://docs.github.com/rest"}).encode(), False, False
    if "pages" in spec:
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(target).query)
        page = int(query.get("page", ["1"])[0])
        if page in spec["fail"]:
            return 500, [], b'{"message": "Server Error"}', False, False
        if page in spec.get("stall", ()):
            return None, [], b"", False, False
        per_page = spec["per_page"]
        if spec.get("items") is not None:
            items = spec["items"][(page - 1) * per_page:page * per_page]
        elif spec.get("pad"):
            items = [{"page": page, "i": i, "pad": "x" * spec["pad"]} for i in range(per_page)]
        else:
            items = [{"page": page, "i": i} for i in range(per_page)]
        base = (spec["link_base"] or state.url) + path
        last = spec["pages"]
        headers = [["Link", _link_header(base, page, last)]] if last > 1 else []
        return 200, headers, json.dumps(items).encode(), False, False
    if "big" in spec:
        return 200, [], spec["big"], False, False
    if spec.get("stall"):
        return None, [], b"", False, False
    if "echo" in spec:
        return 200, [], json.dumps({"target": target}).encode(), False, False
    return spec["status"], spec["headers"], spec["data"], spec["gzip"], spec["drop"]


def _big_chunks(size):
    """A JSON array of strings, `size` bytes in all, in pieces of 1 MiB."""
    item = b'"' + b"x" * 1021 + b'",'
    piece = item * 1024
    yield b"["
    left = size - 2
    while left > len(piece):
        yield piece
        left -= len(piece)
    yield b'"' + b"x" * max(left - 2, 0) + b'"'
    yield b"]"


def _big_gzip(size):
    """The gzip form of `_big_chunks(size)`, made once."""
    z = zlib.compressobj(9, zlib.DEFLATED, 31)
    return b"".join([z.compress(c) for c in _big_chunks(size)] + [z.flush()])


def _api_handler(state):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        timeout = 60

        def log_message(self, *args):
            pass

        def _serve(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            with state.lock:
                state.requests.append({"method": self.command, "target": self.path,
                                       "headers": list(self.headers.items()),
                                       "body": base64.b64encode(body).decode()})
                delay = state.delay
            status, headers, data, zipped, drop = _answer_for(state, self.command, self.path)
            if delay:
                time.sleep(delay)
            while status is None:  # a stalled answer: wait until the stand-in stops
                time.sleep(3600)
            if isinstance(data, dict):  # a Big answer, streamed
                self._send_big(data)
                return
            if drop:
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            self.send_response(status)
            for k, v in headers:
                self.send_header(k, v)
            if zipped and "gzip" in (self.headers.get("Accept-Encoding") or ""):
                data = gzip.compress(data)
                self.send_header("Content-Encoding", "gzip")
            if not any(k.lower() == "content-type" for k, _ in headers):
                self.send_header("Content-Type", "application/json; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            try:
                self.wfile.write(data)
            except OSError:  # the client stopped reading (a body past its limit)
                self.close_connection = True

        def _send_big(self, big):
            self.send_response(200)
            self.send_header("Content-Type", "application/json; charset=utf-8")
            if big["gzip"]:
                data = big.setdefault("zipped", _big_gzip(big["size"]))
                self.send_header("Content-Encoding", "gzip")
                self.send_header("Content-Length", str(len(data)))
                chunks = [data]
            elif big["chunked"]:
                self.send_header("Transfer-Encoding", "chunked")
                chunks = _big_chunks(big["size"])
            else:
                self.send_header("Content-Length", str(big["size"]))
                chunks = _big_chunks(big["size"])
            self.end_headers()
            try:
                for c in chunks:
                    if big["chunked"]:
                        self.wfile.write(b"%x\r\n" % len(c) + c + b"\r\n")
                    else:
                        self.wfile.write(c)
                if big["chunked"]:
                    self.wfile.write(b"0\r\n\r\n")
            except OSError:  # the client stopped reading
                self.close_connection = True

        do_GET = do_POST = do_PUT = do_DELETE = _serve

    return Handler


def _control_handler(state):
    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def _reply(self, value):
            data = json.dumps(value).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def do_GET(self):
            with state.lock:
                self._reply({"requests": state.requests, "connections": state.connections})

        def do_POST(self):
            msg = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
            with state.lock:
                if "route" in msg:
                    answer = msg["answer"]
                    if "big" in answer or "echo" in answer:
                        pass
                    elif "raw" in answer:  # bodies are encoded once, not per request
                        answer["data"] = base64.b64decode(answer["raw"])
                    elif "json" in answer:
                        answer["data"] = (b"" if answer["json"] is None
                                          else json.dumps(answer["json"]).encode())
                    state.routes[msg["route"]] = answer
                if "delay" in msg:
                    state.delay = msg["delay"]
                if msg.get("reset"):
                    state.requests.clear()
                    state.connections = 0
            self._reply({})

    return Handler


def _serve(tls_cert=None, tls_key=None):
    state = _State()
    tls = None
    if tls_cert:
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(tls_cert, tls_key)

    class ApiServer(http.server.ThreadingHTTPServer):
        daemon_threads = True
        block_on_close = False
        request_queue_size = 64

        def get_request(self):
            sock, addr = super().get_request()
            # Headers and body go out in separate writes; without this the
            # second waits for the client's delayed acknowledgement (40 ms).
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with state.lock:
                state.connections += 1
            if tls:
                sock = tls.wrap_socket(sock, server_side=True)
            return sock, addr

    class ControlServer(http.server.ThreadingHTTPServer):
        daemon_threads = True
        block_on_close = False

    api = ApiServer(("127.0.0.1", 0), _api_handler(state))
    control = ControlServer(("127.0.0.1", 0), _control_handler(state))
    state.url = f"{'https' if tls else 'http'}://127.0.0.1:{api.server_address[1]}"
    threading.Thread(target=control.serve_forever, daemon=True).start()
    print(json.dumps({"url": state.url, "control": control.server_address[1]}), flush=True)
    try:
        api.serve_forever()
    except KeyboardInterrupt:
        pass


# --- the test side -------------------------------------------------------

class StandIn:
    """One stand-in server in a child process. `on(target, answer)` cans an
    answer (an Answer, a Pages, a Big, an Echo, or a JSON value) for a path with or without
    its query (the full target wins) or for "POST /graphql"."""

    def __init__(self, tls_cert=None, tls_key=None):
        cmd = [sys.executable, os.path.abspath(__file__), "--serve"]
        if tls_cert:
            cmd += [tls_cert, tls_key]
        self.proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
        hello = json.loads(self.proc.stdout.readline())
        self.url = hello["url"]
        self._control = f"http://127.0.0.1:{hello['control']}"

    # Control requests never go through a proxy that a test sets in the
    # environment.
    _OPENER = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    def _post(self, msg):
        req = urllib.request.Request(self._control, data=json.dumps(msg).encode(), method="POST")
        with self._OPENER.open(req, timeout=10) as r:
            r.read()

    def _state(self):
        with self._OPENER.open(self._control, timeout=10) as r:
            return json.loads(r.read())

    def on(self, target, answer):
        if not isinstance(answer, (Answer, Pages, Big, Echo)):
            answer = Answer(body=answer)
        self._post({"route": target, "answer": answer.spec()})
        return self

    def graphql(self, answer, path="/graphql"):
        """Cans the answer of every GraphQL request: an Answer, or a `data`
        value (sent as {"data": ...})."""
        if not isinstance(answer, Answer):
            answer = Answer(body={"data": answer})
        return self.on("POST " + path, answer)

    def set_delay(self, seconds):
        self._post({"delay": seconds})

    def reset(self):
        self._post({"reset": True})

    @property
    def requests(self):
        return [Request(r["method"], r["target"], [tuple(h) for h in r["headers"]],
                        base64.b64decode(r["body"])) for r in self._state()["requests"]]

    @property
    def connections(self):
        return self._state()["connections"]

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


# --- answers in GitHub's shapes ------------------------------------------

def user(login):
    return {"login": login, "id": 1, "type": "User",
            "html_url": f"https://github.com/{login}"}


def issue(number, title="An issue", *, login="alice", labels=(), comments=0,
          created_at="2024-03-05T10:20:30Z", pr=False, state="open", **extra):
    item = {
        "url": f"https://api.github.com/repos/o/r/issues/{number}",
        "number": number, "title": title, "state": state,
        "user": user(login) if login is not None else None,
        "labels": [{"id": i, "name": n, "color": "ededed"} for i, n in enumerate(labels)],
        "comments": comments, "created_at": created_at, "updated_at": created_at,
        "body": "text",
    }
    if login is None:
        del item["user"]
    if pr:
        item["pull_request"] = {"url": f"https://api.github.com/repos/o/r/pulls/{number}"}
    item.update(extra)
    return item


def pull(number, title="A change", *, draft=False, head="feature", base="main", **kw):
    item = issue(number, title, **kw)
    item.update({"draft": draft, "head": {"ref": head, "sha": "abc"},
                 "base": {"ref": base, "sha": "def"}})
    return item


def discussion(number, title="A discussion", *, login="carol", category="Q&A",
               labels=(), comments=0, created_at="2024-04-01T08:00:00Z", closed=False,
               answered=False):
    return {
        "number": number, "title": title,
        "author": {"login": login} if login is not None else None,
        "createdAt": created_at, "closed": closed,
        "comments": {"totalCount": comments},
        "category": {"name": category} if category is not None else None,
        "labels": {"nodes": [{"name": n} for n in labels]},
        "answer": {"id": "DC_1"} if answered else None,
    }


def discussion_not_found(number):
    """GitHub's GraphQL answer for a Discussion number that does not exist."""
    return Answer(200, {"data": {"repository": {"discussion": None}}, "errors": [
        {"type": "NOT_FOUND", "path": ["repository", "discussion"],
         "locations": [{"line": 3, "column": 5}],
         "message": f"Could not resolve to a Discussion with the number of {number}."}]})


def discussions_list(nodes):
    return {"repository": {"discussions": {"nodes": nodes}}}


def discussion_search(nodes, count=None):
    return {"search": {"discussionCount": len(nodes) if count is None else count,
                       "nodes": nodes}}


def search_results(items, total=None):
    return {"total_count": len(items) if total is None else total,
            "incomplete_results": False, "items": items}


def comment(i, body=None, *, login="dave", created_at="2024-03-06T09:00:00Z"):
    """An issue comment as the comments endpoint answers it."""
    return {"id": 1000 + i, "node_id": f"IC_{i}",
            "html_url": f"https://github.com/o/r/issues/1#issuecomment-{1000 + i}",
            "user": user(login) if login is not None else None,
            "created_at": created_at, "updated_at": created_at,
            "author_association": "CONTRIBUTOR",
            "body": f"comment {i}" if body is None else body}


def cross_referenced(number, *, repo="o/r", title="Mentions it", pr=False, login="erin",
                     created_at="2024-03-07T00:00:00Z"):
    """A "cross-referenced" timeline event whose source is an issue or pull
    request of `repo`."""
    source = {"number": number, "title": title, "state": "open",
              "html_url": f"https://github.com/{repo}/{'pull' if pr else 'issues'}/{number}",
              "user": user("someone")}
    if pr:
        source["pull_request"] = {"url": f"https://api.github.com/repos/{repo}/pulls/{number}"}
    return {"event": "cross-referenced", "actor": user(login), "created_at": created_at,
            "updated_at": created_at, "source": {"type": "issue", "issue": source}}


def timeline_event(event, *, login="frank", created_at="2024-03-08T00:00:00Z", **extra):
    """Any other timeline event ("labeled", "referenced" with `commit_id`, ...)."""
    item = {"id": 1, "event": event, "actor": user(login), "created_at": created_at}
    item.update(extra)
    return item


def review(review_id, state="APPROVED", body="", *, login="grace",
           submitted_at="2024-03-09T00:00:00Z"):
    return {"id": review_id, "node_id": f"PRR_{review_id}", "user": user(login), "body": body,
            "state": state, "author_association": "MEMBER", "submitted_at": submitted_at,
            "commit_id": "0" * 40}


def review_comment(comment_id, body, *, review_id=None, reply_to=None, login="heidi",
                   path="src/a.c", line=10, created_at="2024-03-09T01:00:00Z"):
    item = {"id": comment_id, "pull_request_review_id": review_id, "user": user(login),
            "body": body, "path": path, "line": line, "original_line": line,
            "diff_hunk": "@@ -1,3 +1,4 @@\n a\n+b", "created_at": created_at,
            "author_association": "MEMBER", "commit_id": "0" * 40}
    if reply_to is not None:
        item["in_reply_to_id"] = reply_to
    return item


def changed_file(filename, patch, *, status="modified", additions=1, deletions=0):
    item = {"sha": "0" * 40, "filename": filename, "status": status, "additions": additions,
            "deletions": deletions, "changes": (additions or 0) + (deletions or 0)}
    if patch is not None:
        item["patch"] = patch
    return item


def self_signed_tls(directory):
    """Paths of a self-signed certificate for 127.0.0.1 and its key, made
    with the openssl command."""
    key, cert = os.path.join(directory, "key.pem"), os.path.join(directory, "cert.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                    "-out", cert, "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, capture_output=True)
    return cert, key


# --- fixtures ------------------------------------------------------------

@pytest.fixture
def github(monkeypatch):
    stand_in = StandIn()
    monkeypatch.setenv("CORVANE_GITHUB_API_URL", stand_in.url)
    monkeypatch.delenv("GITHUB_TOKEN", raising=False)
    monkeypatch.delenv("GH_TOKEN", raising=False)
    yield stand_in
    stand_in.close()


@pytest.fixture
def github_other():
    stand_in = StandIn()
    yield stand_in
    stand_in.close()


if __name__ == "__main__" and sys.argv[1:2] == ["--serve"]:
    _serve(*sys.argv[2:4])
