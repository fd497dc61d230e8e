"""The parts of `tavolin --help`, read back for the manual page and the
shell completion, which the build makes from it (so neither can say
anything the program's own help does not).

The help's layout:

    Usage: tavolin COMMAND [OPTIONS] ARGS
    <blank>
    the introduction
    <blank>
    Commands:
      NAME [OPTIONS] ARGS                  (two spaces in)
           [MORE OPTIONS] ARGS             (a synopsis goes on, less than 18 in)
                      What it does.        (18 in, or after the synopsis at 18)
    <blank>
    paragraphs, each ended by a blank line
"""

import re
import sys

DESCRIPTION_COLUMN = 18


class Entry:
    """One command (or the help's own option) of the Commands list."""

    def __init__(self, synopsis):
        self.synopsis = synopsis  # one line, its parts separated by single blanks
        self.description = []  # the lines, stripped

    @property
    def words(self):
        """The leading command words: ['disk', 'copy'], ['list'], []."""
        out = []
        for word in self.synopsis.split():
            if not re.fullmatch(r"[a-z][a-z-]*", word):
                break
            out.append(word)
        return out


class Usage:
    def __init__(self, usage_line, introduction, entries, paragraphs):
        self.usage_line = usage_line
        self.introduction = introduction
        self.entries = entries
        self.paragraphs = paragraphs


def fail(message):
    sys.exit("usage_text: the help text does not read as expected: " + message)


def parse(text):
    lines = text.rstrip("\n").split("\n")
    if not lines or not lines[0].startswith("Usage: "):
        fail("no Usage line first")
    at = 1

    def paragraph():
        nonlocal at
        while at < len(lines) and lines[at] == "":
            at += 1
        taken = []
        while at < len(lines) and lines[at] != "":
            taken.append(lines[at])
            at += 1
        return taken

    introduction = paragraph()
    if at + 1 >= len(lines) or lines[at + 1] != "Commands:":
        fail("no Commands: after the introduction")
    at += 2
    entries = []
    while at < len(lines) and lines[at] != "":
        line = lines[at]
        at += 1
        indent = len(line) - len(line.lstrip(" "))
        if indent == 2:
            head = line[2:]
            description = None
            if len(line) > DESCRIPTION_COLUMN and line[DESCRIPTION_COLUMN - 2:DESCRIPTION_COLUMN] == "  " \
                    and line[DESCRIPTION_COLUMN] != " ":
                head = line[2:DESCRIPTION_COLUMN].rstrip()
                description = line[DESCRIPTION_COLUMN:]
            entries.append(Entry(" ".join(head.split())))
            if description:
                entries[-1].description.append(description)
        elif not entries:
            fail("a line before the first command: " + line)
        elif indent >= DESCRIPTION_COLUMN:
            entries[-1].description.append(line.strip())
        elif indent > 2 and not entries[-1].description:
            entries[-1].synopsis += " " + " ".join(line.split())
        else:
            fail("a line out of place: " + line)
    paragraphs = []
    while at < len(lines):
        taken = paragraph()
        if taken:
            paragraphs.append(taken)
    if not entries or any(not e.description for e in entries):
        fail("a command without a description")
    return Usage(lines[0][len("Usage: "):], introduction, entries, paragraphs)


def read(path):
    with open(path, encoding="utf-8") as f:
        return parse(f.read())
