#!/usr/bin/env python3
"""Checks the README and the manual as a reader meets them: every relative link and #anchor
leads somewhere, and every option and variable the programs' --help lists is in the manual.

Usage: CheckManual.py --manual FOLDER [--program PROGRAM]... [FILE.md]...
The links of the manual's chapters (FOLDER/*.md) and of the other files are checked; the
options are looked for in the chapters. Exits 1 with one line a fault."""
import argparse
import pathlib
import re
import subprocess
import sys
import urllib.parse

LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(([^()\s]+)(?:\s+\"[^\"]*\")?\)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
HELP_ENTRY = re.compile(r"^  (-h, --help|--version|[A-Z][A-Z0-9_]*(?:, [A-Z][A-Z0-9_]*)*)(?==|\s|$)")


def prose_lines(text):
    """The lines outside fenced code blocks, with their numbers."""
    fence = None
    for number, line in enumerate(text.split("\n"), 1):
        stripped = line.lstrip()
        if fence is None and stripped.startswith(("```", "~~~")):
            fence = stripped[:3]
        elif fence is not None and stripped.startswith(fence):
            fence = None
        elif fence is None:
            yield number, line


def slug(heading):
    """The anchor a heading gets when the Markdown is shown (GitHub's rule)."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link's text only
    text = text.replace("`", "").lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path, cache={}):
    if path not in cache:
        seen, found = {}, set()
        for _, line in prose_lines(path.read_text(encoding="utf-8")):
            m = HEADING.match(line)
            if not m:
                continue
            base = slug(m.group(2))
            count = seen.get(base, 0)
            seen[base] = count + 1
            found.add(base if count == 0 else f"{base}-{count}")
        cache[path] = found
    return cache[path]


def link_faults(path):
    for number, line in prose_lines(path.read_text(encoding="utf-8")):
        # Code spans hold no links.
        for target in LINK.findall(re.sub(r"`[^`]*`", "", line)):
            parts = urllib.parse.urlsplit(target)
            if parts.scheme or parts.netloc:
                continue
            where = f"{path}:{number}: {target}"
            dest = (path.parent / urllib.parse.unquote(parts.path)) if parts.path else path
            if not dest.exists():
                yield f"{where}: no such file"
            elif parts.fragment:
                if dest.suffix != ".md":
                    yield f"{where}: an anchor into a file that is no Markdown"
                elif parts.fragment not in anchors(dest.resolve()):
                    yield f"{where}: no heading gives #{parts.fragment}"


def help_names(program):
    """The options and environment variables a program's --help lists, by name."""
    out = subprocess.run([program, "--help"], capture_output=True, text=True, check=True,
                         timeout=60).stdout
    names = set()
    for line in out.split("\n"):
        m = HELP_ENTRY.match(line)
        if m:
            names.update(n.strip() for n in m.group(1).replace("-h, ", "").split(","))
    return names


def code_words(paths):
    """Every word of every code span and code block: where an option is named."""
    words = set()
    for path in paths:
        text = path.read_text(encoding="utf-8")
        spans = re.findall(r"```.*?```", text, re.S) + re.findall(r"`[^`\n]+`", text)
        for span in spans:
            words.update(re.findall(r"--?[a-z][a-z-]*|[A-Za-z_][A-Za-z0-9_]*", span))
    return words


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--manual", required=True, type=pathlib.Path)
    parser.add_argument("--program", action="append", default=[])
    parser.add_argument("others", nargs="*", type=pathlib.Path)
    args = parser.parse_args()
    chapters = sorted(args.manual.glob("*.md"))
    if not chapters:
        print(f"{args.manual}: no chapters", file=sys.stderr)
        return 1
    faults = [f for path in chapters + args.others for f in link_faults(path)]
    words = code_words(chapters)
    for program in args.program:
        names = help_names(program)
        if not names:
            faults.append(f"{program} --help lists no option")
        faults += [f"{program} --help lists {n}, which the manual never names"
                   for n in sorted(names - words)]
    for fault in faults:
        print(fault, file=sys.stderr)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
