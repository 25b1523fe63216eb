#!/usr/bin/env python3
# A language server for tests that answers from a script: it completes the
# handshake, answers hover with the content-modified error as many times as
# the first argument says and then with a hover text, and counts the hover
# requests it got in the text. Further arguments add behaviour when a
# document is opened or changed:
#   bad-line     publish diagnostics whose "line" is a string
#   unversioned  publish one diagnostic without a document version
#   log=PATH     append a line to PATH when the server starts
import json
import sys

busy = int(sys.argv[1]) if len(sys.argv) > 1 else 0
modes = set(sys.argv[2:])
hovers = 0

for mode in modes:
    if mode.startswith("log="):
        with open(mode[len("log="):], "a") as log:
            log.write("started\n")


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
        if method in ("textDocument/didOpen", "textDocument/didChange"):
            uri = message["params"]["textDocument"]["uri"]
            start = {"line": 0, "character": 0}
            if "bad-line" in modes:
                start = {"line": "0", "character": 0}
            if "bad-line" in modes or "unversioned" in modes:
                send({"jsonrpc": "2.0", "method": "textDocument/publishDiagnostics",
                      "params": {"uri": uri, "diagnostics": [
                          {"range": {"start": start, "end": start}, "severity": 1,
                           "source": "fake", "message": "broken"}]}})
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
