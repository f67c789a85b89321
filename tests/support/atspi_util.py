# Helpers of the AT-SPI clients: they run in Debian's /usr/bin/python3 (where python3-pyatspi
# lives) and never call org.freedesktop.DBus.Properties.GetAll, which can crash Qt 6.4 apps.
import sys
import time

import pyatspi

# Prefix of failure messages; each client sets its own.
PREFIX = "atspi client"


def fail(message):
    print(PREFIX + ": " + message, file=sys.stderr)
    sys.exit(1)


def wait_for(what, check, seconds=10):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            value = check()
            if value:
                return value
        except Exception:  # the tree may be mid-rebuild
            pass
        time.sleep(0.1)
    fail("timed out waiting for " + what)


def find_app(name):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == name:
            return app
    return None


def child_named(parent, name):
    for c in parent:
        if c is not None and c.name == name:
            return c
    return None


def press(node, action="Press"):
    a = node.queryAction()
    for i in range(a.nActions):
        if a.getName(i) == action:
            a.doAction(i)
            return
    fail("%r has no action %r (has %r)" % (node.name, action,
                                           [a.getName(i) for i in range(a.nActions)]))
