#!/usr/bin/python3
"""A local HTTPS peer for download tests: makes its certificate for 127.0.0.1 with the openssl
command in the folder given as first argument, serves that folder's "served" subfolder and
prints "<port> <closed port>" on its first line.

The first path segment chooses the behaviour: ok (the file or 404), 404, 500, redirect (to
ok), stall (never answers), trickle (a byte now and then), oversized (a body of 8 MiB), html (a
200 page). Every request is appended to requests.log.

A POST to /answer/<name> is logged with its body after a blank and answered from
answers/<name>.json, {"status": ..., "body": ...}: the body encoded by Python's msgpack, or
{"status": ..., "raw": text} sent as it is.
"""
import http.server
import json
import os
import sys
import threading
import time

import msgpack

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../../support'))
import local_https  # noqa: E402

folder = sys.argv[1]
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body=b'', kind='application/zip', extra=()):
        self.send_response(status)
        self.send_header('Content-Type', kind)
        self.send_header('Content-Length', str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        with lock, open(os.path.join(folder, 'requests.log'), 'a') as log:
            log.write(self.path + '\n')
        mode, _, rest = self.path.lstrip('/').partition('/')
        if mode == 'ok':
            target = os.path.join(folder, 'served', rest)
            if '..' in rest or not os.path.isfile(target):
                return self.answer(404, b'not found', 'text/plain')
            with open(target, 'rb') as f:
                return self.answer(200, f.read())
        if mode in ('404', '500'):
            return self.answer(int(mode), b'error', 'text/plain')
        if mode == 'redirect':
            return self.answer(302, b'', extra=[('Location', '/ok/' + rest)])
        if mode == 'stall':
            time.sleep(600)
            return None
        if mode == 'trickle':
            self.send_response(200)
            self.send_header('Content-Length', '100000')
            self.end_headers()
            for _ in range(100000):
                self.wfile.write(b'x')
                self.wfile.flush()
                time.sleep(0.2)
            return None
        if mode == 'oversized':
            return self.answer(200, b'x' * (8 << 20))
        if mode == 'html':
            return self.answer(200, b'<html><body>Sign in to the network</body></html>',
                               'text/html')
        return self.answer(404, b'', 'text/plain')

    def do_POST(self):
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length).decode()
        with lock, open(os.path.join(folder, 'requests.log'), 'a') as log:
            log.write(self.path + ' ' + body + '\n')
        mode, _, name = self.path.lstrip('/').partition('/')
        target = os.path.join(folder, 'answers', name + '.json')
        if mode != 'answer' or '/' in name or not os.path.isfile(target):
            return self.answer(405, b'', 'text/plain')
        with open(target) as f:
            spec = json.load(f)
        if 'raw' in spec:
            return self.answer(spec['status'], spec['raw'].encode(), 'text/html')
        return self.answer(spec['status'], msgpack.packb(spec['body'], use_bin_type=True),
                           'application/vnd.api+msgpack')


local_https.serve(folder, Handler)
