#!/usr/bin/env python3
"""Reads a take's MIDI file (takes/README.md) for the end-to-end scripts: prints its opening as
"take rate=<Hz> frames=<0|1> division=<ticks> tempo=<us> metre=<n>/<d> name=<track name>", then
one line per played event, "<frame> <hex bytes>" (a SysEx from its F0). Exits 1 on a file that
is not a whole take."""
import sys


def read_take(data):
    if data[:4] != b"MThd" or data[8:10] != b"\x00\x00" or data[14:18] != b"MTrk":
        raise ValueError("not a Standard MIDI File of format 0")
    division = int.from_bytes(data[12:14], "big")
    end = 22 + int.from_bytes(data[18:22], "big")
    if end > len(data):
        raise ValueError("the track is longer than the file")
    at, tick, marked = 22, 0, None
    opening = {"division": division}
    events = []

    def number():
        nonlocal at
        value = 0
        while True:
            byte = data[at]
            at += 1
            value = (value << 7) | (byte & 0x7F)
            if not byte & 0x80:
                return value

    while at < end:
        tick += number()
        status = data[at]
        at += 1
        if status == 0xFF:
            kind = data[at]
            at += 1
            length = number()
            body = data[at:at + length]
            at += length
            if kind == 0x2F:
                if at != end:
                    raise ValueError("the end of track is not at the track's end")
                return opening, events
            if kind == 0x7F and body[:3] == b"\x7dQH":
                opening["rate"] = int.from_bytes(body[3:7], "big")
                opening["frames"] = body[7]
            elif kind == 0x7F and body[:3] == b"\x7dQF":
                marked = int.from_bytes(body[3:9], "big")
            elif kind == 0x03:
                opening["name"] = body.decode()
            elif kind == 0x51:
                opening["tempo"] = int.from_bytes(body, "big")
            elif kind == 0x58:
                opening["metre"] = "%d/%d" % (body[0], 1 << body[1])
            continue
        if "rate" not in opening:
            raise ValueError("a played event before the take's mark")
        if opening["frames"] == 1:
            frame = tick
        elif marked is not None:
            frame = marked
        else:
            raise ValueError("a played event without its frame")
        marked = None
        if status == 0xF0:
            length = number()
            payload = bytes([0xF0]) + data[at:at + length]
            at += length
        elif 0x80 <= status < 0xF0:
            size = 1 if status & 0xF0 in (0xC0, 0xD0) else 2
            payload = bytes([status]) + data[at:at + size]
            at += size
        else:
            raise ValueError("running status or a system message at %d" % at)
        events.append((frame, payload))
    raise ValueError("no end of track")


def main():
    try:
        with open(sys.argv[1], "rb") as file:
            opening, events = read_take(file.read())
    except (ValueError, IndexError, OSError) as error:
        print("not a take: %s" % error)
        return 1
    print("take rate=%s frames=%s division=%s tempo=%s metre=%s name=%s" % (
        opening.get("rate"), opening.get("frames"), opening["division"], opening.get("tempo"),
        opening.get("metre"), opening.get("name")))
    for frame, payload in events:
        print(frame, " ".join("%02x" % b for b in payload))
    return 0


if __name__ == "__main__":
    sys.exit(main())
