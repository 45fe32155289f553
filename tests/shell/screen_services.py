"""What the window screenshots need around the real app: loopback stand-ins
for the outside services that hold their answers behind a gate while a
picture is taken, a system browser that opens nothing, and the pointer and
keyboard of the virtual X server.

Every service binds 127.0.0.1 on a free port; nothing here reaches beyond
this machine. The holding proxy answers no request it is given: it holds the
tunnel a request for an outside service asks for, then refuses it.
"""
import ctypes
import json
import os
import re
import socketserver
import subprocess
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HOLD_LIMIT_S = 120  # a gate nobody opens lets its request go in the end


class Gate:
    """Holds the requests that reach it until it is opened."""

    def __init__(self):
        self.reached = threading.Event()
        self._opened = threading.Event()

    def hold(self):
        self.reached.set()
        self._opened.wait(HOLD_LIMIT_S)

    def open(self):
        self._opened.set()


class _Server:
    def __init__(self, server):
        self._server = server
        threading.Thread(target=server.serve_forever, daemon=True).start()

    @property
    def url(self):
        return "http://127.0.0.1:%d" % self._server.server_address[1]

    def close(self):
        self._server.shutdown()
        self._server.server_close()


def json_service(routes):
    """A JSON service: `routes` maps (method, path) to a function of the
    request body that gives (status, body)."""

    class Handler(BaseHTTPRequestHandler):
        def _answer(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length).decode("utf-8") if length else ""
            route = routes.get((self.command, self.path))
            status, payload = route(body) if route else (404, {"error": "not found"})
            data = json.dumps(payload).encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)

        do_GET = do_POST = _answer

        def log_message(self, *args):
            pass

    return _Server(ThreadingHTTPServer(("127.0.0.1", 0), Handler))


SHARE_ID = "3f2b9c1e-6a4d-4e8f-9b7a-2c5d8e1f0a93"
RESPONSES_REPLY = {"model": "echo-model",
                   "output": [{"type": "message", "content": [{"type": "output_text", "text": "ok"}]}]}


def share_service(gates, stored=None, refusal=None):
    """The share service. The upload waits at gates["upload"] and the
    download at gates["download"] when those exist; `stored` is the export
    the link serves before anything was uploaded. With a `refusal` text
    every upload is refused with it, as a service in maintenance does."""
    kept = {"export": stored}

    def upload(body):
        if "upload" in gates:
            gates["upload"].hold()
        if refusal is not None:
            return 503, {"error": refusal}
        kept["export"] = json.loads(body)["export"]
        return 201, {"share_url": "https://share.example.test/share/" + SHARE_ID,
                     "import_url": "https://share.example.test/v1/shares/%s/export" % SHARE_ID,
                     "expires_at": "2026-04-01T12:00:00Z"}

    def download(_body):
        if "download" in gates:
            gates["download"].hold()
        return (200, kept["export"]) if kept["export"] else (404, {"error": "not found"})

    return json_service({("POST", "/v1/shares"): upload,
                         ("GET", "/v1/shares/%s/export" % SHARE_ID): download})


def responses_service(gates):
    """A Responses endpoint at /v1 whose answer waits at gates["probe"]."""
    def respond(_body):
        if "probe" in gates:
            gates["probe"].hold()
        return 200, RESPONSES_REPLY
    return json_service({("POST", "/v1/responses"): respond})


def holding_proxy(gate):
    """An HTTP proxy that forwards nothing: each tunnel asked for waits at
    the gate, then is refused."""

    class Handler(socketserver.StreamRequestHandler):
        def handle(self):
            while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                pass
            gate.hold()
            self.wfile.write(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")

    class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
        daemon_threads = True
        allow_reuse_address = True

    return _Server(Server(("127.0.0.1", 0), Handler))


def browser_that_opens_nothing(root):
    """A default handler for web links that runs `true`: the sign-in's
    opener succeeds and no browser starts. Gives the XDG_DATA_DIRS value
    that makes the app find it first."""
    apps = os.path.join(root, "browser", "applications")
    os.makedirs(apps)
    with open(os.path.join(apps, "screens-browser.desktop"), "w", encoding="utf-8") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Screens browser\nExec=true %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n")
    with open(os.path.join(apps, "mimeapps.list"), "w", encoding="utf-8") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=screens-browser.desktop\n"
                "x-scheme-handler/https=screens-browser.desktop\n")
    rest = os.environ.get("XDG_DATA_DIRS") or "/usr/local/share:/usr/share"
    return os.path.join(root, "browser") + ":" + rest


class Input:
    """The pointer and keyboard of the X server in DISPLAY, through XTest."""

    def __init__(self):
        self._x11 = ctypes.CDLL("libX11.so.6")
        self._xtst = ctypes.CDLL("libXtst.so.6")
        self._x11.XOpenDisplay.restype = ctypes.c_void_p
        self._x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self._x11.XFlush.argtypes = [ctypes.c_void_p]
        self._x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self._x11.XStringToKeysym.restype = ctypes.c_ulong
        self._x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self._x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        self._xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                    ctypes.c_ulong]
        self._xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self._xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self._display = self._x11.XOpenDisplay(None)
        if not self._display:
            raise RuntimeError("cannot open the X display")

    def move(self, x, y):
        self._xtst.XTestFakeMotionEvent(self._display, -1, int(x), int(y), 0)
        self._x11.XFlush(self._display)

    def click(self, x, y):
        """A press and release of the left button at x, y."""
        self.move(x, y)
        for down in (1, 0):
            self._xtst.XTestFakeButtonEvent(self._display, 1, down, 0)
        self._x11.XFlush(self._display)

    def key(self, name):
        code = self._x11.XKeysymToKeycode(self._display, self._x11.XStringToKeysym(name.encode()))
        for down in (1, 0):
            self._xtst.XTestFakeKeyEvent(self._display, code, down, 0)
        self._x11.XFlush(self._display)


def tooltip_windows():
    """The ids of the tooltip windows shown on the screen now."""
    return shown_windows(("TOOLTIP",))


def menu_windows():
    """The ids of the pop-up menus (the open list of a select) shown now."""
    return shown_windows(("POPUP_MENU", "DROPDOWN_MENU", "COMBO"))


def shown_windows(types):
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    shown = []
    for line in tree.splitlines():
        words = line.split()
        if not words or not words[0].startswith("0x"):
            continue
        kind = subprocess.run(["xprop", "-id", words[0], "_NET_WM_WINDOW_TYPE"], capture_output=True, text=True).stdout
        if not set(re.findall(r"_NET_WM_WINDOW_TYPE_(\w+)", kind)) & set(types):
            continue
        info = subprocess.run(["xwininfo", "-id", words[0]], capture_output=True, text=True).stdout
        if "IsViewable" in info:
            shown.append(words[0])
    return shown
