#!/usr/bin/env python3
"""End to end on the real db-client binary: find a table through the search surface and browse
it, re-run a history entry, and export the result to CSV through the save dialog's answers.

Resource identifiers hold the sample connection's id, which is new at every launch, so the
automation script is fed through a named pipe: each step reads what the previous one wrote (the
search results, the published resources) and then sends the next commands.

    search_e2e.py BINARY ARTEFACT_DIR
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

# The shared helpers are imported from the source tree; leave no bytecode there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))

from driver import client_env, report, walk  # noqa: E402

DOT = "\u00b7"


class Script:
    def __init__(self, binary, scratch):
        self.scratch = scratch
        fifo = os.path.join(scratch, "script.fifo")
        os.mkfifo(fifo)
        env = client_env(scratch, fifo)
        self.out = open(os.path.join(scratch, "stdout"), "w+", encoding="utf-8")
        self.err = open(os.path.join(scratch, "stderr"), "w+", encoding="utf-8")
        self.proc = subprocess.Popen([binary], env=env, cwd=scratch, stdout=self.out,
                                     stderr=self.err)
        self.pipe = open(fifo, "w", encoding="utf-8")

    def send(self, *lines):
        for line in lines:
            self.pipe.write(line + "\n")
        self.pipe.flush()

    def json_file(self, name, timeout=60):
        """Asks for nothing: waits until the command already sent has written `name`."""
        path = os.path.join(self.scratch, name)
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("the program ended early: " + self.stderr())
            try:
                with open(path, encoding="utf-8") as f:
                    return json.load(f)
            except (OSError, ValueError):
                time.sleep(0.05)
        raise RuntimeError(f"{name} was never written")

    def finish(self):
        self.pipe.close()
        code = self.proc.wait(timeout=120)
        self.out.seek(0)
        return code, self.out.read().splitlines()

    def stderr(self):
        self.err.seek(0)
        return self.err.read()


def quote(text):
    return json.dumps(text)


def resource(resources, type_, title_pattern=".*"):
    found = [r for r in resources if r["type"] == type_ and re.fullmatch(title_pattern, r["title"])]
    if not found:
        raise RuntimeError(f"no {type_} resource titled {title_pattern!r}")
    return found


def run(binary, artefacts):
    problems = []
    with tempfile.TemporaryDirectory(prefix="db-client-search-") as scratch:
        os.chmod(scratch, 0o700)
        s = Script(binary, scratch)
        csv_path = os.path.join(scratch, "albums.csv")
        try:
            # The command palette: typing a table's name lists it first; Enter shows its
            # actions with the result's own selected, Enter runs it and the palette closes.
            s.send("size 1280 800", "wait-idle", "key k ctrl", "type albums", "wait-idle",
                   "a11y palette1.json", "key Enter", "a11y palette2.json", "key Enter",
                   "wait-idle", "a11y palette3.json")
            problems += palette_problems(s.json_file("palette1.json"),
                                         s.json_file("palette2.json"), s.json_file("palette3.json"))

            # Find the table through the search and run the result's own action.
            s.send("search tracks found.json")
            found = s.json_file("found.json")
            table = [r for r in found if r["title"] == "tracks" and r["subtitle"] == "main.tracks"]
            if not table or table[0]["action_id"] != "browse":
                raise RuntimeError(f"the search for tracks found {found[:3]}")
            s.send(f"invoke {quote(table[0]['resource_id'])} browse",
                   "semantic db.tab:data default", "wait-idle", "a11y browse.json",
                   "capture browse.png")
            tree = s.json_file("browse.json")
            panel = [n for n in walk(tree) if n.get("id") == "db.tab-panel"]
            if not panel or panel[0]["label"] != "Data":
                problems.append(f"after browsing, the tab panel is {panel[:1]}")

            # Re-run the start-up query from the local history.
            s.send("resources before.json")
            before = s.json_file("before.json")
            entries = resource(before, "database.query-history-entry", "Query 1 " + DOT + " .*")
            s.send(f"invoke {quote(entries[0]['id'])} run", "status", "resources after.json")
            after = s.json_file("after.json")
            titles = [r["title"] for r in after if r["type"] == "database.query-history-entry"]
            if len(titles) != 2 or not titles[1].startswith("Query 2 " + DOT + " 8 rows"):
                problems.append(f"history after the re-run: {titles}")

            # Export the re-run's result: written, then refused over the existing file, then
            # cancelled; a result that is no longer current is refused.
            result = resource(after, "database.query-result")[0]["id"]
            sample = resource(after, "database.connection", "Sample " + DOT + " chinook")[0]["id"]
            stale = json.dumps({"ExportCsv": {"connection_id": sample.split(":", 1)[1],
                                              "result_generation": 2}})
            # Started outside a tracked operation, the export still ends.
            current = json.dumps({"ExportCsv": {"connection_id": sample.split(":", 1)[1],
                                                "result_generation": 3}})
            # The grid sorted by its first column; the file keeps the result's own order.
            s.send("semantic db.tab:query default", "wait-idle", "click 305 231", "wait-idle",
                   "capture sorted.png")
            s.send(f"save-answer {quote(csv_path)}", f"invoke {quote(result)} export_csv",
                   "status", f"save-answer {quote(csv_path)}",
                   f"invoke {quote(result)} export_csv", "status", "save-answer cancel",
                   f"invoke {quote(result)} export_csv", "status",
                   "invoke database query \"SELECT 1 AS one\"", f"operation 1 {quote(stale)}",
                   f"save-answer {quote(csv_path + '.2')}", f"operation 2 {quote(current)}",
                   "wait-idle", "status")
            code, lines = s.finish()
        except Exception as e:  # report, but end the program first
            s.pipe.close()
            s.proc.kill()
            s.proc.wait()
            return [f"{e}; stderr: {s.stderr()}"]
        if code != 0:
            return [f"exit {code}: {s.stderr()}"]
        expected = [
            r"size 1280 800", r"idle after \d+ ms", r"key k ctrl", r"typed 6 characters",
            r"idle after \d+ ms", r"a11y palette1.json", r"key Enter", r"a11y palette2.json",
            r"key Enter", r"idle after \d+ ms", r"a11y palette3.json", r"wrote found.json",
            r"completed", r"taken", r"idle after \d+ ms", r"a11y browse.json",
            r"captured browse.png", r"wrote before.json",
            r"completed", r"success 8 rows \u00b7 \d+\.\d ms", r"wrote after.json",
            r"taken", r"idle after \d+ ms", r"click 305 231 left", r"idle after \d+ ms",
            r"captured sorted.png",
            r"save-answer .*", r"completed", r"success Exported 8 rows to " + re.escape(csv_path),
            r"save-answer .*", r"failed db_client.operation_failed: CSV export failed: File exists",
            r"error CSV export failed: File exists",
            r"save-answer cancel", r"completed", r"ready.*",
            r"completed", r"failed: the query result is no longer current",
            r"save-answer .*", r"completed", r"idle after \d+ ms",
            r"success Exported 1 rows to " + re.escape(csv_path + ".2"),
        ]
        if len(lines) != len(expected):
            problems.append(f"output has {len(lines)} lines, expected {len(expected)}: {lines}")
        for got, want in zip(lines, expected):
            if not re.fullmatch(want, got):
                problems.append(f"output {got!r} !~ {want!r}")
        shutil.copy(os.path.join(scratch, "sorted.png"), artefacts)
        with open(csv_path, "rb") as f:
            data = f.read()
        rows = data.split(b"\n")
        if rows[0] != b'"album","artist","rating","release_date"' or len(rows) != 10 or rows[-1]:
            problems.append(f"the CSV file holds {data[:200]!r}")
        if len(rows) > 1 and not rows[1].startswith(b'"Winter Sonatas"'):
            problems.append(f"the first row is {rows[1]!r}, not the result's first")
        if b"\r" in data or data.startswith(b"\xef\xbb\xbf"):
            problems.append("the CSV file has a carriage return or a byte-order mark")
    return problems


def palette_problems(results, actions, after):
    def palette(tree):
        found = [n for n in walk(tree) if n.get("id") == "velm.palette"]
        return found[0] if found else None

    def items(tree):
        return [(n["label"], "selected" in n["states"]) for n in walk(tree)
                if (n.get("id") or "").startswith("velm.palette.item:")]

    problems = []
    if palette(results) is None or items(results)[:1] != [("albums", True)]:
        problems.append(f"palette results {items(results)[:3]}")
    if palette(actions) is None or ("Browse rows", True) not in items(actions):
        problems.append(f"palette actions {items(actions)}")
    if palette(after) is not None:
        problems.append("the palette stayed open after browsing")
    return problems


def main():
    os.makedirs(sys.argv[2], exist_ok=True)
    problems = run(sys.argv[1], sys.argv[2])
    return report(problems, f"{len(problems)} problems")


if __name__ == "__main__":
    sys.exit(main())
