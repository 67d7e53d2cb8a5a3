#!/usr/bin/env python3
"""The README's shell sessions, run as shown.

A fenced block whose info string is "console" is a session: each line that
begins with "$ " is a command, and the lines after it, up to the next
command or the closing fence, are what it writes on standard output and
standard error together, exactly as a terminal shows them (a CR LF ends
a line as an LF does, and a last line without its newline is a line).  A command that ends in
"# exit status N" must exit with N, every other with 0.

Each "## " section of the README (and the part before the first) starts in
a fresh copy of examples/, with the built programs first on the PATH, and
runs its sessions there in order, each command through sh, as the README's
"cp examples/* build/try/" step sets a reader up.  Commands that need root,
an install or the network (scripts/install-deps, apt-get, the builds) are
shown in "sh" blocks, which are not sessions and are never run.

usage: readme_sessions_test.py README EXAMPLES_DIR PROGRAMS_DIR
"""
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile

STATUS = re.compile(r"#\s*exit status (\d+)\s*$")
PROGRAMS = ("dravik", "dravik-check", "dravik-patch", "dravik-diff")


def sections(path):
    """The README's sections, each a list of sessions; a session is a list
    of (README line number, command, shown output lines)."""
    result = [[]]
    session = None
    fenced = False
    with open(path, encoding="utf-8") as readme:
        for number, line in enumerate(readme, 1):
            line = line.rstrip("\n")
            if line.startswith("```"):
                if fenced:
                    fenced = False
                    session = None
                else:
                    fenced = True
                    if line[3:].strip() == "console":
                        session = []
                        result[-1].append(session)
                continue
            if not fenced and line.startswith("## "):
                result.append([])
            if session is None:
                continue
            if line.startswith("$ "):
                session.append((number, line[2:], []))
            elif session:
                session[-1][2].append(line)
            else:
                sys.exit(f"README.md:{number}: a session's first line is not a command: {line}")
    if fenced:
        sys.exit("README.md: a fenced block is never closed")
    return result


def run(command, directory, env):
    """The command's status and what it wrote on both streams, as text."""
    done = subprocess.run(["sh", "-c", command], cwd=directory, env=env, stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    out = done.stdout.decode("utf-8", "surrogateescape").replace("\r\n", "\n")
    if out and not out.endswith("\n"):
        out += "\n"
    return done.returncode, out


def main():
    readme, examples, programs = (os.path.abspath(a) for a in sys.argv[1:4])
    env = dict(os.environ, PATH=programs + os.pathsep + os.environ.get("PATH", ""), LC_ALL="C.UTF-8")
    env.pop("NO_COLOR", None)
    failures = 0
    commands = []
    for sessions in sections(readme):
        if not sessions:
            continue
        with tempfile.TemporaryDirectory(prefix="readme-") as scratch:
            for name in os.listdir(examples):
                source = os.path.join(examples, name)
                if os.path.isfile(source):
                    shutil.copy(source, scratch)
            for session in sessions:
                for number, command, shown in session:
                    commands.append(command)
                    match = STATUS.search(command)
                    expected_status = int(match.group(1)) if match else 0
                    status, out = run(command, scratch, env)
                    expected = "".join(line + "\n" for line in shown)
                    if status != expected_status or out != expected:
                        failures += 1
                        print(f"README.md:{number}: $ {command}")
                        if status != expected_status:
                            print(f"  exit status {status}, the README shows {expected_status}")
                        if out != expected:
                            sys.stdout.writelines(difflib.unified_diff(
                                expected.splitlines(True), out.splitlines(True), "the README", "the run"))
    for program in PROGRAMS:
        if not any(re.search(rf"(^|[\s;&|(]){re.escape(program)}(\s|$)", c) for c in commands):
            failures += 1
            print(f"README.md: no session runs {program}")
    print(f"{len(commands)} commands of the README run, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
