"""Shared driver of the scripted end-to-end checks: runs the real db-client binary offscreen on an
automation script in a scratch folder, with the preset screens' variables cleared, and reads what
the script wrote (accessibility dumps, resource lists).

Each check puts this folder on sys.path and imports it.
"""
import json
import os
import subprocess
import sys

# Variables that pick a preset screen; a check sets the ones its case needs.
PRESET_VARIABLES = ["DB_CLIENT_TABLE", "DB_CLIENT_TAB", "DB_CLIENT_MODAL", "DB_CLIENT_ERROR",
                    "DB_CLIENT_CONFIRM"]


def client_env(scratch, script, extra=None):
    """The binary's environment: offscreen, reading `script`, with its state under `scratch`."""
    env = {k: v for k, v in os.environ.items() if k not in PRESET_VARIABLES}
    env.update(QT_QPA_PLATFORM="offscreen", VELM_SCRIPT=script,
               VELM_WORKSPACE=os.path.join(scratch, "workspace"), XDG_RUNTIME_DIR=scratch,
               XDG_STATE_HOME=os.path.join(scratch, "state"))
    env.update(extra or {})
    return env


def run_script(binary, scratch, lines, args=(), env=None, timeout=120):
    """Writes `lines` as the automation script and runs the binary on it to the end."""
    script = os.path.join(scratch, "screen.script")
    with open(script, "w", encoding="utf-8") as f:
        for line in lines:
            f.write(line + "\n")
    return subprocess.run([binary] + list(args), env=client_env(scratch, script, env),
                          cwd=scratch, capture_output=True, text=True, timeout=timeout)


def load_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def walk(tree):
    """Every node of an accessibility dump, depth first."""
    yield tree
    for child in tree.get("children", []):
        yield from walk(child)


def report(problems, summary):
    """Prints the problems and the summary line; the check's exit status."""
    for p in problems:
        print(p, file=sys.stderr)
    print(summary)
    return 1 if problems else 0
