# AT-SPI client of the controls test: runs in Debian's /usr/bin/python3 (where python3-pyatspi
# lives) against the real db-client window and uses it as a screen-reader user would: reads the
# query grid's cells (also rows outside the view), sorts by a header, answers the destructive
# confirmation both ways, expands the schema, opens a table from the tree, and searches and runs
# a result in the command palette.
import os
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))

import pyatspi  # noqa: E402

import atspi_util  # noqa: E402
from atspi_util import child_named, fail, find_app, press  # noqa: E402

atspi_util.PREFIX = "a11y controls client"
APP = "app.velm.db-client"


def wait_for(what, check, seconds=30):
    return atspi_util.wait_for(what, check, seconds)


def path(root, *names):
    node = root
    for name in names:
        node = child_named(node, name)
        if node is None:
            return None
    return node


def has(node, state):
    return node.getState().contains(state)


def role_child(parent, role):
    for c in parent:
        if c is not None and c.getRoleName() == role:
            return c
    return None


def set_editor(window, text):
    editor = path(window, "Database workspace", "Query", "SQL query")
    editor.queryEditableText().setTextContents(text)
    wait_for("the editor text", lambda: editor.queryText().getText(0, -1) == text)
    return editor


def run_query(window, text, rows):
    set_editor(window, text)
    press(path(window, "Database workspace", "Query", "Query tools", "Run query"))
    return wait_for("%d result rows" % rows, lambda: results_with(window, rows))


def results_with(window, rows):
    table = path(window, "Database workspace", "Query", "Query results")
    return table if table is not None and table.queryTable().nRows == rows else None


app = wait_for("the application on the bus", lambda: find_app(APP), 60)
window = wait_for("the window", lambda: app[0] if app.childCount > 0 else None)
grid = wait_for("the query results",
                lambda: path(window, "Database workspace", "Query", "Query results"), 60)

# The open connection's item says so; the others say nothing.
items = {c.name: c.description for c in path(window, "Database navigator", "Connections")}
if items.get("Sample \u00b7 chinook") != "connected" or items.get("Analytics \u00b7 prod"):
    fail("connection items %r" % items)

# The first query's grid: a table with headers, cells and its summary.
t = grid.queryTable()
if (t.nRows, t.nColumns) != (8, 4):
    fail("query grid is %dx%d" % (t.nRows, t.nColumns))
if t.getColumnHeader(2).name != "rating":
    fail("header 2 is %r" % t.getColumnHeader(2).name)
if t.getAccessibleAt(3, 2).name != "4.3":
    fail("cell (3, 2) is %r" % t.getAccessibleAt(3, 2).name)
if t.getAccessibleAt(0, 0).name != "Winter Sonatas":
    fail("cell (0, 0) is %r" % t.getAccessibleAt(0, 0).name)
if not grid.description.startswith("8 rows"):
    fail("grid description %r" % grid.description)

# A header sorts when pressed, and says how.
press(t.getColumnHeader(2))
wait_for("ascending sort",
         lambda: grid.queryTable().getColumnHeader(2).description == "Sorted ascending")
if grid.queryTable().getAccessibleAt(0, 2).name != "NULL":  # nulls sort first
    fail("after sorting, cell (0, 2) is %r" % grid.queryTable().getAccessibleAt(0, 2).name)
press(grid.queryTable().getColumnHeader(2))
wait_for("descending sort",
         lambda: grid.queryTable().getColumnHeader(2).description == "Sorted descending")
if grid.queryTable().getAccessibleAt(1, 2).name != "4.8":
    fail("sorted descending, cell (1, 2) is %r" % grid.queryTable().getAccessibleAt(1, 2).name)

# Rows outside the view are read by index: only the rows in view are children.
count = "SELECT row_number() OVER () AS i, 2 * row_number() OVER () AS twice " \
        "FROM tracks a, tracks b, tracks c LIMIT 600"
grid = run_query(window, count, 600)
t = grid.queryTable()
if t.getAccessibleAt(599, 1).name != "1200":
    fail("cell (599, 1) is %r" % t.getAccessibleAt(599, 1).name)
if grid.childCount >= 600:
    fail("the grid made a child for every row (%d)" % grid.childCount)
if t.getColumnHeader(1).name != "twice":
    fail("header 1 is %r" % t.getColumnHeader(1).name)

