#!/usr/bin/env python3
"""The window's accessibility tree on every preset screen, compared node by node.

For each screen the real db-client binary runs offscreen on an automation script that waits until
the window is idle and writes the accessibility dump. The whole tree of the window's own nodes is
compared with the expected one: role, label, description, value, identifier, states, whether it
has bounds, and the children in order. Nodes of child widgets (the editor child, the divider, the
height menu) describe themselves and are only checked for presence.

    a11y_presets_e2e.py BINARY [CASE ...]
"""
import json
import os
import re
import sys
import tempfile

# The shared helpers are imported from the source tree; leave no bytecode there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))

from driver import load_json, report, run_script  # noqa: E402

ANY = object()


class Re:
    def __init__(self, pattern):
        self.pattern = pattern

    def matches(self, text):
        return isinstance(text, str) and re.fullmatch(self.pattern, text, re.S) is not None

    def __repr__(self):
        return f"Re({self.pattern!r})"


UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"
SEP = "  \u00b7  "
DOT = " \u00b7 "
SAMPLE = "Sample \u00b7 chinook"
SAMPLE_SUMMARY = SAMPLE + SEP + "SQLite" + SEP + "7 tables"
RESULT_SUMMARY = r"8 rows \u00b7 \d+\.\d ms"
# The editor widget has no node of its own: the window's "SQL query" node stands for it.
CHILD_WIDGETS = {"db.query-divider", "db.query-resize-menu"}
RELATIONS = [("track_catalog", "View"), ("albums", "Table"), ("artists", "Table"),
             ("customers", "Table"), ("genres", "Table"), ("invoices", "Table"),
             ("tracks", "Table")]


def n(role, label, id=None, description=None, value=None, states=(), bounds=True, children=()):
    return dict(role=role, label=label, id=id, description=description, value=value,
                states=states, bounds=bounds,
                children=children if children is ANY else list(children))


def connection_item(name, subtitle, sample=False, active=False, bounds=True):
    children = [n("button", name, Re("db.connection:" + UUID), description=subtitle,
                  states=["connected"] if active else [], bounds=bounds)]
    if not sample:
        children.append(n("button", "Remove " + name, Re("db.connection.remove:" + UUID),
                          bounds=ANY))
    return n("list-item", name, Re(UUID), description="connected" if active else None,
             bounds=bounds, children=children)


def navigator(selected=None, bounds=True):
    items = [
        connection_item(SAMPLE, "in-memory", sample=True, active=True, bounds=bounds),
        connection_item("Analytics \u00b7 prod", "analytics.internal:5432/analytics",
                        bounds=bounds),
        connection_item("Shop \u00b7 staging", "shop.staging:3306/shop", bounds=bounds),
    ]
    relations = [n("tree-item", name, "db.table:main\u0000" + name, description=kind,
                   states=["selected"] if name == selected else [], bounds=bounds)
                 for name, kind in RELATIONS]
    return n("region", "Database navigator", "db.sidebar", bounds=bounds, children=[
        n("list", "Connections", "db.connections", bounds=False, children=items),
        n("button", "New connection", "db.new-connection", description="Shortcut: Control N",
          bounds=bounds),
        n("tree", "Schema", "db.schema-tree", bounds=bounds, children=[
            n("tree-item", "main", "db.schema:main", states=["expanded"], bounds=bounds,
              children=relations)]),
    ])


