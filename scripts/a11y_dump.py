#!/usr/bin/python3
"""Prints what a screen reader sees of TARVIK_2FA over the accessibility bus, and
lists the controls that it could not announce (no name)."""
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


def find_app(name, timeout=20.0):
    deadline = time.time() + timeout
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == name:
                return app
        time.sleep(0.3)
    return None


def walk(node, depth, unnamed, out):
    try:
        role = node.getRole()
        name = node.name or ""
        states = node.getState()
    except Exception:  # a node that vanished while we looked
        return
    out.append("%s%s \"%s\"" % ("  " * depth, node.getRoleName(), name))
    if role in CONTROLS and states.contains(pyatspi.STATE_SHOWING) and not name.strip():
        unnamed.append("%s at depth %d" % (node.getRoleName(), depth))
    for child in node:
        if child is not None:
            walk(child, depth + 1, unnamed, out)


def main():
    app = find_app(sys.argv[1] if len(sys.argv) > 1 else "TARVIK_2FA")
    if app is None:
        print("a11y: the application did not appear on the accessibility bus")
        return 2
    out, unnamed = [], []
    walk(app, 0, unnamed, out)
    print("\n".join(out))
    if unnamed:
        print("a11y: controls without a name:")
        print("\n".join("  " + u for u in unnamed))
        return 1
    print("a11y: every shown control has a name")
    return 0


if __name__ == "__main__":
    sys.exit(main())
