#!/usr/bin/python3
"""Walks what a screen reader meets of every screen and dialog, over the accessibility bus.

Starts the tour program given on the command line, which shows one screen or dialog at a
time: it prints "stop NAME", optionally "dialog TITLE" (an in-window dialog is open and
must be announced as one), then "ready", and goes on when it reads a line. At each stop
this checks, as a screen reader meets the window:

- every shown control has a name;
- an announced dialog is there with the dialog role and its title, and no control behind
  it can be used;
- every enabled toggle's "Toggle" action, when it flips the toggle, also changes what the
  window shows (a setting's text, a list, a form), as a click would.

Prints the tree of each stop and every fault found; exits 1 on a fault, 2 when the tour
could not be followed."""
import subprocess
import sys
import time

import pyatspi

CONTROLS = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY,
    pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_LIST,
    pyatspi.ROLE_LIST_ITEM, pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_SLIDER,
    pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_LINK,
}
TOGGLES = {pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_RADIO_BUTTON}
# How long a toggle's effect may take to show (a request to the loopback service).
SETTLE_SECONDS = 1.0


def find_app(name, timeout=30.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == name:
                return app
        time.sleep(0.3)
    return None


def nodes(node, path=()):
    """Every node under node, with its path of child indexes, depth first."""
    for path, child, _ in reachable_nodes(node, path):
        yield path, child


def reachable_nodes(node, path=(), parent_reachable=True):
    """Every node under node with its path and whether a person can reach it: shown and
    enabled, and so is everything around it. (The items of a list view report themselves
    shown and enabled even when the list is hidden or disabled.)"""
    reachable = parent_reachable
    if path:
        try:
            states = node.getState()
            reachable = reachable and states.contains(pyatspi.STATE_SHOWING) and \
                states.contains(pyatspi.STATE_ENABLED)
        except Exception:
            reachable = False
    yield path, node, reachable
    try:
        count = node.childCount
    except Exception:  # a node that vanished while we looked
        return
    for i in range(count):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        if child is not None:
            yield from reachable_nodes(child, path + (i,), reachable)


def describe(node):
    try:
        return '%s "%s"' % (node.getRoleName(), node.name or "")
    except Exception:
        return "(gone)"


def snapshot(app):
    """What a screen reader can tell about the window, besides checked states (a toggle's
    own state, and its group's, change by themselves)."""
    seen = []
    for path, node in nodes(app):
        try:
            states = node.getState()
            seen.append((path, node.getRole(), node.name or "", node.description or "",
                         states.contains(pyatspi.STATE_SHOWING),
                         states.contains(pyatspi.STATE_ENABLED)))
        except Exception:
            continue
    return seen


def toggle_action(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return None, -1
    except Exception:
        return None, -1
    for i in range(action.nActions):
        if action.getName(i).lower() == "toggle":
            return action, i
    return None, -1


def same_node(a, b):
    try:
        return a == b or (a.getIndexInParent() == b.getIndexInParent() and
                          a.parent == b.parent and a.name == b.name)
    except Exception:
        return False


def check_stop(app, name, dialog_title):
    faults = []
    tree = []
    dialog = None
    for path, node in nodes(app):
        try:
            role = node.getRole()
            states = node.getState()
            label = node.name or ""
        except Exception:
            continue
        tree.append("  " * len(path) + describe(node))
        showing = states.contains(pyatspi.STATE_SHOWING)
        if role in CONTROLS and showing and not label.strip():
            faults.append("%s: a %s without a name (at %s)" % (name, node.getRoleName(), path))
        if (dialog_title is not None and role == pyatspi.ROLE_DIALOG and showing
                and label == dialog_title):
            dialog = (path, node)
    print("== %s" % name)
    print("\n".join(tree))

    if dialog_title is not None:
        if dialog is None:
            faults.append('%s: no dialog announced as "%s" with the dialog role'
                          % (name, dialog_title))
        else:
            inside = dialog[0]
            for path, node, reachable in reachable_nodes(app):
                try:
                    role = node.getRole()
                except Exception:
                    continue
                if path[:len(inside)] == inside or role not in CONTROLS:
                    continue
                if reachable:
                    faults.append("%s: %s can be used behind the dialog"
                                  % (name, describe(node)))

    # Toggles: their accessible action must do what a click does.
    toggles = []
    for path, node, reachable in reachable_nodes(app):
        try:
            checkable = node.getRole() in TOGGLES or node.getState().contains(
                pyatspi.STATE_CHECKABLE)
        except Exception:
            continue
        if not reachable or not checkable:
            continue
        action, index = toggle_action(node)
        if action is not None:
            toggles.append((path, node, action, index))
    for path, node, action, index in toggles:
        try:
            if not node.getState().contains(pyatspi.STATE_ENABLED):
                continue
            before_checked = node.getState().contains(pyatspi.STATE_CHECKED)
        except Exception:
            continue  # an earlier toggle took it away (switched the form)
        before = snapshot(app)
        action.doAction(index)
        time.sleep(SETTLE_SECONDS)
        try:
            after_checked = node.getState().contains(pyatspi.STATE_CHECKED)
        except Exception:
            after_checked = not before_checked  # it went with what it changed
        after = snapshot(app)
        if after_checked == before_checked:
            print("  %s: toggle refused (%s), as a click would be" % (name, describe(node)))
            continue
        if before == after:
            faults.append('%s: the "Toggle" action of %s changes nothing but its own state'
                          % (name, describe(node)))
        else:
            print("  %s: toggle acts (%s)" % (name, describe(node)))
    return faults


def main():
    if len(sys.argv) < 2:
        print("usage: a11y_walk.py TOUR [ARGS...]")
        return 2
    tour = subprocess.Popen(sys.argv[1:], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            text=True, bufsize=1)
    app = None
    faults = []
    stops = 0
    name, dialog_title = None, None
    for line in tour.stdout:
        line = line.rstrip("\n")
        if line.startswith("stop "):
            name, dialog_title = line[5:], None
        elif line.startswith("dialog "):
            dialog_title = line[7:]
        elif line == "ready":
            if app is None:
                app = find_app("a11y_tour")
                if app is None:
                    print("a11y: the tour did not appear on the accessibility bus")
                    tour.kill()
                    return 2
            faults += check_stop(app, name, dialog_title)
            stops += 1
            tour.stdin.write("next\n")
            tour.stdin.flush()
        elif line:
            print("tour: " + line)
    status = tour.wait()
    if status != 0:
        print("a11y: the tour failed (exit %d) after %d stops" % (status, stops))
        return 2
    if stops == 0:
        print("a11y: the tour showed nothing")
        return 2
    if faults:
        print("a11y: faults found:")
        print("\n".join("  " + f for f in faults))
        return 1
    print("a11y: %d stops, every control named, every dialog announced, every toggle acts"
          % stops)
    return 0


if __name__ == "__main__":
    sys.exit(main())
