#!/usr/bin/env python3
# A language server for tests that answers from a script: it completes the
# handshake, answers hover with the content-modified error as many times as
# the first argument says and then with a hover text, and counts the hover
# requests it got in the text.
import json
import sys

busy = int(sys.argv[1]) if len(sys.argv) > 1 else 0
hovers = 0


def read_message():
    length = None
    while True:
        line = sys.stdin.buffer.readline()
        if not line:
            sys.exit(0)
        line = line.rstrip(b"\r\n")
        if not line:
            break
        if line.startswith(b"Content-Length:"):
            length = int(line[len(b"Content-Length:"):].strip())
    return json.loads(sys.stdin.buffer.read(length))


def send(message):
    body = json.dumps(message).encode()
    sys.stdout.buffer.write(b"Content-Length: %d\r\n\r\n" % len(body) + body)
    sys.stdout.buffer.flush()


while True:
    message = read_message()
    method = message.get("method")
    if "id" not in message:
        if method == "exit":
            sys.exit(0)
        continue
    if method == "initialize":
        send({"jsonrpc": "2.0", "id": message["id"], "result": {"capabilities": {}}})
    elif method == "textDocument/hover":
        hovers += 1
        if hovers <= busy:
            send({"jsonrpc": "2.0", "id": message["id"],
                  "error": {"code": -32801, "message": "content modified"}})
        else:
            send({"jsonrpc": "2.0", "id": message["id"],
                  "result": {"contents": [{"language": "go", "value": "after %d" % hovers}, "ok"]}})
    else:
        send({"jsonrpc": "2.0", "id": message["id"], "result": None})