# The destructive confirmation: an alert with the connection and the statement, focus on Cancel,
# and focus back in the editor once it closes.
statement = "DELETE FROM genres WHERE genre_id < 0"
editor = set_editor(window, statement)
press(editor, "SetFocus")
wait_for("the editor's focus", lambda: has(editor, pyatspi.STATE_FOCUSED))
run = path(window, "Database workspace", "Query", "Query tools", "Run query")
for answer in ("Cancel", "Run"):
    press(run)
    alert = wait_for("the confirmation", lambda: child_named(window, "Run destructive statement?"))
    if alert.getRoleName() != "alert":
        fail("confirmation role %r" % alert.getRoleName())
    if "Connection: Sample \u00b7 chinook" not in alert.description or \
            statement not in alert.description:
        fail("confirmation description %r" % alert.description)
    cancel = child_named(alert, "Cancel")
    if cancel is None or child_named(alert, "Run") is None:
        fail("confirmation buttons %r" % [c.name for c in alert])
    wait_for("focus on Cancel", lambda: has(cancel, pyatspi.STATE_FOCUSED))
    if has(editor, pyatspi.STATE_FOCUSED):
        fail("the editor keeps focus under the confirmation")
    press(child_named(alert, answer))
    wait_for("the confirmation to close",
             lambda: child_named(window, "Run destructive statement?") is None)
    wait_for("the editor's focus back", lambda: has(editor, pyatspi.STATE_FOCUSED))
status = wait_for("the statement's status", lambda: [
    c for c in path(window, "Database workspace", "Query")
    if c is not None and c.getRoleName() == "status bar" and "affected" in c.name])

# A result with rows again, for the palette's "export" below.
run_query(window, "SELECT name FROM genres", 6)

# The schema: a tree; a schema node expands and collapses; a table opens its rows.
tree = path(window, "Database navigator", "Schema")
if tree.getRoleName() != "tree":
    fail("schema role %r" % tree.getRoleName())
main = child_named(tree, "main")
if not has(main, pyatspi.STATE_EXPANDED):
    fail("main starts collapsed")
press(main)
wait_for("main collapsed", lambda: has(child_named(tree, "main"), pyatspi.STATE_COLLAPSED))
press(child_named(tree, "main"))
wait_for("main expanded", lambda: has(child_named(tree, "main"), pyatspi.STATE_EXPANDED))
albums = child_named(child_named(tree, "main"), "albums")
if albums.description != "Table":
    fail("albums description %r" % albums.description)
press(albums)
data = wait_for("the Data panel", lambda: path(window, "Database workspace", "Data"))
if not has(path(window, "Database workspace", "Workspace views", "Data"), pyatspi.STATE_SELECTED):
    fail("the Data tab is not selected after opening a table")
rows = wait_for("the table's rows", lambda: child_named(data, "Table data"))
if rows.queryTable().nColumns < 2 or rows.queryTable().nRows < 1:
    fail("albums data is %dx%d" % (rows.queryTable().nRows, rows.queryTable().nColumns))
wait_for("albums selected", lambda: has(child_named(child_named(tree, "main"), "albums"),
                                        pyatspi.STATE_SELECTED))

# The command palette, opened with Control+K, then searched and run through AT-SPI.
x, y = window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)[:2]
pyatspi.Registry.generateMouseEvent(x + 600, y + 400, "abs")
time.sleep(0.3)
# Key codes of Xvfb's default map: 37 is Control_L, 45 is k.
pyatspi.Registry.generateKeyboardEvent(37, None, pyatspi.KEY_PRESS)
pyatspi.Registry.generateKeyboardEvent(45, None, pyatspi.KEY_PRESSRELEASE)
pyatspi.Registry.generateKeyboardEvent(37, None, pyatspi.KEY_RELEASE)
palette = wait_for("the palette", lambda: child_named(window, "Command palette"))
field = role_child(palette, "text")
field.queryEditableText().setTextContents("zzqqxx")
wait_for("the empty answer", lambda: role_child(palette, "list").description ==
         "No results for \u201czzqqxx\u201d")
field.queryEditableText().setTextContents("export")
results = role_child(palette, "list")
wait_for("Export CSV found", lambda: any(c.name == "Export CSV" for c in results))
field.queryEditableText().setTextContents("tracks")
wait_for("tracks found", lambda: any(c.name == "tracks" for c in role_child(palette, "list")))
hit = [c for c in role_child(palette, "list") if c.name == "tracks"][0]
if hit.getRoleName() != "list item":
    fail("palette result role %r" % hit.getRoleName())
if not hit.description.endswith("Browse rows"):
    fail("the result does not say what it runs: %r" % hit.description)
press(hit)
actions = wait_for("the result's actions",
                   lambda: [c for c in role_child(palette, "list") if c.name == "Browse rows"])
if field.queryText().getText(0, -1) != "tracks":
    fail("the query text after Enter is %r" % field.queryText().getText(0, -1))
press(actions[0])
wait_for("the palette to close", lambda: child_named(window, "Command palette") is None)
wait_for("tracks browsed", lambda: has(child_named(child_named(tree, "main"), "tracks"),
                                       pyatspi.STATE_SELECTED))
print("a11y controls client: ok")
