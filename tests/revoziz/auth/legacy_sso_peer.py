#!/usr/bin/python3
"""A local HTTPS stand-in for the legacy single-sign-on server: makes its certificate for
127.0.0.1 with the openssl command in the folder given as first argument and prints
"<port> <closed port>" on its first line.

A POST to /<mode>/oxauth/restv1/token is appended to requests.log as one JSON line (path,
Authorization header, form fields) and answered by its mode: ok2 and ok3 (an id token whose
payload text has that length modulo 4), twopart (a token of two parts), notobject (a payload
that is a JSON array), badbase64, norefresh (no new refresh token), grant400, grant401 (error
invalid_grant), other401, json500, html502, redirect (a 302 with a token body), stall (no
answer).
"""
import base64
import http.server
import json
import os
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../../support'))
import local_https  # noqa: E402

folder = sys.argv[1]
lock = threading.Lock()

ACCESS = 'legacy-access-token-7f3a'
REFRESH = 'legacy-new-refresh-token-91c2'
CLAIMS = {
    'user_name': 'grace', 'name': 'Grace Hopper', 'family_name': 'Hopper',
    'email': 'grace@example.test',
    'roles': ['application.tunebench:user', 'application.tunebench.level:30'],
}


def b64(data):
    return base64.urlsafe_b64encode(data).rstrip(b'=').decode()


def payload_with_length(remainder):
    # Lengthens a claim until the unpadded base64url text has the wanted length modulo 4.
    claims = dict(CLAIMS)
    for n in range(8):
        claims['pad'] = 'x' * n
        text = b64(json.dumps(claims).encode())
        if len(text) % 4 == remainder:
            return text
    raise SystemExit('no payload length found')


def token(payload):
    return b64(b'{"alg":"RS256","typ":"JWT"}') + '.' + payload + '.' + b64(b'signature')


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def answer(self, status, body, kind='application/json', extra=()):
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header('Content-Type', kind)
        self.send_header('Content-Length', str(len(data)))
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        length = int(self.headers.get('Content-Length') or 0)
        body = self.rfile.read(length).decode()
        form = urllib.parse.parse_qs(body, keep_blank_values=True)
        entry = {'path': self.path, 'authorization': self.headers.get('Authorization', ''),
                 'content_type': self.headers.get('Content-Type', ''),
                 'form': {k: v[0] for k, v in form.items()}}
        with lock, open(os.path.join(folder, 'requests.log'), 'a') as log:
            log.write(json.dumps(entry) + '\n')
        mode = self.path.strip('/').split('/')[0]
        good = {'access_token': ACCESS, 'refresh_token': REFRESH, 'token_type': 'Bearer'}
        if mode in ('ok2', 'ok3'):
            return self.answer(200, dict(good, id_token=token(payload_with_length(int(mode[2])))))
        if mode == 'twopart':
            return self.answer(200, dict(good, id_token='eyJhbGciOiJub25lIn0.' + b64(b'{}')))
        if mode == 'notobject':
            return self.answer(200, dict(good, id_token=token(b64(b'["a", 1]'))))
        if mode == 'badbase64':
            return self.answer(200, dict(good, id_token=token('e30*')))
        if mode == 'norefresh':
            return self.answer(200, {'access_token': ACCESS,
                                     'id_token': token(payload_with_length(2))})
        if mode in ('grant400', 'grant401'):
            return self.answer(int(mode[5:]), {'error': 'invalid_grant',
                                               'error_description': 'refresh token expired'})
        if mode == 'other401':
            return self.answer(401, {'error': 'invalid_client', 'refresh_token': REFRESH})
        if mode == 'json500':
            return self.answer(500, {'error': 'server_error', 'detail': 'line\nbreak'})
        if mode == 'html502':
            return self.answer(502, b'<html><body>Bad gateway\x1b[31m</body></html>', 'text/html')
        if mode == 'redirect':
            return self.answer(302, dict(good, id_token=token(payload_with_length(2))),
                               extra=[('Location', '/ok2' + '/oxauth/restv1/token')])
        if mode == 'stall':
            time.sleep(600)
            return None
        return self.answer(404, {'error': 'unknown mode'})


local_https.serve(folder, Handler)
