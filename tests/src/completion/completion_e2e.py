#!/usr/bin/env python3
"""End to end on the real db-client binary: a query typed into the sample workspace's editor with
completion doing the names (a relation after FROM and JOIN, columns after an alias and a dot),
Escape and Control+Space, nothing offered inside a comment, Control+Enter running the statement
with the list open. Runs in the light and dark themes and at scale 2; the PNGs stay in
ARTEFACT_DIR for a person to look at.

    completion_e2e.py BINARY ARTEFACT_DIR
"""
import os
import shutil
import sys
import tempfile

# The shared helpers are imported from the source tree; leave no bytecode there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))

from driver import load_json, report, run_script, walk  # noqa: E402

LIST_ID = "sql-editor.completions"
EXPECTED_SQL = ("SELECT al.title, ar.name FROM albums al JOIN artists ar "
                "ON ar.artist_id = al.artist_id ORDER BY al.rating")

VARIANTS = {
    "light": {"VELM_THEME": "light"},
    "dark": {"VELM_THEME": "dark"},
    "scale2": {"VELM_THEME": "light", "QT_SCALE_FACTOR": "2"},
}


def script(out):
    def path(name):
        return os.path.join(out, name)
    return [
        "size 1280 800",
        "wait-idle",
        "semantic db.editor.sql press",
        "key a ctrl",
        'type "SELECT * FROM alb"',
        f"a11y {path('after_from.json')}",
        f"capture {path('after_from.png')}",
        "key Enter",
        'type " al JOIN art"',
        "key Enter",
        'type " ar ON ar.art"',
        "key Escape",
        f"a11y {path('escaped.json')}",
        "key Space ctrl",
        "key Enter",
        'type " = al.art"',
        "key Tab",
        # Back to the select list: columns of the alias defined further on.
        "key Home ctrl",
        *["key Right"] * 7,
        "key Delete",
        'type "al.ti"',
        f"a11y {path('alias_dot.json')}",
        f"capture {path('alias_dot.png')}",
        "key Enter",
        'type ", ar.na"',
        "key Down",
        "key Up",
        "key Enter",
        "key End ctrl",
        'type " -- sel"',
        f"a11y {path('comment.json')}",
        *["key Backspace"] * 7,
        'type " ORDER BY al.rating"',
        f"a11y {path('before_run.json')}",
        "key Enter ctrl",
        "wait-idle",
        f"a11y {path('after_run.json')}",
        "status",
        f"capture {path('after_run.png')}",
        f"doc {path('doc.json')}",
    ]


def completion_list(tree):
    for node in walk(tree):
        if node.get("id") == LIST_ID:
            return node
    return None


def check_variant(binary, name, env, out, problems):
    os.makedirs(out, exist_ok=True)
    scratch = tempfile.mkdtemp(prefix="completion-e2e-")
    try:
        done = run_script(binary, scratch, script(out), env=env)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    if done.returncode != 0:
        problems.append(f"{name}: exited {done.returncode}: {done.stderr[-2000:]}")
        return

    def expect_list(dump, first, value_start):
        lst = completion_list(load_json(os.path.join(out, dump)))
        if lst is None:
            problems.append(f"{name}: {dump}: no completion list")
            return
        labels = [c["label"] for c in lst.get("children", [])]
        if labels[:len(first)] != first:
            problems.append(f"{name}: {dump}: first entries {labels[:5]}, expected {first}")
        selected = [c["label"] for c in lst.get("children", []) if "selected" in c["states"]]
        if selected != [first[0]]:
            problems.append(f"{name}: {dump}: selected {selected}")
        if not (lst.get("value") or "").startswith(value_start):
            problems.append(f"{name}: {dump}: value {lst.get('value')!r}")

    def expect_no_list(dump):
        if completion_list(load_json(os.path.join(out, dump))) is not None:
            problems.append(f"{name}: {dump}: a completion list is open")

    expect_list("after_from.json", ["albums"], "albums, table, 1 of")
    expect_no_list("escaped.json")
    expect_list("alias_dot.json", ["title"], "title, column · ")
    expect_no_list("comment.json")
    expect_list("before_run.json", ["rating"], "rating, column")
    expect_no_list("after_run.json")
    # The editor keeps the focus throughout: the list never takes it.
    tree = load_json(os.path.join(out, "alias_dot.json"))
    editor = next((n for n in walk(tree) if n.get("id") == "sql-editor"), None)
    if editor is None or "focused" not in editor["states"]:
        problems.append(f"{name}: the editor lost focus while the list was open")
    sql = load_json(os.path.join(out, "doc.json")).get("editor", {}).get("sql")
    if sql != EXPECTED_SQL:
        problems.append(f"{name}: editor text {sql!r}")
    status = [line for line in done.stdout.splitlines() if line.startswith("success ")]
    if not status or "8 rows" not in status[0]:
        problems.append(f"{name}: status after the run: {done.stdout.splitlines()[-3:]}")


def main():
    binary, artefacts = sys.argv[1], sys.argv[2]
    problems = []
    for name, env in VARIANTS.items():
        check_variant(binary, name, env, os.path.join(artefacts, name), problems)
    return report(problems, f"completion e2e: {len(VARIANTS)} variants, PNGs in {artefacts}")


if __name__ == "__main__":
    sys.exit(main())
