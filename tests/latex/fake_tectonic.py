#!/usr/bin/python3 -S
# A stand-in for the preview's TeX engine in tests. The scenario file named
# by VORELLE_FAKE_TECTONIC_SCENARIO (a JSON object) says what each run does:
#   {"attempts": [{"status": 1, "stdout": "...", "stdout_repeat": 1,
#                  "stderr": "...", "pdf_bytes": 0, "hold": false,
#                  "grandchild": false, "flood": "stdout" | "file"}, ...]}
# Run N takes attempt N (the last one again beyond the list). Each run first
# appends a record line (argv, working folder, the engine's environment
# variables, nice value, main.tex, pid, pgid) to SCENARIO.record, then
# writes its outputs and main.pdf, may leave a grandchild holding both
# pipes, may hold (wait until killed) after touching SCENARIO.started, may
# flood (write without end to standard output, or to a file in its working
# folder, as TeX in an endless loop does), and exits with its status.
import json
import os
import sys
import time

scenario_path = os.environ["VORELLE_FAKE_TECTONIC_SCENARIO"]
with open(scenario_path) as f:
    scenario = json.load(f)
count_path = scenario_path + ".count"
try:
    with open(count_path) as f:
        run = int(f.read())
except FileNotFoundError:
    run = 0
with open(count_path, "w") as f:
    f.write(str(run + 1))
attempts = scenario["attempts"]
attempt = attempts[min(run, len(attempts) - 1)]

main_tex = ""
if os.path.exists("main.tex"):
    with open("main.tex", encoding="utf-8", errors="replace") as f:
        main_tex = f.read()

grandchild_pid = None
if attempt.get("grandchild"):
    import subprocess

    grandchild_pid = subprocess.Popen(["sleep", "600"]).pid

record = {
    "argv": sys.argv[1:],
    "cwd": os.getcwd(),
    "env": {k: os.environ.get(k) for k in ("TECTONIC_CACHE_DIR", "FONTCONFIG_FILE", "FONTCONFIG_PATH",
                                            "openin_any", "openout_any", "shell_escape", "TEXMFOUTPUT")},
    "nice": os.nice(0),
    "main_tex": main_tex,
    "pid": os.getpid(),
    "pgid": os.getpgid(0),
    "grandchild": grandchild_pid,
    "stdin_is_devnull": os.path.samestat(os.fstat(0), os.stat("/dev/null")),
}
with open(scenario_path + ".record", "a") as f:
    f.write(json.dumps(record) + "\n")

pdf_bytes = attempt.get("pdf_bytes", 0)
if pdf_bytes:
    with open("main.pdf", "wb") as f:
        head = b"%PDF-1.5\n"
        f.write(head[:pdf_bytes] + b"x" * max(0, pdf_bytes - len(head)))

sys.stdout.write(attempt.get("stdout", "") * attempt.get("stdout_repeat", 1))
sys.stdout.flush()
sys.stderr.write(attempt.get("stderr", "") * attempt.get("stderr_repeat", 1))
sys.stderr.flush()

flood = attempt.get("flood")
if flood:
    line = "Flooding " * 1000 + "\n"
    out = sys.stdout if flood == "stdout" else open("main.log", "w")
    while True:
        out.write(line)
        out.flush()

if attempt.get("hold"):
    with open(scenario_path + ".started", "w") as f:
        f.write(str(os.getpid()))
    while True:
        time.sleep(3600)

sys.exit(attempt.get("status", 0))
