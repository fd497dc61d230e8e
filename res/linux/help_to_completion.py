#!/usr/bin/env python3
"""Makes the bash completion of tavolin from `tavolin --help` and the
completion's hand-written functions (res/linux/tavolin.bash-completion.in),
at build time: the commands, each one's options and what its arguments
are come from the help's synopses, so they cannot drift from it.

    help_to_completion.py HELP TEMPLATE OUTPUT
"""

import re
import sys

import usage_text

# What an argument named so in the help is, for completing it.
KINDS = {
    "SOURCE": "volume", "DEST": "volume", "DEVICE": "volume",
    "SOURCE_DISK": "disk", "DEST_DISK": "disk",
    "IMAGE": "image", "DIR": "dir", "ISO": "iso", "FILE": "file",
}


def kind(metavar):
    return KINDS.get(metavar, "none")


def key_options(usage):
    """KEY's options, as the help's BitLocker paragraph names them:
    [('--password', 'PASSWORD'), ...]."""
    for paragraph in usage.paragraphs:
        text = " ".join(paragraph)
        if "KEY:" in text:
            found = re.findall(r"(--[a-z-]+) ([A-Z]+)\b", text[text.index("KEY:"):])
            if found:
                return found
    sys.exit("help_to_completion: the help names no options for KEY")


def read_synopsis(entry, key):
    """(options, {option: value kind}, [argument kinds]) of one command."""
    words = len(entry.words)
    tokens = entry.synopsis.replace("|", " | ").split()[words:]
    options, values, arguments = [], {}, []
    taking = None  # the option whose value may come next
    for raw in tokens:
        token = raw.strip("[]").replace("...", "")
        if token in ("|", ""):
            taking = None
            continue
        if token == "KEY":
            for option, metavar in key:
                options.append(option)
                values[option] = kind(metavar)
            taking = None
        elif token.startswith("-") and token != "-":
            options.append(token)
            # A value follows within the option's own brackets only.
            taking = None if raw.rstrip(".").endswith("]") else token
        elif taking and not raw.startswith("["):
            values[taking] = kind(token) if token != "-" else "none"
            taking = None
        else:
            arguments.append(kind(token))
            taking = None
    return options, values, arguments


def quoted(words):
    return "'" + " ".join(words) + "'"


def tables(usage):
    key = key_options(usage)
    commands, subcommands = [], {}
    options, arguments, values = {}, {}, {}
    for entry in usage.entries:
        if not entry.words:
            continue
        name = " ".join(entry.words)
        if entry.words[0] not in commands:
            commands.append(entry.words[0])
        if len(entry.words) == 2:
            subcommands.setdefault(entry.words[0], []).append(entry.words[1])
        entry_options, entry_values, entry_arguments = read_synopsis(entry, key)
        options[name] = entry_options
        arguments[name] = entry_arguments
        for option, value in entry_values.items():
            if values.setdefault(option, value) != value:
                sys.exit("help_to_completion: %s takes a %s and a %s" % (option, values[option], value))
    standalone = [word.strip(",") for entry in usage.entries if not entry.words for word in entry.synopsis.split()]
    out = ["_tavolin_commands=" + quoted(commands + standalone)]
    out.append("declare -gA _tavolin_subcommands=(")
    out.extend("    [%s]=%s" % (k, quoted(v)) for k, v in subcommands.items())
    out.append(")")
    out.append("# Each command's options.")
    out.append("declare -gA _tavolin_options=(")
    out.extend("    ['%s']=%s" % (k, quoted(v)) for k, v in options.items())
    out.append(")")
    out.append("# What each command's arguments are, in order.")
    out.append("declare -gA _tavolin_arguments=(")
    out.extend("    ['%s']=%s" % (k, quoted(v)) for k, v in arguments.items())
    out.append(")")
    out.append("# The options that take a value, and what it is.")
    out.append("declare -gA _tavolin_values=(")
    out.extend("    [%s]=%s" % (k, v) for k, v in sorted(values.items()))
    out.append(")")
    return "\n".join(out)


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    help_path, template_path, output = argv[1:]
    usage = usage_text.read(help_path)
    with open(template_path, encoding="utf-8") as f:
        template = f.read()
    if template.count("@TABLES@") != 1:
        sys.exit("help_to_completion: the template must hold @TABLES@ once")
    with open(output, "w", encoding="utf-8") as f:
        f.write(template.replace("@TABLES@", tables(usage)))


if __name__ == "__main__":
    main(sys.argv)
