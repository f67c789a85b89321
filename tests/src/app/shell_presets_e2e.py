#!/usr/bin/env python3
"""Drives the real db-client binary through every preset screen, offscreen, in light and dark.

For each screen an automation script sets the size, waits until the window is idle, writes the
accessibility dump and a PNG capture. The dump must hold the nodes the screen is expected to
show (and lack the ones it must not); the PNGs stay in the artefact folder for people to look at.

    shell_presets_e2e.py BINARY ARTEFACT_DIR [CASE ...]
"""
import json
import os
import re
import struct
import sys
import tempfile

# The shared helpers are imported from the source tree; leave no bytecode there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))

from driver import load_json, report, run_script, walk  # noqa: E402

SEP = "  \u00b7  "
SAMPLE_SUMMARY = "Sample \u00b7 chinook" + SEP + "SQLite" + SEP + r"\d+ tables"
PRESET_ERROR = "Connection refused \u2014 retry when the server is reachable"


def node(**want):
    return want


# Each expectation names a node by id (or by role and label) and what it must carry.
DEFAULT_NODES = [
    node(id="db.sidebar", role="region", label="Database navigator"),
    node(id="db.tab:query", role="tab", states=["selected"]),
    node(id="db.tab:data", role="tab", not_states=["selected"]),
    node(id="db.status", role="status", value=SAMPLE_SUMMARY + SEP + r"\d+ rows? \u00b7 .* ms"),
    node(id="db.query-results", role="table"),
    node(id="db.editor.sql", value=r"(?s)SELECT al\.title AS album.*DESC;"),
    node(id_prefix="db.connection.remove:", count=2),
    node(id="db.sidebar.toggle", absent=True),
    node(role="dialog", absent=True),
]

DIALOG_NODES = [
    node(role="dialog", label="New database connection",
         description="Enter connection details. Passwords stay on this device."),
    node(id="db.modal.engine:postgres", states=["selected"]),
    node(id="db.modal.engine:sqlite", not_states=["selected"]),
    node(id="db.modal.field:name", label="Connection name", value="New connection",
         states=["focused"]),
    node(id="db.modal.field:host", value="localhost"),
    node(id="db.modal.field:port", value="5432"),
    node(id="db.modal.field:database", value=""),
    node(id="db.modal.field:password", states=["protected"], no_value=True),
    node(id="db.modal.field:file-path", absent=True),
    node(id="db.modal.cancel", role="button", label="Cancel"),
    node(id="db.modal.save", role="button", label="Save connection"),
    # While the dialog is open its subtree replaces the window's.
    node(id="db.status", absent=True),
]


def with_status(value):
    return [n for n in DEFAULT_NODES if n.get("id") != "db.status"] + [
        node(id="db.status", role="status", value=value)]


CASES = {
    "default": dict(nodes=DEFAULT_NODES),
    "default_narrow": dict(size=(819, 700), nodes=[
        node(id="db.sidebar.toggle", role="toggle-button", label="Toggle database navigator",
             not_states=["checked"]),
        node(id="db.status", role="status"),
    ]),
    # Two physical pixels per logical one: the pointer still hits the logical rectangles (the
    # remove button of the hovered third row).
    "scale2": dict(env={"QT_SCALE_FACTOR": "2"}, scale=2,
                   extra=["move 200 140", "click 244 134"], nodes=[
        node(id_prefix="db.connection.remove:", count=1),
        node(role="button", label="Shop \u00b7 staging", absent=True),
        node(role="button", label="Analytics \u00b7 prod"),
    ]),
    "empty": dict(args=["--empty"], nodes=[
        node(id="db.new-connection", role="button", label="New connection"),
        node(role="group", label="No connection yet"),
        node(id="db.status", absent=True),
    ]),
    "status": dict(args=["--status"], nodes=DEFAULT_NODES),
    "connect": dict(args=["--connect"], nodes=DIALOG_NODES),
    # Typed into the masked field: the text reaches neither the dump nor the picture's labels.
    "connect_password": dict(args=["--connect"],
                             extra=["key Tab"] * 5 + ["type hunter2"],
                             nodes=[node(id="db.modal.field:password", states=["protected", "focused"],
                                         no_value=True)]),
    "confirm": dict(args=["--confirm"], nodes=DEFAULT_NODES),
    "table": dict(env={"DB_CLIENT_TABLE": "tracks"}, nodes=DEFAULT_NODES + [
        node(id="db.table:main\u0000tracks", states=["selected"]),
        node(id="db.table:main\u0000albums", not_states=["selected"]),
    ]),
    "tab_data": dict(env={"DB_CLIENT_TABLE": "tracks", "DB_CLIENT_TAB": "data"}, nodes=[
        node(id="db.tab:data", role="tab", states=["selected"]),
        node(id="db.tab:query", role="tab", not_states=["selected"]),
        node(id="db.tab-panel", label="Data"),
    ]),
    "tab_structure": dict(env={"DB_CLIENT_TAB": "structure"}, nodes=[
        node(id="db.tab:structure", role="tab", states=["selected"]),
        node(id="db.tab-panel", label="Structure"),
    ]),
    "tab_other": dict(env={"DB_CLIENT_TAB": "Data"}, nodes=[
        node(id="db.tab:query", role="tab", states=["selected"]),
    ]),
    "modal": dict(env={"DB_CLIENT_MODAL": "1"}, nodes=DIALOG_NODES),
    "error": dict(env={"DB_CLIENT_ERROR": ""},
                  nodes=with_status(SAMPLE_SUMMARY + SEP + "error")),
    "confirm_env": dict(env={"DB_CLIENT_CONFIRM": "1"}, nodes=DEFAULT_NODES),
    "combined": dict(env={"DB_CLIENT_TABLE": "albums", "DB_CLIENT_TAB": "data",
                          "DB_CLIENT_ERROR": "1"}, nodes=[
        node(id="db.tab:data", role="tab", states=["selected"]),
        node(id="db.table:main\u0000albums", states=["selected"]),
        node(id="db.status", role="status", value=SAMPLE_SUMMARY + SEP + "error"),
    ]),
}


