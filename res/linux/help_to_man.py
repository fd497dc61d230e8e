#!/usr/bin/env python3
"""Makes the manual page tavolin(1) from `tavolin --help` and the page's
hand-written frame (res/linux/man/tavolin.1.in), at build time.

    help_to_man.py HELP VERSION DATE FRAME OUTPUT [NAME=VALUE]...

HELP is the help text, VERSION the line `tavolin --version` prints, DATE
the day of the build (YYYY-MM-DD). The frame's @DATE@,
@VERSION@ and @FROM_HELP@ are filled in, and @NAME@ for each NAME=VALUE
(the installed paths); @FROM_HELP@ becomes SYNOPSIS, DESCRIPTION,
COMMANDS, OPTIONS and NOTES.
"""

import re
import sys

import usage_text


def escape(text):
    """Plain text for a roff text line: backslashes and minus signs kept as
    they are (a '-' would become a hyphen, which cannot be typed back)."""
    text = text.replace("\\", "\\e").replace("-", "\\-")
    return text


def text_line(text):
    """A line of running text; one that starts with a control character
    is kept from being read as a request."""
    line = escape(text)
    return "\\&" + line if line[:1] in (".", "'") else line


def synopsis(text):
    """A command's synopsis in the usual fonts: the command words and the
    options in bold, what the user supplies in italics, the brackets plain."""
    out = []
    for token in text.split(" "):
        pieces = re.split(r"([\[\]|]|\.\.\.)", token)
        rendered = ""
        for piece in pieces:
            if piece == "":
                continue
            if piece in ("[", "]", "|", "..."):
                rendered += escape(piece)
            elif piece.startswith("-") or re.fullmatch(r"[a-z][a-z-]*,?", piece):
                rendered += "\\fB" + escape(piece) + "\\fR"
            else:
                rendered += "\\fI" + escape(piece) + "\\fR"
        out.append(rendered)
    return " ".join(out)


def from_help(usage):
    out = [".SH SYNOPSIS"]
    for entry in usage.entries:
        if not entry.words:
            continue
        # Each command on its own lines, the ones after the first indented.
        out.append(".SY tavolin")
        out.append(synopsis(entry.synopsis))
        out.append(".YS")
    out.append(".SH DESCRIPTION")
    out.extend(text_line(line) for line in usage.introduction)
    out.append(".SH COMMANDS")
    for entry in usage.entries:
        if not entry.words:
            continue
        out.append(".TP")
        out.append(synopsis(entry.synopsis))
        out.extend(text_line(line) for line in entry.description)
    out.append(".SH OPTIONS")
    out.append("Each command's own options are given with it above; these stand alone:")
    for entry in usage.entries:
        if entry.words:
            continue
        out.append(".TP")
        out.append(synopsis(entry.synopsis))
        out.extend(text_line(line) for line in entry.description)
    out.append(".SH NOTES")
    for paragraph in usage.paragraphs:
        out.append(".PP")
        out.extend(text_line(line) for line in paragraph)
    return "\n".join(out)


def main(argv):
    if len(argv) < 6:
        sys.exit(__doc__)
    help_path, version_line, date, frame_path, output = argv[1:6]
    named = [("@" + pair.split("=", 1)[0] + "@", escape(pair.split("=", 1)[1])) for pair in argv[6:]]
    usage = usage_text.read(help_path)
    version = version_line.strip().split(" ", 1)[-1]
    with open(frame_path, encoding="utf-8") as f:
        frame = f.read()
    for key, value in [("@DATE@", date), ("@VERSION@", escape(version)), ("@FROM_HELP@", from_help(usage))] + named:
        if key in ("@DATE@", "@VERSION@", "@FROM_HELP@") and frame.count(key) != 1:
            sys.exit("help_to_man: the frame must hold " + key + " once")
        frame = frame.replace(key, value)
    left = re.search(r"@[A-Z_]+@", frame)
    if left:
        sys.exit("help_to_man: nothing fills in " + left.group(0))
    with open(output, "w", encoding="utf-8") as f:
        f.write(frame)


if __name__ == "__main__":
    main(sys.argv)
