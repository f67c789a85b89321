"""The destructive confirmation from the keyboard on the real program, offscreen: focus moves into
it (Cancel) and back to the editor; Escape cancels; Enter never runs the statement, Control+Enter
does; nothing typed reaches the editor behind it. PNGs of the open question in both themes stay in
the build tree for a person to look at.

    confirm_keys_e2e.py DB_CLIENT OUT_DIR
"""
import json
import os
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))

from driver import load_json, run_script  # noqa: E402

STATEMENT = "DELETE FROM genres WHERE genre_id < 0"


def find(node, id):
    if node.get("id") == id:
        return node
    for c in node.get("children", []):
        got = find(c, id)
        if got is not None:
            return got
    return None


def main():
    binary, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    problems = []
    for theme in ("light", "dark"):
        with tempfile.TemporaryDirectory(prefix="db-client-confirm-") as scratch:
            def dump(name):
                return os.path.join(scratch, name + ".json")

            lines = ["size 1280 800", "wait-idle",
                     "semantic db.editor.sql set-value " + json.dumps(STATEMENT),
                     "semantic db.editor.sql focus",
                     "key Enter ctrl", "wait-idle", "a11y " + json.dumps(dump("open")),
                     "capture " + json.dumps(os.path.join(out_dir, "confirm_%s.png" % theme)),
                     "key Escape", "wait-idle", "a11y " + json.dumps(dump("escaped")),
                     "key Enter ctrl", "wait-idle", "key Tab", "key Enter", "type x",
                     "wait-idle", "a11y " + json.dumps(dump("entered")),
                     "capture " + json.dumps(os.path.join(out_dir, "confirm_run_%s.png" % theme)),
                     "key Enter ctrl", "wait-idle", "a11y " + json.dumps(dump("ran"))]
            proc = run_script(binary, scratch, lines, env={"VELM_THEME": theme})
            if proc.returncode != 0:
                problems.append("%s: exit %d: %s" % (theme, proc.returncode, proc.stderr.strip()))
                continue
            trees = {n: load_json(dump(n)) for n in ("open", "escaped", "entered", "ran")}

            def check(ok, message):
                if not ok:
                    problems.append("%s: %s" % (theme, message))

            def states(tree, id):
                node = find(tree, id)
                return node.get("states", []) if node else None

            check(find(trees["open"], "db.confirm") is not None, "Control+Enter asked nothing")
            check("focused" in (states(trees["open"], "db.confirm.cancel") or []),
                  "Cancel is not focused when the question opens")
            check("focused" not in states(trees["open"], "db.editor.sql"),
                  "the editor keeps focus under the question")
            check(find(trees["escaped"], "db.confirm") is None, "Escape did not cancel")
            check("focused" in states(trees["escaped"], "db.editor.sql"),
                  "the editor did not get its focus back")
            check(find(trees["entered"], "db.confirm") is not None,
                  "Enter (on Run) closed the question")
            check("focused" in (states(trees["entered"], "db.confirm.run") or []),
                  "Tab did not move to Run")
            check(find(trees["entered"], "db.editor.sql").get("value") == STATEMENT,
                  "keys reached the editor behind the question")
            check(find(trees["ran"], "db.confirm") is None, "Control+Enter did not run")
            status = find(trees["ran"], "db.status").get("value", "")
            check("affected" in status or "0 rows" in status,
                  "the statement's status is %r" % status)
            for name in ("open", "escaped", "entered"):
                value = find(trees[name], "db.status").get("value", "")
                check("affected" not in value, "the statement ran before Control+Enter (%s)" % name)
    for p in problems:
        print("confirm keys e2e: " + p, file=sys.stderr)
    if problems:
        sys.exit(1)
    print("confirm keys e2e: ok")


main()
