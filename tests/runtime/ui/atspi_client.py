# AT-SPI client of the bridge test: runs in Debian's /usr/bin/python3 (where python3-pyatspi
# lives). It never calls org.freedesktop.DBus.Properties.GetAll, which can crash Qt 6.4 apps.
import os
import sys

# The shared helpers are imported from the source tree; leave no bytecode there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))

import pyatspi  # noqa: E402

import atspi_util  # noqa: E402
from atspi_util import child_named, fail, find_app, press, wait_for  # noqa: E402

APP = "org.velm.atspi-test"
atspi_util.PREFIX = "atspi client"


app = wait_for("the application on the bus", lambda: find_app(APP), 30)
window = wait_for("the window", lambda: app[0] if app.childCount > 0 else None)
if window.name != "AT-SPI test":
    fail("window name %r" % window.name)
if window.description != "Root of the bridge test":
    fail("window description %r" % window.description)

names = [c.name for c in window]
want = ["Press me", "Name", "Password", "Off", "Divider", "pressed 0 times, divider 0"]
if names != want:
    fail("children %r, want %r" % (names, want))

button = child_named(window, "Press me")
roles = {c.name: c.getRoleName() for c in window}
expected_roles = {"Press me": "push button", "Name": "text", "Password": "password text",
                  "Divider": "split pane", "pressed 0 times, divider 0": "status bar"}
for name, role in expected_roles.items():
    if roles[name] != role:
        fail("role of %r is %r, want %r" % (name, roles[name], role))
if button.description != "Presses it":
    fail("button description %r" % button.description)
ext = button.queryComponent().getExtents(pyatspi.WINDOW_COORDS)
if (ext.width, ext.height) != (120, 36):
    fail("button extents %r" % ((ext.x, ext.y, ext.width, ext.height),))

off = child_named(window, "Off")
if off.getState().contains(pyatspi.STATE_ENABLED):
    fail("the disabled button is reported enabled")

field = child_named(window, "Name")
if field.queryText().getText(0, -1) != "Ada":
    fail("field text %r" % field.queryText().getText(0, -1))
secret = child_named(window, "Password")
if secret.queryText().getText(0, -1) != "":
    fail("the password field leaks its text")


press(button, "Press")
wait_for("the press", lambda: child_named(window, "pressed 1 times, divider 0"))
press(off, "Press")
# Actions arrive in the order they were sent: once the divider's later step shows, the press on
# the disabled node has been handled, and the count proves it did not reach the widget.
press(child_named(window, "Divider"), "Increase")
wait_for("the divider step", lambda: child_named(window, "pressed 1 times, divider 1")
         or child_named(window, "pressed 2 times, divider 1"))
if child_named(window, "pressed 1 times, divider 1") is None:
    fail("an action on a disabled node reached the widget")

field.queryEditableText().setTextContents("Grace")
wait_for("the new text", lambda: child_named(window, "Name").queryText().getText(0, -1) == "Grace")

# Nodes keep their object across rebuilds: the button is still the same object.
again = child_named(window, "Press me")
if again != button:
    fail("the button's object changed across rebuilds")
print("atspi client: ok")