def workspace(tab="Query", status=SAMPLE_SUMMARY + SEP + RESULT_SUMMARY):
    on_query = tab == "Query"
    tabs = [n("tab", label, "db.tab:" + label.lower(),
              states=["selected"] if label == tab else [])
            for label in ("Query", "Data", "Structure")]
    panel = [
        n("label", Re(r"main\.\w+   \u00b7   rows .*"), "db.data.line", bounds=False),
        # Headers and the cells in view; the AT-SPI test reads them.
        n("table", "Table data", "db.data-results", description=Re(r"\d+ rows \u00b7 .*"),
          children=ANY),
        n("status", Re(status), "db.status", value=Re(status), bounds=False),
    ] if tab == "Data" else [
        n("label", Re(r"\w+   \(\d+ columns.*\)"), "db.structure.title", bounds=False),
        n("table", "COLUMNS", "db.structure:COLUMNS", bounds=False, children=ANY),
        n("table", "KEYS", "db.structure:KEYS", bounds=False, children=ANY),
        n("table", "INDEXES", "db.structure:INDEXES", bounds=False, children=ANY),
        n("status", Re(status), "db.status", value=Re(status), bounds=False),
    ] if tab == "Structure" else [
        n("toolbar", "Query tools", "db.query-toolbar", bounds=on_query, children=[
            n("button", "Run query", "db.query.run", description="Shortcut: Control Enter",
              bounds=on_query),
            n("button", "SQL snippets", "db.query.snippets", bounds=on_query),
        ]),
        n("text-editor", "SQL query", "db.editor.sql", value=Re(r"SELECT al\.title AS album.*"),
          states=["focusable"], bounds=on_query),
    ]
    if tab == "Data":
        # The sample's tables fit on one page: no pager button can move. The pager sits in the
        # table line, before the rows.
        line = Re(r"main\.\w+ .* rows 1\u2013\d+ .*")
        panel.insert(1, n("toolbar", "Pages", "db.data.pager", value=line, bounds=False, children=[
            n("button", "Export all rows to CSV", "db.data.export-all")] + [
            n("button", label + " page", "db.data.page:" + label.lower(), states=["disabled"])
            for label in ("First", "Previous", "Next", "Last")] + [
            n("text-field", "Go to row", "db.data.go-to-row", value="", states=["focusable"])]))
    if on_query:
        panel += [
            n("table", "Query results", "db.query-results", value=Re(RESULT_SUMMARY),
              description=Re(RESULT_SUMMARY), bounds=on_query, children=ANY),
            n("status", Re(status), "db.status", value=Re(status), bounds=ANY),
        ]
    return n("region", "Database workspace", "db.workspace", children=[
        n("tab-list", "Workspace views", "db.tabs", bounds=False, children=tabs),
        n("tab-panel", tab, "db.tab-panel", bounds=False, children=panel),
    ])


def window(*children):
    return n("window", "Database Client", None,
             description="Collaborative database connections and SQL workspace",
             children=children)


def default_window(**kw):
    confirm = kw.pop("confirm", None)
    children = [navigator(kw.pop("selected", None)), workspace(**kw)]
    if confirm:
        children.append(n("alert-dialog", "Run destructive statement?", "db.confirm",
                          description="Connection: " + SAMPLE + DOT + "in-memory\n" + confirm,
                          children=[
                              n("button", "Cancel", "db.confirm.cancel", description="Escape",
                                states=["focused", "focusable"]),
                              n("button", "Run", "db.confirm.run",
                                description="Shortcut: Control Enter", states=["focusable"])]))
    return window(*children)


PREFER = "TLS when the server offers it; a certificate without a CA is asked about"
TLS_MODES = [
    ("Disable", "disable", "No TLS"),
    ("Prefer", "prefer", PREFER),
    ("Require", "require", "TLS or no connection; a certificate without a CA is asked about"),
    ("Verify CA", "verify-ca", "TLS with a certificate signed by the CA"),
    ("Verify full", "verify-full", "TLS with a certificate signed by the CA for this host name"),
]
TLS_FILES = [("TLS CA file", "ca-file"), ("TLS client certificate file", "cert-file"),
             ("TLS client key file", "key-file")]
FILES_NOTE = "Type the paths (no file picker here); they stay on this computer."


def dialog_window():
    fields = [("Connection name", "name", "New connection"), ("Host", "host", "localhost"),
              ("Port", "port", "5432"), ("Database", "database", ""), ("User", "user", "")]
    children = [n("group", "Database engine", bounds=False, children=[
        n("radio-item", "SQLite", "db.modal.engine:sqlite", states=["unchecked"]),
        n("radio-item", "PostgreSQL", "db.modal.engine:postgres", states=["selected", "checked"]),
        n("radio-item", "MySQL", "db.modal.engine:mysql", states=["unchecked"]),
    ])]
    for i, (label, name, value) in enumerate(fields):
        states = ["focused", "focusable"] if i == 0 else ["focusable"]
        children.append(n("text-field", label, "db.modal.field:" + name, value=value,
                          states=states))
    children += [
        n("text-field", "Password", "db.modal.field:password", states=["protected", "focusable"]),
        n("check-box", "SSH tunnel", "db.modal.ssh",
          description="Reach the database through an SSH server", states=["unchecked", "focusable"]),
        n("group", "TLS mode", description=PREFER, states=["focusable"], bounds=False, children=[
            n("radio-item", label, "db.modal.tls-mode:" + mode, description=about,
              states=["selected", "checked"] if mode == "prefer" else ["unchecked"])
            for label, mode, about in TLS_MODES]),
    ] + [n("text-field", label, "db.modal.field:tls-" + name, description=FILES_NOTE, value="",
           states=["focusable"]) for label, name in TLS_FILES] + [
        n("button", "Cancel", "db.modal.cancel"),
        n("button", "Save connection", "db.modal.save"),
    ]
    return n("window", "Database Client", None, children=[
        n("dialog", "New database connection", None,
          description="Enter connection details. Passwords stay on this device.",
          children=children)])


