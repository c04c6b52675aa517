#!/usr/bin/python3
"""A session manager for the end-to-end tests, speaking the NSM protocol's server side over OSC
(Debian's python3-liblo). It prints "url <its OSC URL>" first, then one line for every message it
receives: the path and the arguments, space-separated, and "sent <path>" for what it sends of its
own accord. It answers an announcement as a manager does: refused with an error when the client's
protocol has another major version than 1, or always when started with --refuse (as a manager
with no session open); else accepted, unless started with --no-reply. Once a client has answered
its open, it tells that client the session is loaded (/nsm/client/session_is_loaded).

A manager launches its clients by a name of its own (the executable, or a link to it) and knows a
client it launched again only by the executable_name of its announcement: here the script launches
them, and tells the manager the name first (launched). An accepted announcement is followed by
"client <executable_name> known" for a name told and not yet announced, else by "client
<executable_name> registered from the outside", as a manager takes a client it never started.

It takes commands on standard input, one a line, the words separated by tabs, so that a path or
a name may hold spaces (a manager's sessions lie in "~/NSM Sessions"):

    launched <name>                          the name the next client is launched by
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

# The protocol's error codes that this manager sends.
ERR_INCOMPATIBLE_API = -2
ERR_NO_SESSION_OPEN = -6


def main():
    reply = "--no-reply" not in sys.argv[1:]
    refuse = "--refuse" in sys.argv[1:]
    server = liblo.Server()
    client = None
    clients = []
    launched = []

    def say(line):
        sys.stdout.write(line + "\n")
        sys.stdout.flush()

    def announced(args, source):
        """Answers an announcement: name, capabilities, executable, major, minor, pid."""
        nonlocal client
        if len(args) < 4 or args[3] != 1:
            server.send(source, "/error", "/nsm/server/announce", ("i", ERR_INCOMPATIBLE_API),
                        "Server is using an incompatible API version")
        elif refuse:
            server.send(source, "/error", "/nsm/server/announce", ("i", ERR_NO_SESSION_OPEN),
                        "Sorry, but there's no session open for this application to join.")
        else:
            client = source
            clients.append(source)
            if reply:
                server.send(client, "/reply", "/nsm/server/announce", "Howdy", "test-manager", ":server-control:")
            executable = str(args[2]) if len(args) > 2 else ""
            if executable in launched:
                launched.remove(executable)
                say("client %s known" % executable)
            else:
                say("client %s registered from the outside" % executable)

    def received(path, args, types, source):
        say(" ".join([path] + [str(a) for a in args]))
        if path == "/nsm/server/announce":
            announced(args, source)
        elif path == "/reply" and args[:1] == ["/nsm/client/open"]:
            # A manager tells each client once all of the session's clients have opened; here
            # there is one session per open.
            server.send(source, "/nsm/client/session_is_loaded")
            say("sent /nsm/client/session_is_loaded")

    def command(line):
        """Carries out one line; false for the end."""
        words = [w for w in line.rstrip("\r").split("\t") if w != ""]
        if not words:
            return True
        if words[0] == "quit":
            return False
        if words[0] == "launched" and len(words) == 2:
            launched.append(words[1])
            return True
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
            say("error unknown command " + "|".join(words))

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
