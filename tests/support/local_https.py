"""Shared pieces of the local HTTPS peers: a certificate for 127.0.0.1 made by the openssl
command, and a threading server that announces "<port> <closed port>" on its first line and
ends when the test that started it goes away."""
import http.server
import os
import socket
import ssl
import subprocess
import threading
import time


def make_certificate(folder):
    cert, key = os.path.join(folder, 'cert.pem'), os.path.join(folder, 'key.pem')
    subprocess.run(['openssl', 'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2',
                    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
                    '-keyout', key, '-out', cert], check=True, capture_output=True)
    return cert, key


def serve(folder, handler):
    cert, key = make_certificate(folder)
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    closed = socket.socket()
    closed.bind(('127.0.0.1', 0))
    closed_port = closed.getsockname()[1]
    closed.close()
    parent = os.getppid()

    def watch_parent():
        # A test that aborts sends no SIGTERM; its peer must not outlive it.
        while os.getppid() == parent:
            time.sleep(0.5)
        os._exit(0)

    threading.Thread(target=watch_parent, daemon=True).start()
    print(server.server_address[1], closed_port, flush=True)
    server.serve_forever()
