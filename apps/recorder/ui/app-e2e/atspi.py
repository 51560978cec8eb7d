"""What a screen reader sees of one running program: its accessibility tree (AT-SPI) as JSON.

Usage: atspi.py PID. Prints a list of the program's showing widgets and page elements, in tree
order: role, name, screen extents, depth and states; entries also carry their text. Prints [] when
the program has nothing on the accessibility bus (no window shown, or it has ended).
atspi.py PID --press ROLE NAME: does the first action (a press) of the first showing element of that
role and name, as a screen reader's command does, and prints true, or false when none shows.
Needs Debian's python3-gi and gir1.2-atspi-2.0, and the session's accessibility bus.
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

# Enough for the panel's page many times over; a tree that grows past it is a fault of its own.
MAX_NODES = 5000
STATES = {
    "enabled": Atspi.StateType.ENABLED,
    "focused": Atspi.StateType.FOCUSED,
    "checked": Atspi.StateType.CHECKED,
    "pressed": Atspi.StateType.PRESSED,
    "selected": Atspi.StateType.SELECTED,
}
TEXT_ROLES = {"entry", "password text", "text"}


def node(accessible, depth):
    states = accessible.get_state_set()
    if not states.contains(Atspi.StateType.SHOWING):
        return None
    extents = accessible.get_extents(Atspi.CoordType.SCREEN)
    out = {
        "role": accessible.get_role_name(),
        "name": accessible.get_name() or "",
        "x": extents.x,
        "y": extents.y,
        "width": extents.width,
        "height": extents.height,
        "depth": depth,
    }
    for key, state in STATES.items():
        out[key] = states.contains(state)
    if out["role"] in TEXT_ROLES and "Text" in accessible.get_interfaces():
        out["text"] = Atspi.Text.get_text(accessible, 0, -1)
    return out


def walk(accessible, depth, found):
    if len(found) >= MAX_NODES:
        return
    try:
        entry = node(accessible, depth)
    except gi.repository.GLib.Error:
        return  # gone while it was read
    # A container that reports itself not showing (the web view's scroller) still holds showing
    # elements, so the walk goes on below it.
    if entry is not None:
        found.append(entry)
    for i in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(i)
        if child is not None:
            walk(child, depth + 1, found)


def programs(pid):
    """The accessible applications of the process."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        program = desktop.get_child_at_index(i)
        try:
            if program is not None and program.get_process_id() == pid:
                yield program
        except gi.repository.GLib.Error:
            continue


def find(accessible, role, name):
    """The first showing element under `accessible` of that role and name, in tree order."""
    try:
        states = accessible.get_state_set()
        if states.contains(Atspi.StateType.SHOWING) and accessible.get_role_name() == role and (accessible.get_name() or "") == name:
            return accessible
        children = [accessible.get_child_at_index(i) for i in range(accessible.get_child_count())]
    except gi.repository.GLib.Error:
        return None  # gone while it was read
    for child in children:
        found = child is not None and find(child, role, name)
        if found:
            return found
    return None


def press(pid, role, name):
    for program in programs(pid):
        for j in range(program.get_child_count()):
            target = find(program.get_child_at_index(j), role, name)
            if target:
                Atspi.Action.do_action(target, 0)
                return True
    return False


def main():
    pid = int(sys.argv[1])
    Atspi.set_timeout(5000, 15000)
    if sys.argv[2:3] == ["--press"]:
        json.dump(press(pid, sys.argv[3], sys.argv[4]), sys.stdout)
        return
    found = []
    for program in programs(pid):
        for j in range(program.get_child_count()):
            walk(program.get_child_at_index(j), 0, found)
    json.dump(found, sys.stdout)


if __name__ == "__main__":
    main()
