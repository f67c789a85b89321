# AT-SPI client of the window test: runs in Debian's /usr/bin/python3 (where python3-pyatspi
# lives) against the real db-client window. It never calls org.freedesktop.DBus.Properties.GetAll,
# which can crash Qt 6.4 applications.
import os
import re
import sys
import time

# The shared helpers are imported from the source tree; leave no bytecode there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))

import pyatspi  # noqa: E402

import atspi_util  # noqa: E402
from atspi_util import child_named, fail, find_app, press  # noqa: E402


def wait_for(what, check, seconds=20):
    return atspi_util.wait_for(what, check, seconds)


APP = "app.velm.db-client"
SEP = "  \u00b7  "
atspi_util.PREFIX = "a11y atspi client"


def path(root, *names):
    node = root
    for name in names:
        node = child_named(node, name)
        if node is None:
            return None
    return node


def states(node):
    return node.getState()


def all_text(node):
    """Names, descriptions and texts of the whole subtree."""
    out = [node.name or "", node.description or ""]
    try:
        out.append(node.queryText().getText(0, -1))
    except NotImplementedError:
        pass
    for c in node:
        if c is not None:
            out += all_text(c)
    return out


app = wait_for("the application on the bus", lambda: find_app(APP), 60)
window = wait_for("the window", lambda: app[0] if app.childCount > 0 else None)
if window.name != "Database Client":
    fail("window name %r" % window.name)
if window.description != "Collaborative database connections and SQL workspace":
    fail("window description %r" % window.description)
# The sample workspace has run its first query once the results table is there.
wait_for("the query results",
         lambda: path(window, "Database workspace", "Query", "Query results"), 60)

names = [c.name for c in window][:2]
if names != ["Database navigator", "Database workspace"]:
    fail("window children %r" % names)

expected = [
    (("Database navigator",), "panel", ""),
    (("Database navigator", "Connections"), "list", ""),
    (("Database navigator", "Connections", "Sample \u00b7 chinook", "Sample \u00b7 chinook"),
     "push button", "in-memory"),
    (("Database navigator", "Connections", "Analytics \u00b7 prod", "Remove Analytics \u00b7 prod"),
     "push button", ""),
    (("Database navigator", "New connection"), "push button", "Shortcut: Control N"),
    (("Database navigator", "Schema", "main", "tracks"), None, "Table"),
    (("Database navigator", "Schema", "main", "track_catalog"), None, "View"),
    (("Database workspace", "Workspace views"), "page tab list", ""),
    (("Database workspace", "Workspace views", "Query"), "page tab", ""),
    (("Database workspace", "Query", "Query tools", "Run query"), "push button",
     "Shortcut: Control Enter"),
    (("Database workspace", "Query", "Query tools", "SQL snippets"), "push button", ""),
    (("Database workspace", "Query", "SQL query"), "text", ""),
    (("Database workspace", "Query", "Query results"), "table", None),
]
for names, role, description in expected:
    node = path(window, *names)
    if node is None:
        fail("no node at %r" % (names,))
    if role is not None and node.getRoleName() != role:
        fail("role of %r is %r, want %r" % (names, node.getRoleName(), role))
    if description is not None and node.description != description:
        fail("description of %r is %r, want %r" % (names, node.description, description))
results = path(window, "Database workspace", "Query", "Query results")
if not re.fullmatch(r"8 rows \u00b7 \d+\.\d ms", results.description):
    fail("the results' description is %r" % results.description)

# The sample connection has no remove button.
if path(window, "Database navigator", "Connections", "Sample \u00b7 chinook",
        "Remove Sample \u00b7 chinook") is not None:
    fail("the sample connection offers a remove button")

panel = path(window, "Database workspace", "Query")
statuses = [c for c in panel if c is not None and c.getRoleName() == "status bar"]
if len(statuses) != 1 or not re.fullmatch(
        "Sample \u00b7 chinook" + SEP + "SQLite" + SEP + r"7 tables" + SEP +
        r"8 rows \u00b7 \d+\.\d ms", statuses[0].name):
    fail("status %r" % [s.name for s in statuses])

query_tab = path(window, "Database workspace", "Workspace views", "Query")
if not states(query_tab).contains(pyatspi.STATE_SELECTED):
    fail("the Query tab is not selected")
if states(path(window, "Database workspace", "Workspace views", "Data")).contains(
        pyatspi.STATE_SELECTED):
    fail("the Data tab is selected")
run = path(window, "Database workspace", "Query", "Query tools", "Run query")
if not states(run).contains(pyatspi.STATE_ENABLED):
    fail("Run is disabled while connected and idle")
main = path(window, "Database navigator", "Schema", "main")
if not states(main).contains(pyatspi.STATE_EXPANDED):
    fail("the schema is not expanded")
editor = path(window, "Database workspace", "Query", "SQL query")
if not editor.queryText().getText(0, -1).startswith("SELECT al.title AS album"):
    fail("editor text %r" % editor.queryText().getText(0, -1))

# The connection dialog: its password field is exposed as such and never shows its text, even
# after a text was set through the bridge.
press(path(window, "Database navigator", "New connection"))
dialog = wait_for("the dialog", lambda: child_named(window, "New database connection"))
if dialog.getRoleName() != "dialog":
    fail("dialog role %r" % dialog.getRoleName())
secret = wait_for("the password field", lambda: child_named(dialog, "Password"))
if secret.getRoleName() != "password text":
    fail("password role %r" % secret.getRoleName())
if secret.queryText().getText(0, -1) != "":
    fail("the password field shows text")
try:
    secret.queryEditableText().setTextContents("hunter2-secret")
except Exception:
    pass  # refusing the text is fine too
time.sleep(0.5)
dialog = wait_for("the dialog", lambda: child_named(window, "New database connection"))
if any("hunter2-secret" in t for t in all_text(window)):
    fail("the password's text reached the accessibility tree")
press(child_named(dialog, "Cancel"))
wait_for("the dialog to close", lambda: child_named(window, "New database connection") is None)

# Tabs answer their action; the panel's name follows the tab.
press(path(window, "Database workspace", "Workspace views", "Data"))
wait_for("the Data panel", lambda: path(window, "Database workspace", "Data"))
print("a11y atspi client: ok")
