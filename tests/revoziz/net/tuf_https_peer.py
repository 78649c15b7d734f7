#!/usr/bin/python3
"""A local HTTPS peer for the update tests: makes its certificate for 127.0.0.1 with the
openssl command in the folder given as first argument and serves the folder given as second
argument below /repo/. A request below /redirect/ is answered 302 with the same path below
/repo/ on a second server (another port). Every request of either server is appended to
requests.log as "<port> <path> <Authorization header or ->". Prints "<port> <second port>".
"""
import http.server
import os
import ssl
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../../support'))
import local_https  # noqa: E402

folder = sys.argv[1]
cert, key = local_https.make_certificate(folder)
lock = threading.Lock()
served = os.path.realpath(sys.argv[2])
ports = {}


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body=b'', extra=()):
        self.send_response(status)
        self.send_header('Content-Type', 'application/octet-stream')
        self.send_header('Content-Length', str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        port = self.server.server_address[1]
        with lock, open(os.path.join(folder, 'requests.log'), 'a') as log:
            log.write('%d %s %s\n' % (port, self.path, self.headers.get('Authorization', '-')))
        mode, _, rest = self.path.lstrip('/').partition('/')
        if mode == 'redirect':
            return self.answer(302, extra=[('Location', 'https://127.0.0.1:%d/repo/%s'
                                            % (ports['second'], rest))])
        if mode != 'repo':
            return self.answer(404)
        target = os.path.realpath(os.path.join(served, urllib.parse.unquote(rest)))
        if not target.startswith(served + os.sep) or not os.path.isfile(target):
            return self.answer(404, b'not found')
        with open(target, 'rb') as f:
            return self.answer(200, f.read())


def start():
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


ports['first'] = start()
ports['second'] = start()
parent = os.getppid()
print(ports['first'], ports['second'], flush=True)
# A test that aborts sends no SIGTERM; its peer must not outlive it.
while os.getppid() == parent:
    time.sleep(0.5)
