#!/usr/bin/env python3
"""Writes the help2man include section of omftool(1) that lists every verb,
kind and option, read from omftool's own --help texts: the manual page then
says what the program says, and cannot fall behind it.

usage: omftool_verbs.py OMFTOOL OUT
"""
import re
import subprocess
import sys

OPTION = re.compile(r"^  (-\S.*?)(?:  +(\S.*))?$")
CONTINUATION = re.compile(r"^ {10,}(\S.*)$")
LISTED = re.compile(r"^  (\S+)\s")  # a verb or kind under "verbs:" or "kinds:"


def help_text(omftool, *words):
    done = subprocess.run([omftool, *words, "--help"], capture_output=True, text=True, check=True)
    return done.stdout.splitlines()


def listed(lines, heading):
    """The names listed under `heading` ("verbs:", "kinds:")."""
    names, inside = [], False
    for line in lines:
        if line == heading:
            inside = True
        elif inside and (m := LISTED.match(line)):
            names.append(m.group(1))
        elif inside and not line.startswith("  "):
            inside = False
    return names


def roff(text, literal=False):
    """`text` as roff input; a literal one (an option, a synopsis) keeps its
    hyphens as the minus signs that are typed."""
    text = text.replace("\\", "\\e")
    if literal:
        text = text.replace("-", "\\-")
    return "\\&" + text if text.startswith((".", "'")) else text


def page_section(lines):
    """One verb's or kind's help: its synopsis as a subsection, the summary,
    then each option as a tagged paragraph."""
    out = []
    usage = lines[0].removeprefix("Usage: ")
    out.append('.SS "%s"' % roff(usage, literal=True).replace('"', '\\(dq'))
    options = []
    for line in lines[1:]:
        if not line or line == "options:":
            continue
        if (m := OPTION.match(line)):
            options.append([m.group(1), m.group(2) or ""])
        elif options and (m := CONTINUATION.match(line)):
            options[-1][1] += " " + m.group(1)
        else:
            out.append(roff(line))
    for name, text in options:
        out += [".TP", "\\fB%s\\fR" % roff(name, literal=True), roff(text)]
    return out


def main():
    omftool, path = sys.argv[1], sys.argv[2]
    out = ["[VERBS]"]
    for verb in listed(help_text(omftool), "verbs:"):
        top = help_text(omftool, verb)
        kinds = listed(top, "kinds:")
        if not kinds:
            out += page_section(top)
            continue
        for kind in kinds:
            out += page_section(help_text(omftool, verb, kind))
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
