# Python's ThreadingHTTPServer serving one fixed body with fixed headers, the
# baseline the engine's replies are measured against. HTTP/1.1, so a client
# may keep its connection.
#   fixed_body_server.py BODY_FILE HEADERS_FILE   (one "Name: value" a line)
import sys
from http.server import ThreadingHTTPServer, BaseHTTPRequestHandler

body = open(sys.argv[1], 'rb').read()
headers = [line.split(':', 1) for line in open(sys.argv[2], encoding='utf-8').read().splitlines() if ':' in line]


class Handler(BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.0' if '--close' in sys.argv[3:] else 'HTTP/1.1'
    # Head and body go out as two writes; without this a kept connection
    # waits for the client's delayed acknowledgement (40 ms) on every reply.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def do_GET(self):
        self.send_response(200)
        for name, value in headers:
            self.send_header(name.strip(), value.strip())
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)


ThreadingHTTPServer.daemon_threads = True
# The default listen queue of 5 overflows under 16 closing clients, and a
# connection that finds it full waits a second or more for its SYN to be sent
# again: that would measure the queue, not the server.
ThreadingHTTPServer.request_queue_size = 128
server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
print('http://127.0.0.1:%d/' % server.server_address[1], flush=True)
server.serve_forever()
