"""The SSH key file's Choose… button on the real program, offscreen: reached with Tab from the key
file field, Space opens the open-file dialog (answered by the script's `open-answer`), its file
fills the field and focus returns to it; a cancelled dialog keeps what was typed. PNGs of the
section in both themes, wide and at 819 px, stay in the build tree for a person to look at.

    ssh_key_choose_e2e.py DB_CLIENT OUT_DIR
"""
import json
import os
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))

from driver import load_json, report, run_script, walk  # noqa: E402

KEY_FIELD = "db.modal.field:ssh-key-file"
CHOOSE = "db.modal.ssh-key-choose"


def node(tree, id):
    return next((n for n in walk(tree) if n.get("id") == id), None)


def main():
    binary, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    problems = []
    for theme in ("light", "dark"):
        for width, height in ((1280, 800), (819, 700)):
            name = "%s_%d" % (theme, width)
            with tempfile.TemporaryDirectory(prefix="db-client-ssh-key-") as scratch:
                key = os.path.join(scratch, "id_ed25519")
                with open(key, "w", encoding="utf-8"):
                    pass

                def dump(step):
                    return os.path.join(scratch, step + ".json")

                def png(step):
                    return os.path.join(out_dir, "ssh_key_%s_%s.png" % (step, name))

                lines = [f"size {width} {height}", "wait-idle",
                         "semantic db.modal.ssh press", "semantic db.modal.ssh-auth:key_file press",
                         f"semantic {KEY_FIELD} focus", "type typed-key", "key Tab", "wait-idle",
                         "a11y " + json.dumps(dump("tabbed")), "capture " + json.dumps(png("focus")),
                         "open-answer cancel", "key Space", "wait-idle",
                         "a11y " + json.dumps(dump("cancelled")),
                         "open-answer " + json.dumps(key), "key Space", "wait-idle",
                         "a11y " + json.dumps(dump("chosen")), "capture " + json.dumps(png("chosen"))]
                proc = run_script(binary, scratch, lines, args=["--connect"],
                                  env={"VELM_THEME": theme, "HOME": scratch})
                if proc.returncode != 0:
                    problems.append("%s: exit %d: %s" % (name, proc.returncode,
                                                         proc.stderr.strip()))
                    continue
                trees = {s: load_json(dump(s)) for s in ("tabbed", "cancelled", "chosen")}

                def check(ok, message):
                    if not ok:
                        problems.append("%s: %s" % (name, message))

                choose = node(trees["tabbed"], CHOOSE)
                check(choose is not None and choose.get("role") == "button",
                      "no Choose… button beside the key file field")
                if choose is None:
                    continue
                check("focused" in choose.get("states", []), "Tab did not reach Choose…")
                field = node(trees["tabbed"], KEY_FIELD)
                bounds, own = field.get("bounds"), choose.get("bounds")
                check(bounds and own and own["x0"] >= bounds["x1"],
                      "Choose… overlaps the key file field: %s %s" % (bounds, own))
                check(node(trees["cancelled"], KEY_FIELD).get("value") == "typed-key",
                      "a cancelled dialog changed the field")
                chosen = node(trees["chosen"], KEY_FIELD)
                check(chosen.get("value") == key, "the chosen file is not in the field: %s"
                      % chosen.get("value"))
                check("focused" in chosen.get("states", []), "focus did not return to the field")
    return report(problems, "%d problems" % len(problems))


if __name__ == "__main__":
    sys.exit(main())
