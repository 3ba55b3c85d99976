#!/usr/bin/python3
"""Listens to what the Orca screen reader says while a program walks its steps.

Usage: orca_listen.py [--transcript FILE] [--check] PROGRAM [ARGS...]

Starts Orca with its debug output (speech itself off), then the program, which prints
"step NAME" (or "stop NAME") when it begins a step and "ready" when the step is done,
then waits for a line on its standard input. After "ready" this waits until Orca has
been quiet for a moment, so that everything said about the step is in, and answers.
Every phrase Orca spoke is filed under the step it was spoken in.

With --check, each step's phrases are held to the table in orca_expect.py: the phrases
that must be heard, and the ones that must never be. Exits 1 on a miss, 2 when the
program or Orca could not be followed."""
import datetime
import os
import re
import shutil
import subprocess
import sys
import time

SPEECH = re.compile(r"^(\d\d):(\d\d):(\d\d)\.(\d+) - SPEECH OUTPUT: '(.*)'(?:\{.*\})?\s*$")
# Orca is quiet when its debug file stops growing for this long.
QUIET_SECONDS = 0.8
LONGEST_STEP_SECONDS = 12.0


def seconds_of_day(when):
    return when.hour * 3600 + when.minute * 60 + when.second + when.microsecond / 1e6


def read_speech(path):
    """Every phrase in Orca's debug file, with its time (seconds of the day)."""
    phrases = []
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                m = SPEECH.match(line)
                if m:
                    h, mi, s, frac, text = m.groups()
                    at = int(h) * 3600 + int(mi) * 60 + int(s) + float("0." + frac)
                    if text.strip():
                        phrases.append((at, text))
    except FileNotFoundError:
        pass
    return phrases


def file_size(path):
    try:
        return os.path.getsize(path)
    except OSError:
        return 0


def wait_quiet(path, least=0.6, most=LONGEST_STEP_SECONDS):
    start = time.time()
    size, since = file_size(path), time.time()
    while time.time() - start < most:
        time.sleep(0.1)
        now = file_size(path)
        if now != size:
            size, since = now, time.time()
        elif time.time() - start >= least and time.time() - since >= QUIET_SECONDS:
            return


def start_orca(debug_file):
    orca = subprocess.Popen(["orca", "--replace", "--debug-file", debug_file, "-d", "speech"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Orca is listening once it has written its start-up and gone quiet.
    deadline = time.time() + 30
    while time.time() < deadline and file_size(debug_file) < 2000:
        time.sleep(0.2)
    wait_quiet(debug_file, least=1.0, most=10)
    return orca


def main():
    args = sys.argv[1:]
    transcript = None
    check = False
    while args and args[0].startswith("--"):
        if args[0] == "--transcript":
            transcript = args[1]
            args = args[2:]
        elif args[0] == "--check":
            check = True
            args = args[1:]
        else:
            break
    if not args:
        print(__doc__)
        return 2
    debug_file = os.path.join(os.environ.get("HOME", "/tmp"), "orca-debug.txt")
    orca = start_orca(debug_file)
    if orca.poll() is not None:
        print("orca: Orca did not start")
        return 2
    program = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    steps = []  # (name, start time)
    failed = None
    for line in program.stdout:
        line = line.rstrip("\n")
        if line.startswith("step ") or line.startswith("stop "):
            steps.append((line[5:], seconds_of_day(datetime.datetime.now())))
        elif line == "ready":
            wait_quiet(debug_file)
            program.stdin.write("next\n")
            program.stdin.flush()
        elif line.startswith("failed"):
            failed = line
            print("orca: %s: %s" % (steps[-1][0] if steps else "-", line))
        else:
            print("orca: %s: %s" % (steps[-1][0] if steps else "-", line))
    status = program.wait()
    wait_quiet(debug_file, least=0.3, most=3)
    orca.terminate()
    try:
        orca.wait(timeout=5)
    except subprocess.TimeoutExpired:
        orca.kill()

    heard = {name: [] for name, _ in steps}
    for at, text in read_speech(debug_file):
        owner = None
        for name, start in steps:
            if at >= start:
                owner = name
        if owner is not None:
            heard[owner].append(text)
    lines = []
    for name, _ in steps:
        lines.append("== " + name)
        lines.extend("   " + text for text in heard[name])
    report = "\n".join(lines) + "\n"
    if transcript:
        with open(transcript, "w", encoding="utf-8") as f:
            f.write(report)
        shutil.copyfile(debug_file, transcript + ".debug")
    print(report, end="")
    if status != 0 or failed or not steps:
        print("orca: the program failed (exit %d) after %d steps" % (status, len(steps)))
        return 2
    if not check:
        return 0
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import orca_expect
    misses = orca_expect.judge(heard)
    for miss in misses:
        print("orca: " + miss)
    if misses:
        print("orca: %d misses" % len(misses))
        return 1
    print("orca: %d steps, every expected phrase heard, nothing unwanted" % len(steps))
    return 0


if __name__ == "__main__":
    sys.exit(main())
