#!/usr/bin/python3
"""A session manager for the end-to-end tests, speaking the NSM protocol's server side over OSC
(Debian's python3-liblo). It prints "url <its OSC URL>" first, then one line for every message it
receives: the path and the arguments, space-separated. It answers an announcement unless started
with --no-reply, and takes commands on standard input, one a line:

    open <path> <display name> <client id>   the session to open
    save | show | hide                       ask the client to save, show or hide its window
    quit                                     go away without a word, as a manager that died
"""

import select
import sys

import liblo


def main():
    reply = "--no-reply" not in sys.argv[1:]
    server = liblo.Server()
    client = None

    def say(line):
        sys.stdout.write(line + "\n")
        sys.stdout.flush()

    def received(path, args, types, source):
        nonlocal client
        say(" ".join([path] + [str(a) for a in args]))
        if path == "/nsm/server/announce":
            client = source
            if reply:
                server.send(client, "/reply", "/nsm/server/announce", "Howdy", "test-manager", ":server-control:")

    server.add_method(None, None, received)
    say("url " + server.url)

    while True:
        server.recv(0)
        ready, _, _ = select.select([sys.stdin, server.fileno()], [], [], 1.0)
        if server.fileno() in ready:
            server.recv(0)
        if sys.stdin not in ready:
            continue
        line = sys.stdin.readline()
        if not line:
            return
        words = line.split()
        if not words:
            continue
        if words[0] == "quit":
            return
        if client is None:
            say("error no client has announced itself")
            continue
        if words[0] == "open" and len(words) == 4:
            server.send(client, "/nsm/client/open", words[1], words[2], words[3])
        elif words[0] == "save":
            server.send(client, "/nsm/client/save")
        elif words[0] in ("show", "hide"):
            server.send(client, "/nsm/client/%s_optional_gui" % words[0])
        else:
            say("error unknown command " + line.strip())


if __name__ == "__main__":
    main()
