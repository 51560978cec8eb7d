"""What a screen reader is told by one running program: its AT-SPI events, one JSON object a line.

Usage: atspi_events.py PID. Listens until it is ended (SIGTERM) and prints, for each event the
program or one of its processes (the web view's page runs in a child process) sends that a screen reader speaks from (focus, children added, text inserted, a name or a
description changed, an announcement, a window shown or hidden): its type, detail1, the source's role and name, whether the
source is a live region (its "live" or "container-live" attribute) and, for a child added, the
child's role, name and text, and the source's whole text as it stands (what a reader that reads
the region whole, as it does an atomic one, says). Needs Debian's python3-gi and gir1.2-atspi-2.0, and the session's
accessibility bus.

It reads as a screen reader does, too: for each line "read" on its standard input it prints the
program's showing elements as atspi.py does ({"type": "tree", "elements": [...]}), read through
this listener's own cache, which holds what the program told it since it began, as a reader's does.
"""

import json
import os
import signal
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# atspi.py beside this file walks the tree; no compiled copy of it is left in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import atspi  # noqa: E402

EVENTS = [
    "object:state-changed:focused",
    "object:children-changed:add",
    "object:text-changed:insert",
    "object:property-change:accessible-name",
    "object:property-change:accessible-description",
    "object:announcement",
    "object:state-changed:showing",
]


def text_of(accessible):
    """The accessible's whole text: its own, else its children's, as a reader would read it."""
    if accessible is None:
        return ""  # gone while it was read
    try:
        if "Text" in accessible.get_interfaces():
            return Atspi.Text.get_text(accessible, 0, -1)
        return " ".join(text_of(accessible.get_child_at_index(i)) for i in range(accessible.get_child_count()))
    except gi.repository.GLib.Error:
        return ""


def live_of(accessible):
    try:
        attributes = accessible.get_attributes() or {}
    except gi.repository.GLib.Error:
        return ""
    return attributes.get("live") or attributes.get("container-live") or ""


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            # The fields after the command's closing parenthesis: state, then the parent's id.
            return int(stat.read().rsplit(")", 1)[1].split()[1])
    except (OSError, ValueError, IndexError):
        return 0


def of_program(pid, program, known):
    """Whether `pid` is the program or one of its processes (the web view's page runs in a child)."""
    if pid not in known:
        at = pid
        while at > 1 and at != program:
            at = parent_of(at)
        known[pid] = at == program
    return known[pid]


def main():
    pid = int(sys.argv[1])
    Atspi.set_timeout(5000, 15000)
    known = {}

    def on_event(event):
        source = event.source
        try:
            if source is None or not of_program(source.get_process_id(), pid, known):
                return
            out = {
                "type": event.type,
                "detail1": event.detail1,
                "role": source.get_role_name(),
                "name": source.get_name() or "",
                "live": live_of(source),
            }
            child = event.any_data
            if isinstance(child, Atspi.Accessible):
                out["child"] = {"role": child.get_role_name(), "name": child.get_name() or "", "text": text_of(child)}
                out["text"] = text_of(source)
            elif isinstance(child, str):
                out["data"] = child
        except gi.repository.GLib.Error:
            return  # gone while it was read
        print(json.dumps(out), flush=True)

    listener = Atspi.EventListener.new(on_event)
    for kind in EVENTS:
        listener.register(kind)
    def on_input(channel, condition):
        line = sys.stdin.readline()
        if line == "":
            return False
        if line.strip() == "read":
            found = []
            desktop = Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                program_ = desktop.get_child_at_index(i)
                try:
                    if program_ is None or program_.get_process_id() != pid:
                        continue
                except gi.repository.GLib.Error:
                    continue
                for j in range(program_.get_child_count()):
                    atspi.walk(program_.get_child_at_index(j), 0, found)
            print(json.dumps({"type": "tree", "elements": found}), flush=True)
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_input)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: Atspi.event_quit() or False)
    print(json.dumps({"type": "listening"}), flush=True)
    Atspi.event_main()


if __name__ == "__main__":
    main()
