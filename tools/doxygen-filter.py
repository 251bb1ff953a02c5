#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Doxygen input filter: the public headers document each declaration in a plain `//` comment
# above it (or after it on the same line), their first comment block describes the file, and
# section rulers ("// ---- Queries ----") head groups of members. This turns exactly those
# comments into documentation comments, line for line, so that the headers keep their plain
# style and Doxygen's line numbers stay right.
import re
import sys

FULL = re.compile(r"^(\s*)//(?!/)(.*)$")
# A section ruler such as "// ---- Header and settings ----": the title of a member group.
RULER = re.compile(r"^\s*//\s*-{3,}\s*(.*?)\s*-*\s*$")
# A trailing comment after a member, an enumerator or a parameter: "int x;  // what x is".
TRAILING = re.compile(r"^(.*?[;,])(\s+)//(?!/)(.*)$")


def convert(lines):
    out = list(lines)
    n = len(lines)
    i = 0
    # The file's own block: the licence line, then the description up to the first line that
    # is not a comment.
    if n and lines[0].startswith("// SPDX-License-Identifier"):
        out[0] = "/// \\file\n"
        i = 1
        while i < n and FULL.match(lines[i]):
            out[i] = "///" + FULL.match(lines[i]).group(2) + "\n"
            i += 1
    stack = []  # for each open brace: whether it opens a function body
    group = None  # brace depth of the open member group, if any
    while i < n:
        line = lines[i]
        in_body = any(stack)
        # A group ends at the next ruler, at an access specifier of its class, or where its
        # scope closes.
        prefix = ""
        if group is not None and not in_body and (
            RULER.match(line) or (len(stack) == group and ACCESS.match(line))
            or closes_scope(line, len(stack), group)):
            prefix = "/*@}*/ "
            out[i] = prefix + line.lstrip()
            group = None
        ruler = RULER.match(line)
        if ruler and not in_body:
            # A ruler names a member group. A comment block right under it describes the group
            # when a blank line follows it; otherwise it documents the first member.
            title = ruler.group(1).strip()
            j = i + 1
            while j < n and FULL.match(lines[j]) and not RULER.match(lines[j]):
                j += 1
            if j < n and lines[j].strip():
                j = i + 1
            if j == i + 1:
                out[i] = prefix + "/** \\name " + title + " */ /*@{*/\n"
            else:
                out[i] = prefix + "/** \\name " + title + "\n"
                for k in range(i + 1, j):
                    out[k] = " *" + FULL.match(lines[k]).group(2) + (" */ /*@{*/" if k == j - 1 else "") + "\n"
            group = len(stack)
            i = j
            continue
        m = FULL.match(line)
        if m:
            # A block of comment lines documents what follows it directly; one followed by a
            # blank line, a preprocessor line or a closing brace stands on its own, and one
            # inside a function body is the body's own.
            j = i
            while j < n and FULL.match(lines[j]) and not RULER.match(lines[j]):
                j += 1
            nxt = lines[j].strip() if j < n else ""
            if nxt and not nxt.startswith(("#", "}", "//")) and not in_body:
                for k in range(i, j):
                    mk = FULL.match(lines[k])
                    out[k] = mk.group(1) + "///" + mk.group(2) + "\n"
            i = j
            continue
        t = TRAILING.match(line)
        if t and not in_body and '"' not in t.group(1):
            out[i] = t.group(1) + t.group(2) + "///<" + t.group(3) + "\n"
        track_braces(line, stack)
        i += 1
    return out


ACCESS = re.compile(r"^\s*(public|protected|private)\s*:")


def closes_scope(line, depth, group):
    # True when the line's closing braces take the depth below the group's.
    code = line.split("//", 1)[0]
    for c in code:
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if depth < group:
                return True
    return False


BODY_OPENER = re.compile(r"(\)|\bconst|\boverride|\bnoexcept|\bfinal|\belse|\btry|\bdo)\s*$")


def track_braces(line, stack):
    code = re.sub(r'"(\\.|[^"\\])*"|\'(\\.|[^\'\\])*\'', '""', line.split("//", 1)[0])
    for pos, c in enumerate(code):
        if c == "{":
            stack.append(bool(BODY_OPENER.search(code[:pos])) or any(stack))
        elif c == "}" and stack:
            stack.pop()


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        lines = f.readlines()
    sys.stdout.write("".join(convert(lines)))


if __name__ == "__main__":
    main()
