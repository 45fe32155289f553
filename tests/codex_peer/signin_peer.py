#!/usr/bin/env python3
"""Signs a ChatGPT account in through trellick-harness, the way a user does.

A loopback OAuth issuer answers the code exchange with tokens of a test
identity; a scripted browser takes the authorize URL the harness handed to
its opener, comes back to the sign-in listener with a code and the state,
and the sign-in must end with that account active.

    signin_peer.py <trellick-harness> <codex_home>
"""
import base64
import json
import socket
import subprocess
import sys
import threading
import time
import urllib.parse
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def segment(obj):
    return base64.urlsafe_b64encode(json.dumps(obj).encode()).rstrip(b"=").decode()


def token(claims):
    return "%s.%s.%s" % (segment({"alg": "RS256", "typ": "JWT"}), segment(claims), segment({"sig": 1}))


NOW = int(time.time())
CLAIMS = {
    "iss": "https://auth.openai.com", "aud": ["app_peer"], "sub": "user-signin",
    "iat": NOW, "exp": NOW + 3600, "email": "signin@example.test",
    "https://api.openai.com/auth": {"chatgpt_account_id": "acct-signin",
                                    "chatgpt_user_id": "user-signin",
                                    "chatgpt_plan_type": "plus"},
    "https://api.openai.com/profile": {"email": "signin@example.test"},
}
TOKENS = {"id_token": token(CLAIMS),
          "access_token": token(dict(CLAIMS, aud=["https://api.openai.com/v1"])),
          "refresh_token": "rt-signin", "token_type": "Bearer"}


class Issuer(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    exchanges = []

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length") or 0)).decode()
        Issuer.exchanges.append(urllib.parse.parse_qsl(body, keep_blank_values=True))
        payload = json.dumps(TOKENS).encode() if self.path == "/oauth/token" else b"{}"
        self.send_response(200 if self.path == "/oauth/token" else 404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def call(base, method, path, body=None, timeout=60):
    request = urllib.request.Request(base + path, data=body, method=method)
    with urllib.request.urlopen(request, timeout=timeout) as response:
        return json.loads(response.read())


def main():
    harness_bin, codex_home = sys.argv[1:3]
    issuer = ThreadingHTTPServer(("127.0.0.1", 0), Issuer)
    threading.Thread(target=issuer.serve_forever, daemon=True).start()
    issuer_url = "http://127.0.0.1:%d" % issuer.server_address[1]
    login_port = free_port()
    harness = subprocess.Popen(
        [harness_bin, "--codex-home", codex_home, "--oauth-issuer", issuer_url,
         "--login-port", str(login_port), "--login-timeout-ms", "60000"],
        stdout=subprocess.PIPE, text=True)
    try:
        line = harness.stdout.readline().strip()
        if not line.startswith("listening http://127.0.0.1:"):
            sys.exit("harness did not start: %r" % line)
        base = line[len("listening "):]

        answer = {}
        login = threading.Thread(target=lambda: answer.update(
            call(base, "POST", "/invoke/login_start", b"{}")))
        login.start()
        opened = []
        for _ in range(400):
            opened = call(base, "GET", "/opened")
            if opened:
                break
            time.sleep(0.05)
        if not opened:
            sys.exit("the sign-in never opened the browser")
        query = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(opened[0]).query))
        callback = "http://127.0.0.1:%d/auth/callback?code=peer-code&state=%s" % (
            login_port, urllib.parse.quote(query["state"]))
        with urllib.request.urlopen(callback, timeout=30) as page:
            if b"Sign-in complete" not in page.read():
                sys.exit("the browser was not told the sign-in completed")
        login.join(60)
        if answer.get("ok") is not True:
            sys.exit("login_start answered %r" % answer)
        active = answer["registry"]["data"]["active_account_key"]
        if active != "user-signin::acct-signin":
            sys.exit("active account is %r" % active)
        if not Issuer.exchanges or dict(Issuer.exchanges[0]).get("code") != "peer-code":
            sys.exit("the issuer saw no exchange of the code: %r" % Issuer.exchanges)
        print("signed in as %s" % active)
    finally:
        harness.terminate()
        harness.wait(10)
        issuer.shutdown()
    return 0


if __name__ == "__main__":
    sys.exit(main())