ERROR_STATUS = SAMPLE_SUMMARY + SEP + "error"

CASES = {
    "default": dict(tree=default_window(), child_widgets=True),
    "narrow": dict(size=(819, 700), tree=window(
        navigator(bounds=ANY), workspace(),
        n("toggle-button", "Toggle database navigator", "db.sidebar.toggle",
          states=["unchecked"]))),
    "empty": dict(args=["--empty"], tree=n("window", "Database Client", None, children=[
        n("group", "No connection yet",
          description="Connect to a PostgreSQL, MySQL or SQLite database to browse its schema "
                      "and run queries.", children=[
            n("button", "New connection", "db.new-connection", states=["focusable"])])])),
    "status": dict(args=["--status"], tree=default_window()),
    "connect": dict(args=["--connect"], tree=dialog_window()),
    "confirm": dict(args=["--confirm"], tree=default_window(confirm="DROP TABLE albums;")),
    "table": dict(env={"DB_CLIENT_TABLE": "tracks"}, tree=default_window(selected="tracks")),
    "tab_data": dict(env={"DB_CLIENT_TABLE": "tracks", "DB_CLIENT_TAB": "data"},
                     tree=default_window(selected="tracks", tab="Data")),
    "tab_structure": dict(env={"DB_CLIENT_TAB": "structure"},
                          tree=default_window(tab="Structure")),
    "modal": dict(env={"DB_CLIENT_MODAL": "1"}, tree=dialog_window()),
    "error": dict(env={"DB_CLIENT_ERROR": "1"}, tree=default_window(status=ERROR_STATUS)),
    "confirm_env": dict(env={"DB_CLIENT_CONFIRM": "1"},
                        tree=default_window(confirm="DELETE FROM tracks")),
    "combined": dict(env={"DB_CLIENT_TABLE": "albums", "DB_CLIENT_TAB": "data",
                          "DB_CLIENT_ERROR": "1"},
                     tree=default_window(selected="albums", tab="Data", status=ERROR_STATUS)),
}


def strip_child_widgets(node, found):
    kept = []
    for child in node.get("children", []):
        if child.get("id") in CHILD_WIDGETS:
            found.add(child["id"])
            continue
        strip_child_widgets(child, found)
        kept.append(child)
    node["children"] = kept


def same(want, got):
    if want is ANY:
        return True
    if isinstance(want, Re):
        return want.matches(got)
    return want == got


def compare(got, want, path):
    problems = []
    where = path + "/" + str(got.get("id") or got.get("label"))
    for key in ("role", "label", "description", "value", "id"):
        if not same(want[key], got.get(key)):
            problems.append(f"{where}: {key} is {got.get(key)!r}, expected {want[key]!r}")
    if want["states"] is not ANY and sorted(got.get("states", [])) != sorted(want["states"]):
        problems.append(f"{where}: states {got.get('states')}, expected {list(want['states'])}")
    if want["bounds"] is not ANY and (got.get("bounds") is not None) != want["bounds"]:
        problems.append(f"{where}: bounds {got.get('bounds')}, expected present={want['bounds']}")
    kids, wanted = got.get("children", []), want["children"]
    if wanted is ANY:
        return problems
    if len(kids) != len(wanted):
        problems.append(f"{where}: children {[k.get('id') or k.get('label') for k in kids]}, "
                        f"expected {[w['id'] or w['label'] for w in wanted]}")
        return problems
    for k, w in zip(kids, wanted):
        problems += compare(k, w, where)
    return problems


def run_case(binary, name, case):
    width, height = case.get("size", (1280, 800))
    with tempfile.TemporaryDirectory(prefix="db-client-a11y-") as scratch:
        dump = os.path.join(scratch, "tree.json")
        proc = run_script(binary, scratch,
                          [f"size {width} {height}", "wait-idle", f"a11y {json.dumps(dump)}"],
                          args=case.get("args", []), env=case.get("env", {}))
        if proc.returncode != 0:
            return [f"{name}: exit {proc.returncode}: {proc.stderr.strip()}"]
        tree = load_json(dump)
    found = set()
    strip_child_widgets(tree, found)
    problems = [f"{name}: {p}" for p in compare(tree, case["tree"], "")]
    if case.get("child_widgets") and not {"db.query-divider"} <= found:
        problems.append(f"{name}: child widget nodes missing, found {sorted(found)}")
    return problems


def main():
    binary = sys.argv[1]
    names = sys.argv[2:] or list(CASES)
    problems = []
    for name in names:
        problems += run_case(binary, name, CASES[name])
    return report(problems, f"{len(names)} screens, {len(problems)} problems")


if __name__ == "__main__":
    sys.exit(main())
