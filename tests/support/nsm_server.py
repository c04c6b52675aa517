#!/usr/bin/python3
"""A session manager for the end-to-end tests, speaking the NSM protocol's server side over OSC
(Debian's python3-liblo). It prints "url <its OSC URL>" first, then one line for every message it
receives: the path and the arguments, space-separated. It answers an announcement unless started
with --no-reply, and takes commands on standard input, one a line:

    open <path> <display name> <client id>   the session to open, for the client that announced itself last
    save | show | hide                       ask that client to save, show or hide its window
    save-all                                 ask every client that announced itself to save
    stranger show | hide | save              the same asked from another socket than the manager's,
                                             as any other process could
    quit                                     go away without a word, as a manager that died
"""

import os
import select
import sys

import liblo


def main():
    reply = "--no-reply" not in sys.argv[1:]
    server = liblo.Server()
    client = None
    clients = []

    def say(line):
        sys.stdout.write(line + "\n")
        sys.stdout.flush()

    def received(path, args, types, source):
        nonlocal client
        say(" ".join([path] + [str(a) for a in args]))
        if path == "/nsm/server/announce":
            client = source
            clients.append(source)
            if reply:
                server.send(client, "/reply", "/nsm/server/announce", "Howdy", "test-manager", ":server-control:")

    def command(line):
        """Carries out one line; false for the end."""
        words = line.split()
        if not words:
            return True
        if words[0] == "quit":
            return False
        if client is None:
            say("error no client has announced itself")
            return True
        if words[0] == "open" and len(words) == 4:
            server.send(client, "/nsm/client/open", words[1], words[2], words[3])
        elif words[0] == "save":
            server.send(client, "/nsm/client/save")
        elif words[0] == "save-all":
            for each in clients:
                server.send(each, "/nsm/client/save")
        elif words[0] in ("show", "hide"):
            server.send(client, "/nsm/client/%s_optional_gui" % words[0])
        elif words[0] == "stranger" and len(words) == 2 and words[1] in ("show", "hide", "save"):
            # A server of its own: its own socket, on another port.
            path = "/nsm/client/save" if words[1] == "save" else "/nsm/client/%s_optional_gui" % words[1]
            liblo.Server().send(client, path)
        else:
            say("error unknown command " + line.strip())

        return True

    server.add_method(None, None, received)
    say("url " + server.url)

    # Commands are read from the descriptor itself: a buffered reader could take several lines at
    # once, and select would not wake for those it kept.
    pending = b""
    while True:
        server.recv(0)
        ready, _, _ = select.select([sys.stdin.fileno(), server.fileno()], [], [], 1.0)
        if server.fileno() in ready:
            server.recv(0)
        if sys.stdin.fileno() not in ready:
            continue
        data = os.read(sys.stdin.fileno(), 4096)
        if not data:
            return
        pending += data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            if not command(line.decode()):
                return


if __name__ == "__main__":
    main()