def matches(n, want):
    if "id" in want and n.get("id") != want["id"]:
        return False
    if "id_prefix" in want and not (n.get("id") or "").startswith(want["id_prefix"]):
        return False
    if "role" in want and n.get("role") != want["role"]:
        return False
    if "label" in want and "id" not in want and n.get("label") != want["label"]:
        return False
    return True


def check(tree, want):
    """Problems with one expectation, as text."""
    found = [n for n in walk(tree) if matches(n, want)]
    if want.get("absent"):
        return [f"unexpected node {want}"] if found else []
    if "count" in want:
        if len(found) != want["count"]:
            return [f"{len(found)} nodes match {want}, expected {want['count']}"]
        return []
    if not found:
        return [f"no node matches {want}"]
    n = found[0]
    problems = []
    for key in ("label", "description"):
        if key in want and n.get(key) != want[key]:
            problems.append(f"{want.get('id', want)}: {key} is {n.get(key)!r}")
    if "value" in want:
        value = n.get("value")
        if value is None or not re.fullmatch(want["value"], value):
            problems.append(f"{want.get('id', want)}: value {value!r} !~ {want['value']!r}")
    if want.get("no_value") and n.get("value") is not None:
        problems.append(f"{want.get('id', want)}: carries a value")
    states = n.get("states", [])
    for s in want.get("states", []):
        if s not in states:
            problems.append(f"{want.get('id', want)}: not {s} (states {states})")
    for s in want.get("not_states", []):
        if s in states:
            problems.append(f"{want.get('id', want)}: unexpectedly {s}")
    return problems


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def run_case(binary, artefacts, name, case, theme):
    width, height = case.get("size", (1280, 800))
    stem = f"{name}-{theme}"
    png = os.path.join(artefacts, stem + ".png")
    dump = os.path.join(artefacts, stem + ".a11y.json")
    with tempfile.TemporaryDirectory(prefix="db-client-shell-") as scratch:
        lines = ([f"size {width} {height}", "wait-idle"] + case.get("extra", []) +
                 [f"a11y {json.dumps(dump)}", f"capture {json.dumps(png)}"])
        proc = run_script(binary, scratch, lines, args=case.get("args", []),
                          env={"VELM_THEME": theme, **case.get("env", {})})
    if proc.returncode != 0:
        return [f"{stem}: exit {proc.returncode}: {proc.stderr.strip()}"]
    problems = []
    size = png_size(png) if os.path.exists(png) else None
    scale = case.get("scale", 1)
    if size != (width * scale, height * scale):
        problems.append(f"{stem}: capture is {size}, expected {(width * scale, height * scale)}")
    tree = load_json(dump)
    for want in case["nodes"]:
        problems += [f"{stem}: {p}" for p in check(tree, want)]
    text = json.dumps(tree)
    if "hunter2" in text:
        problems.append(f"{stem}: a password reached the accessibility tree")
    return problems


def main():
    binary, artefacts = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    names = sys.argv[3:] or list(CASES)
    os.makedirs(artefacts, exist_ok=True)
    problems = []
    for name in names:
        for theme in ("light", "dark"):
            problems += run_case(binary, artefacts, name, CASES[name], theme)
    return report(problems, f"{len(names)} screens in light and dark; captures in {artefacts}")


if __name__ == "__main__":
    sys.exit(main())
