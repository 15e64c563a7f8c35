#!/usr/bin/env python3
"""The manual pages against their programs: each renders without roff warnings, has the
sections a user looks for, and its OPTIONS name every option, command and command option
the program's --help names (and, for vmr410, every option of `vmr410 check --help`); its
EXIT STATUS has every status the help lists.

    man_page_test.py VERSION PROGRAM PAGE.1.gz [--sub WORD] [PROGRAM PAGE.1.gz ...]

--sub WORD after a page: also hold that page against `PROGRAM WORD --help`.
A built-in fixture first shows that a page lacking an option is caught.
"""
import gzip
import os
import re
import subprocess
import sys
import tempfile

SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXIT STATUS", "ENVIRONMENT", "FILES", "EXAMPLES"]


def render(page_text):
    """The page as plain text, and roff's warnings."""
    run = subprocess.run(["groff", "-man", "-Tascii", "-ww", "-P-cbou"], input=page_text.encode(),
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return run.stdout.decode(), run.stderr.decode().strip()


def sections(text):
    """Section heading -> its rendered text."""
    found, name = {}, None
    for line in text.splitlines():
        if re.match(r"^[A-Z][A-Z ]+$", line):
            name = line.strip()
            found[name] = ""
        elif name:
            found[name] += line + "\n"
    return found


def help_of(command, name):
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         executable=command[0], env=dict(os.environ, COLUMNS="200"))
    # The usage line names the program as a user types it, not by its build path.
    return run.stdout.decode().replace(command[0], name)


def named_in_help(help_text):
    """Options (--long, -s), commands (from vmr410's list) and exit statuses of a --help."""
    options = set(re.findall(r"(?<![\w-])(--[a-z][a-z0-9-]*|-[a-z])(?=[ ,=\]]|$)", help_text, re.M))
    commands = set(re.findall(r"^  ([a-z]+)\b[^\n]* e\.g\. ", help_text, re.M))
    # The address forms -p takes, as the help writes them.
    commands |= set("address form " + f for f in re.findall(r"\b([a-z0-9]+://HOST:PORT)", help_text))
    statuses = set()
    exit_part = re.search(r"Exit status:(.*?)(\n\n|\Z)", help_text, re.S)
    if exit_part:
        statuses = set(re.findall(r"(?:^|[:;] ?)\s*([0-9])\b", exit_part.group(1).replace("\n", " ")))
    return options, commands, statuses


def problems_of(name, version, page_text, helps):
    problems = []
    text, warnings = render(page_text)
    if warnings:
        problems.append("roff warnings: " + warnings)
    th = re.search(r'^\.TH (\S+) 1 "[^"]*" "vmr410 ([^"]+)"', page_text, re.M)
    if not th or th.group(1) != name.upper() or th.group(2) != version:
        problems.append(".TH %s 1 with version %s: got %r" % (name.upper(), version, th and th.group(0)))
    found = sections(text)
    for section in SECTIONS:
        if section not in found:
            problems.append("no %s section" % section)
    if list(found)[:2] != ["NAME", "SYNOPSIS"]:
        problems.append("NAME and SYNOPSIS first: got %s" % list(found)[:2])
    if not re.search(r"^\s+%s\s+-\s+\S" % re.escape(name), found.get("NAME", ""), re.M):
        problems.append("NAME is not '%s - ...'" % name)
    options_text = found.get("OPTIONS", "")
    for help_text in helps:
        options, commands, statuses = named_in_help(help_text)
        for option in sorted(options):
            if not re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(option), options_text):
                problems.append("OPTIONS lacks %s" % option)
        for command in sorted(commands):
            if command.startswith("address form "):
                form = command[len("address form "):]
                if form not in options_text.replace("\n", " ").replace(" ", ""):
                    problems.append("OPTIONS lacks the %s" % command)
                continue
            if not re.search(r"^\s+%s\b" % command, options_text, re.M) and \
               not re.search(r"(^|, )%s(,|$| )" % command, options_text, re.M):
                problems.append("OPTIONS lacks the command %s" % command)
        for status in sorted(statuses):
            if not re.search(r"^\s+%s(\s|$)" % status, found.get("EXIT STATUS", ""), re.M):
                problems.append("EXIT STATUS lacks %s" % status)
    return problems


FIXTURE_HELP = """Usage: fixture [OPTIONS]
  --alpha N   the first, or tcp://HOST:PORT
  -b,--beta   the second
Exit status: 0 fine; 1 not; 2 bad command line.
"""

FIXTURE_PAGE = """.TH FIXTURE 1 "" "vmr410 0.0.0" "User Commands"
.SH NAME
fixture \\- a page for the test
.SH SYNOPSIS
.B fixture
.SH DESCRIPTION
A fixture.
.SH OPTIONS
.TP
.BI \\-\\-alpha " N"
the first
.SH EXIT STATUS
.TP
.B 0
fine
.TP
.B 1
not
.SH ENVIRONMENT
None.
.SH FILES
None.
.SH EXAMPLES
fixture
"""


def main(argv):
    version, rest = argv[0], argv[1:]
    failures = 0
    # The check itself must catch a page that lacks an option and an exit status.
    caught = problems_of("fixture", "0.0.0", FIXTURE_PAGE, [FIXTURE_HELP])
    wanted = {"OPTIONS lacks -b", "OPTIONS lacks --beta", "EXIT STATUS lacks 2",
              "OPTIONS lacks the address form tcp://HOST:PORT"}
    if not wanted <= set(caught):
        print("FAIL fixture: wanted %s among the problems, got %s" % (sorted(wanted), caught))
        failures += 1
    pages = []
    while rest:
        program, page = rest[0], rest[1]
        rest = rest[2:]
        subs = []
        while rest[:1] == ["--sub"]:
            subs.append(rest[1])
            rest = rest[2:]
        pages.append((program, page, subs))
    for program, page, subs in pages:
        name = os.path.basename(program)
        with gzip.open(page, "rt") as f:
            page_text = f.read()
        helps = [help_of([program, "--help"], name)] + [help_of([program, s, "--help"], name) for s in subs]
        for p in problems_of(name, version, page_text, helps):
            print("FAIL %s: %s" % (name, p))
            failures += 1
    if failures == 0:
        print("manual pages: all good")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
