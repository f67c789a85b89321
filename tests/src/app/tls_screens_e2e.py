#!/usr/bin/env python3
"""TLS per connection on the real db-client binary, offscreen, in light and dark, at 1280 x 800,
at the 819-pixel narrow width and at scale 2: the dialog's TLS section with typed paths, and the
first connection to the test run's TLS MariaDB, which asks about its certificate; accepting it
connects and keeps the certificate in the state folder, outside the workspace.

    tls_screens_e2e.py BINARY ARTEFACT_DIR
"""
import glob
import json
import os
import re
import struct
import sys
import tempfile

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "e2e"))

from driver import load_json, report, run_script, walk  # noqa: E402

SIZES = {"wide": dict(size=(1280, 800)), "narrow": dict(size=(819, 800)),
         "scale2": dict(size=(1280, 800), scale=2, env={"QT_SCALE_FACTOR": "2"})}


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    return struct.unpack(">II", head[16:24]) if head[:8] == b"\x89PNG\r\n\x1a\n" else None


def find(tree, **want):
    for n in walk(tree):
        if all(n.get(k) == v for k, v in want.items()):
            return n
    return None


def new_connection(port, password, mode):
    return ["semantic db.new-connection press", "semantic db.modal.engine:mysql press",
            'semantic db.modal.field:name set-value "TLS server"',
            "semantic db.modal.field:host set-value 127.0.0.1",
            f"semantic db.modal.field:port set-value {port}",
            "semantic db.modal.field:database set-value velm_test",
            "semantic db.modal.field:user set-value velm",
            f"semantic db.modal.field:password set-value {json.dumps(password)}",
            f"semantic db.modal.tls-mode:{mode} press"]


def screens(binary, artefacts, theme, key, layout, port, password):
    width, height = layout["size"]
    scale = layout.get("scale", 1)
    stem = f"{theme}-{key}"
    problems = []
    with tempfile.TemporaryDirectory(prefix="db-client-tls-") as scratch:
        shots = {name: (os.path.join(artefacts, f"tls-{name}-{stem}.png"),
                        os.path.join(artefacts, f"tls-{name}-{stem}.a11y.json"))
                 for name in ("dialog", "certificate", "connected")}
        look = lambda name: [f"a11y {json.dumps(shots[name][1])}",  # noqa: E731
                             f"capture {json.dumps(shots[name][0])}"]
        lines = ([f"size {width} {height}", "wait-idle"] +
                 new_connection(port, password, "verify-full") +
                 ["semantic db.modal.field:tls-ca-file set-value /etc/velm/ca.crt",
                  "semantic db.modal.field:tls-cert-file set-value /home/ana/client.crt",
                  "semantic db.modal.field:tls-key-file set-value /home/ana/client.key",
                  "wait-idle"] + look("dialog") +
                 ["semantic db.modal.tls-mode:prefer press",
                  "semantic db.modal.field:tls-ca-file set-value \"\"",
                  "semantic db.modal.field:tls-cert-file set-value \"\"",
                  "semantic db.modal.field:tls-key-file set-value \"\"",
                  "semantic db.modal.save press", "wait-idle", "sleep 1500", "wait-idle"] +
                 look("certificate") +
                 ["semantic db.tls-certificate.accept press", "wait-idle", "sleep 1500",
                  "wait-idle"] + look("connected"))
        proc = run_script(binary, scratch, lines, args=["--empty"],
                          env={"VELM_THEME": theme, **layout.get("env", {})})
        if proc.returncode != 0:
            return [f"{stem}: exit {proc.returncode}: {proc.stderr.strip()}"]
        for name, (png, _) in shots.items():
            if png_size(png) != (width * scale, height * scale):
                problems.append(f"{stem}: {name} capture is {png_size(png)}")
        dialog = load_json(shots["dialog"][1])
        full = find(dialog, id="db.modal.tls-mode:verify-full")
        if not full or "checked" not in full.get("states", []):
            problems.append(f"{stem}: verify-full is not the checked mode")
        ca = find(dialog, id="db.modal.field:tls-ca-file")
        if not ca or ca.get("value") != "/etc/velm/ca.crt":
            problems.append(f"{stem}: the CA field is {ca}")
        question = load_json(shots["certificate"][1])
        prompt = find(question, id="db.tls-certificate")
        if not prompt:
            problems.append(f"{stem}: no certificate question: {json.dumps(question)[:300]}")
        else:
            text = prompt.get("description", "")
            if not re.search(r"127\.0\.0\.1:\d+ .*([0-9A-F]{2}:){31}[0-9A-F]{2}.*Subject: ", text):
                problems.append(f"{stem}: the question says {text!r}")
            cancel = find(prompt, id="db.tls-certificate.cancel")
            if not cancel or "focused" not in cancel.get("states", []):
                problems.append(f"{stem}: Cancel is not focused first")
        after = json.dumps(load_json(shots["connected"][1]))
        if "db.tls-certificate" in after or "Connected to TLS server" not in after:
            problems.append(f"{stem}: not connected after accepting: {after[:300]}")
        state = os.path.join(scratch, "state", "app.velm.db-client")
        pins = glob.glob(os.path.join(state, "tls_pins", "*.pem"))
        if len(pins) != 1 or (os.stat(pins[0]).st_mode & 0o777) != 0o600:
            problems.append(f"{stem}: pinned files {pins}")
        settings = open(os.path.join(state, "connection_settings.json")).read()
        if "tls_pinned_sha256" not in settings:
            problems.append(f"{stem}: no pinned fingerprint in {settings}")
        for path in glob.glob(os.path.join(scratch, "workspace", "**"), recursive=True):
            if os.path.isfile(path):
                data = open(path, "rb").read()
                if password.encode() in data or b"BEGIN CERTIFICATE" in data:
                    problems.append(f"{stem}: {path} holds a secret or the pin")
    return problems


def main():
    binary, artefacts = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    port = os.environ.get("VELM_TEST_MYSQL_TLS_PORT")
    password = os.environ.get("VELM_TEST_MYSQL_PASSWORD")
    if not port or not password:
        print("no TLS MariaDB test server: skipped", file=sys.stderr)
        return 77
    os.makedirs(artefacts, exist_ok=True)
    problems = []
    for theme in ("light", "dark"):
        for key, layout in SIZES.items():
            problems += screens(binary, artefacts, theme, key, layout, port, password)
    return report(problems, f"TLS dialog and certificate question in {len(SIZES) * 2} layouts; "
                            f"captures in {artefacts}")


if __name__ == "__main__":
    sys.exit(main())
