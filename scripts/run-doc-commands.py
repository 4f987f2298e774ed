#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-2-Clause-Patent
"""Runs the commands a Markdown page shows, in order, and checks their output.

A fenced block whose info string holds the word "run" (```sh run) is a
script: it runs in bash with -e and -o pipefail, in a scratch folder that
all blocks of the page share. The fenced block right after it may hold the
output it must print (```text output): standard output and standard error
together, line by line, trailing spaces ignored; a line "..." stands for any
number of lines, and "..." within a line for any text. A last line
"[exit status N]" says that the block ends with that status (0 otherwise). A block without an output block may print anything, but
must succeed. An HTML comment that starts with "<!-- run" is a script the
reader does not see (making a sample file, say), on the lines below that
one (the rest of which says what it is for); it runs in its place.

    run-doc-commands.py [--link NAME=PATH]... [--env NAME=VALUE]... PAGE.md...

--link makes NAME in the scratch folder a symbolic link to PATH (so that a
page can show PREFIX/bin/tool), --env sets a variable for every block. The
first block that fails ends the run with exit status 1 and a message with
the page and line, the commands, the output expected and the output got.
"""
import argparse
import difflib
import os
import re
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^(```+|~~~+)\s*(\S*)\s*(.*)$")
HIDDEN = re.compile(r"^<!--\s*run\b(.*)$")


class Block:
    def __init__(self, page, line, words, text):
        self.page, self.line, self.words, self.text = page, line, words, text
        self.expected = None  # the output block's text, when there is one


def read_blocks(page):
    """The page's runnable blocks, each with its output block if it has one."""
    lines = open(page, encoding="utf-8").read().split("\n")
    blocks, at = [], 0
    last = None  # the runnable block the next fence may give the output of
    while at < len(lines):
        fence = FENCE.match(lines[at])
        hidden = HIDDEN.match(lines[at])
        if fence:
            marker, language, rest = fence.groups()
            words = set(rest.split()) | ({language} if language else set())
            body, start = [], at + 1
            at += 1
            while at < len(lines) and not lines[at].startswith(marker):
                body.append(lines[at])
                at += 1
            if at == len(lines):
                sys.exit(f"{page}:{start}: a fenced block that does not end")
            text = "\n".join(body)
            if "run" in words:
                last = Block(page, start, words, text)
                blocks.append(last)
            elif "output" in words:
                if last is None or last.expected is not None:
                    sys.exit(f"{page}:{start}: an output block that follows no runnable block")
                last.expected = text
            else:
                last = None
        elif hidden:
            # The rest of the "<!-- run" line says what the script is for.
            body, start = [""], at + 1
            if "-->" in hidden.group(1):
                sys.exit(f"{page}:{start}: a hidden script on one line: put its commands below")
            while "-->" not in body[-1]:
                at += 1
                if at == len(lines):
                    sys.exit(f"{page}:{start}: a hidden script that does not end")
                body.append(lines[at])
            body[-1] = body[-1][:body[-1].index("-->")]
            blocks.append(Block(page, start, {"run"}, "\n".join(body).strip("\n")))
            last = None
        elif lines[at].strip():
            last = None  # text between a block and its output block breaks the pair
        at += 1
    return blocks


EXIT_STATUS = re.compile(r"^\[exit status (\d+)\]$")


def line_matches(expected, actual):
    if "..." not in expected:
        return expected == actual
    pattern = ".*".join(re.escape(piece) for piece in expected.split("..."))
    return re.fullmatch(pattern, actual) is not None


def matches(expected, actual):
    """Whether the actual lines fit the expected ones, "..." matching any run of lines."""
    if not expected:
        return not actual
    if expected[0] == "...":
        return any(matches(expected[1:], actual[skip:]) for skip in range(len(actual) + 1))
    return bool(actual) and line_matches(expected[0], actual[0]) and matches(expected[1:], actual[1:])


def clean(text):
    lines = [line.rstrip() for line in text.split("\n")]
    while lines and not lines[-1]:
        lines.pop()
    return lines


def report(block, problem, actual):
    print(f"{block.page}:{block.line}: {problem}", file=sys.stderr)
    print("commands:", file=sys.stderr)
    for line in block.text.split("\n"):
        print(f"    {line}", file=sys.stderr)
    if block.expected is not None:
        print("expected output:", file=sys.stderr)
        for line in clean(block.expected):
            print(f"    {line}", file=sys.stderr)
    print("actual output:", file=sys.stderr)
    for line in clean(actual):
        print(f"    {line}", file=sys.stderr)
    if block.expected is not None:
        diff = difflib.unified_diff(clean(block.expected), clean(actual), "expected", "actual",
                                    lineterm="")
        print("\n".join(diff), file=sys.stderr)
    print("(the page shows these commands and output: change the page, or the program, so "
          "that they agree)", file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(description="Run a Markdown page's commands and check their output.")
    parser.add_argument("--link", action="append", default=[], metavar="NAME=PATH")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder and print its path")
    parser.add_argument("pages", nargs="+")
    arguments = parser.parse_args()
    environment = dict(os.environ, LC_ALL="C")
    for pair in arguments.env:
        name, _, value = pair.partition("=")
        environment[name] = value
    scratch = tempfile.mkdtemp(prefix="doc-commands.")
    for pair in arguments.link:
        name, _, path = pair.partition("=")
        os.symlink(os.path.abspath(path), os.path.join(scratch, name))
    count = 0
    try:
        for page in arguments.pages:
            for block in read_blocks(page):
                run = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", block.text], cwd=scratch,
                                     env=environment, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
                actual = run.stdout.decode("utf-8", "replace")
                expected = clean(block.expected) if block.expected is not None else None
                status = 0
                if expected and EXIT_STATUS.match(expected[-1]):
                    status = int(EXIT_STATUS.match(expected.pop()).group(1))
                if run.returncode != status:
                    report(block, f"the commands ended with exit status {run.returncode}, not {status}",
                           actual)
                    return 1
                if expected is not None and not matches(expected, clean(actual)):
                    report(block, "the output is not the one the page shows", actual)
                    return 1
                count += 1
    finally:
        if arguments.keep:
            print(f"scratch folder: {scratch}")
        else:
            subprocess.run(["rm", "-rf", scratch], check=False)
    print(f"{' '.join(arguments.pages)}: {count} blocks ran as shown")
    return 0


if __name__ == "__main__":
    sys.exit(main())
