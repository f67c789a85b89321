"""The command line on the real program, offscreen: a SQLite file opens, joins the workspace and
is connected (once, however often it is opened); --readonly refuses writes; a missing file is an
error; a server URL opens the connection dialog with its fields and asks for the password; a URL
with a password is refused and none of it reaches the workspace folder.

    command_line_e2e.py DB_CLIENT
"""
import json
import os
import sqlite3
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))

from driver import load_json, run_script  # noqa: E402


def walk(node):
    yield node
    for c in node.get("children", []):
        yield from walk(c)


def find(tree, role, label=None):
    for n in walk(tree):
        if n.get("role") == role and (label is None or n.get("label") == label):
            return n
    return None


def run(binary, scratch, args, lines):
    dump = os.path.join(scratch, "tree.json")
    proc = run_script(binary, scratch, ["size 1280 800", "wait-idle"] + lines +
                      ["wait-idle", "status", "a11y " + json.dumps(dump)], args=args)
    if proc.returncode != 0:
        raise SystemExit("exit %d for %r: %s" % (proc.returncode, args, proc.stderr.strip()))
    status = [line for line in proc.stdout.splitlines()
              if line.split(" ")[0] in ("ready", "success", "error", "working")][-1]
    return status, load_json(dump)


def workspace_bytes(scratch):
    out = b""
    for root, _, files in os.walk(os.path.join(scratch, "workspace")):
        for f in files:
            with open(os.path.join(root, f), "rb") as fh:
                out += fh.read()
    return out


def main():
    binary = sys.argv[1]
    problems = []

    def check(ok, message):
        if not ok:
            problems.append(message)

    with tempfile.TemporaryDirectory(prefix="db-client-cli-") as scratch:
        db = os.path.join(scratch, "people.sqlite")
        with sqlite3.connect(db) as c:
            c.execute("CREATE TABLE people(id INTEGER PRIMARY KEY, name TEXT)")
            c.execute("INSERT INTO people(name) VALUES ('Ada'), ('Linus')")

        # A file: connected, in the workspace; opened again, still one connection.
        for attempt in (1, 2):
            status, tree = run(binary, scratch, [db], [])
            check(status == "success Connected to people.sqlite",
                  "file, run %d: status %r" % (attempt, status))
            items = [n for n in walk(tree) if n.get("role") == "list-item"]
            check([(n["label"], n.get("description")) for n in items] ==
                  [("people.sqlite", "connected")], "file, run %d: items %r" % (
                      attempt, [(n["label"], n.get("description")) for n in items]))
            check(find(tree, "tree-item", "people") is not None, "file: no people in the tree")

        # --table: once connected the table's rows are shown.
        status, tree = run(binary, scratch, ["--table", "people", db], [])
        tab = [n for n in walk(tree) if n.get("id") == "db.tab:data"]
        check(tab and "selected" in tab[0].get("states", []), "--table: the Data tab is not shown")
        check(find(tree, "table", "Table data") is not None, "--table: no rows shown")

        # Read-only: a write is refused by SQLite, the rows stay.
        insert = "INSERT INTO people(name) VALUES ('Grace')"
        status, _ = run(binary, scratch, ["--readonly", db], [
            "semantic db.editor.sql set-value " + json.dumps(insert), "semantic db.query.run default",
            "wait-idle", "semantic db.confirm.run default"])
        check(status.startswith("error ") and "readonly" in status, "read-only: status %r" % status)
        with sqlite3.connect(db) as c:
            check(c.execute("SELECT count(*) FROM people").fetchone()[0] == 2,
                  "read-only: the write went through")

        status, _ = run(binary, scratch, [os.path.join(scratch, "absent.db")], [])
        check(status.startswith("error No such database file"), "missing file: status %r" % status)

        # A server: the dialog with the URL's fields, the password asked.
        status, tree = run(binary, scratch, ["postgresql://alice@db.example:6543/shop"], [])
        dialog = find(tree, "dialog", "New database connection")
        check(dialog is not None, "server URL: no dialog")
        if dialog is not None:
            fields = {n["label"]: n.get("value") for n in walk(dialog) if n["role"] == "text-field"}
            for label, value in [("Host", "db.example"), ("Port", "6543"), ("Database", "shop"),
                                 ("User", "alice")]:
                check(fields.get(label) == value, "server URL: %s is %r" % (label,
                                                                            fields.get(label)))
            password = find(dialog, "text-field", "Password")
            check(password is not None and "focused" in password.get("states", []),
                  "server URL: the password field is not focused")

        # A password on the command line: refused, and never written.
        before = workspace_bytes(scratch)
        status, tree = run(binary, scratch, ["mysql://bob:s3cr3t-pw@db.example/sales"], [])
        check(status.startswith("error A password is never taken from the command line"),
              "password URL: status %r" % status)
        check(b"s3cr3t-pw" not in workspace_bytes(scratch), "password URL: the password was stored")
        check(b"db.example" not in workspace_bytes(scratch) or b"db.example" in before,
              "password URL: the connection was stored")
        check(find(tree, "dialog") is None, "password URL: a dialog opened")

    for p in problems:
        print("command line e2e: " + p, file=sys.stderr)
    if problems:
        sys.exit(1)
    print("command line e2e: ok")


main()
