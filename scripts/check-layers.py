#!/usr/bin/env python3
"""Checks the #include "..." lines of the tree against the layer list in
docs/design.md (its ```layers and ```layer-exceptions blocks).

A file belongs to the layer whose folder holds it (the longest match). It may
include its own layer; each layer its row names, with everything that layer
may include in turn; each header its row names; build_settings.h; and the
headers its own exceptions name. A row for a single file adds to what its
layer allows that file. Prints every include that breaks the list, and every
exception that no include needs any more, and then exits with 1.
"""
import re
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
DESIGN = ROOT / "docs" / "design.md"
SOURCE_SUFFIXES = {".h", ".cpp"}
# Where a quoted include is looked for after the including file's folder: the
# include paths of the build.
INCLUDE_DIRS = (ROOT / "src", ROOT, ROOT / "tools" / "omftool")
GENERATED = "build_settings.h"
ANYTHING = "*"
STATE_HEADERS = "state headers"  # the *_state.h headers of the subsystems

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def fail(message):
    print(f"{DESIGN.relative_to(ROOT)}: {message}", file=sys.stderr)
    sys.exit(2)


def block(text, tag):
    """The lines of the fenced block ```tag, without comments and blank lines."""
    m = re.search(r"^```" + re.escape(tag) + r"\n(.*?)^```", text, re.M | re.S)
    if not m:
        fail(f"no ```{tag} block")
    lines = (line.split("#", 1)[0].strip() for line in m.group(1).splitlines())
    return [line for line in lines if line]


def items(text):
    return [] if text == "-" else [item.strip() for item in text.split(",")]


class LayerList:
    def __init__(self, text):
        self.folders = {}  # folder -> layer
        self.allows = {}  # layer -> layers and headers it names
        self.file_extras = {}  # file -> what it may include besides its layer's
        self.exceptions = {}  # (file, header) -> reason
        for line in block(text, "layers"):
            parts = line.split(None, 2)
            if len(parts) != 3:
                fail(f"layers: a row is: layer, folder, what it may include: {line}")
            layer, path, allows = parts
            if allows.startswith("+"):
                self.file_extras[path] = items(allows[1:].strip())
            else:
                self.folders[path] = layer
                self.allows[layer] = items(allows)
        for line in block(text, "layer-exceptions"):
            m = re.fullmatch(r"(\S+)\s+->\s+(\S+)\s+(.+)", line)
            if not m:
                fail(f"layer-exceptions: a row is: file -> header  reason: {line}")
            self.exceptions[(m.group(1), m.group(2))] = m.group(3)
        for layer, named in self.allows.items():
            for item in named:
                if "/" not in item and item not in self.allows and item != ANYTHING:
                    fail(f"layers: {layer} names no layer: {item}")

    def layer_of(self, rel):
        folders = [f for f in self.folders if rel == f or rel.startswith(f + "/")]
        return self.folders[max(folders, key=len)] if folders else None

    def below(self, layer):
        """The layer and every layer it may include, directly or not."""
        seen, todo = set(), [layer]
        while todo:
            current = todo.pop()
            if current not in seen:
                seen.add(current)
                todo += [item for item in self.allows[current] if item in self.allows]
        return seen


def resolve(source, include):
    for base in (source.parent,) + INCLUDE_DIRS:
        if (base / include).is_file():
            return (base / include).resolve().relative_to(ROOT).as_posix()
    return None


def as_included(rel):
    """A header as the list names it: relative to its include path."""
    for prefix in ("src/", "tools/omftool/"):
        if rel.startswith(prefix):
            return rel[len(prefix) :]
    return rel


def includes(source):
    for number, line in enumerate(source.read_text().splitlines(), 1):
        m = INCLUDE.match(line)
        if m:
            yield number, m.group(1)


def check(layers):
    problems = []
    used_exceptions = set()
    tops = sorted({folder.split("/")[0] for folder in layers.folders})
    for source in sorted(p for top in tops for p in (ROOT / top).rglob("*")):
        if source.suffix not in SOURCE_SUFFIXES or not source.is_file():
            continue
        rel = source.relative_to(ROOT).as_posix()
        layer = layers.layer_of(rel)
        if layer is None:
            problems.append(f"{rel}: in no layer of the list")
            continue
        if ANYTHING in layers.allows[layer]:
            continue
        below = layers.below(layer)
        named = layers.allows[layer] + layers.file_extras.get(rel, [])
        for number, include in includes(source):
            if include == GENERATED:
                continue
            target = resolve(source, include)
            if target is None:
                problems.append(f"{rel}:{number}: {include}: no such file in the tree")
                continue
            header = as_included(target)
            if layers.layer_of(target) in below or header in named:
                continue
            if STATE_HEADERS in named and header.endswith("_state.h"):
                continue
            if (rel, header) in layers.exceptions:
                used_exceptions.add((rel, header))
                continue
            target_layer = layers.layer_of(target) or "a file in no layer"
            problems.append(f"{rel}:{number}: {include}: {layer} may not include {target_layer}")
    for rel in layers.file_extras:
        if not (ROOT / rel).is_file():
            problems.append(f"a row of the list names a file that does not exist: {rel}")
    for rel, header in sorted(set(layers.exceptions) - used_exceptions):
        problems.append(f"exception not needed by any include: {rel} -> {header}")
    return problems


def main():
    problems = check(LayerList(DESIGN.read_text()))
    for problem in problems:
        print(problem)
    if problems:
        print("The layers are listed in docs/design.md.")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
