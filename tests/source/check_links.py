#!/usr/bin/env python3
"""Checks the relative links of README.md and the manual in docs/.

Every relative link (inline, image, reference definition, or an HTML href or
src) must name a file or folder that exists; a link with a #fragment into a
Markdown page must name one of its headings, by the anchor GitHub gives it
(lower case, punctuation dropped, each space a hyphen, "-1", "-2" ... after
repeats). Links inside code blocks and code spans are not links. Prints one
line per broken link and exits with 1 when there is any.

    check_links.py <source root>    checks README.md and docs/**/*.md there
    check_links.py --self-test      checks the checker on trees of its own
"""

import os
import re
import sys
import tempfile
import urllib.parse

FENCE = re.compile(r"^ {0,3}(`{3,}|~{3,})")
ATX = re.compile(r"^ {0,3}(#{1,6})(?:[ \t]+(.*?))?(?:[ \t]+#+)?[ \t]*$")
SETEXT = re.compile(r"^ {0,3}(=+|-+)[ \t]*$")
CODE_SPAN = re.compile(r"(`+)(.+?)\1", re.S)
# [text](target) and ![alt](target); the text may hold one level of brackets
# (an image inside a link).
INLINE = re.compile(r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*(<[^>]*>|[^)\s]+)(?:\s+(?:\"[^\"]*\"|'[^']*'|\([^)]*\)))?\s*\)")
REFERENCE = re.compile(r"^ {0,3}\[[^\]]+\]:\s*(<[^>]*>|\S+)")
HTML_LINK = re.compile(r"<(?:a|img)\b[^>]*?\b(?:href|src)\s*=\s*[\"']([^\"']*)[\"']", re.I)
HTML_ANCHOR = re.compile(r"<[a-z][^>]*?\b(?:id|name)\s*=\s*[\"']([^\"']+)[\"']", re.I)
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:|^//")
LINE_ANCHOR = re.compile(r"^L\d+(-L\d+)?$")


def prose_lines(text):
    """Yields (line number, line) for every line outside fenced code blocks."""
    fence = None
    for number, line in enumerate(text.split("\n"), 1):
        match = FENCE.match(line)
        if fence:
            if match and match.group(1)[0] == fence[0] and len(match.group(1)) >= len(fence):
                fence = None
            continue
        if match:
            fence = match.group(1)
            continue
        yield number, line


def heading_text(markdown):
    """The text a heading renders to, near enough for its anchor."""
    text = CODE_SPAN.sub(lambda m: m.group(2).strip(), markdown)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"<[^>]+>", "", text)
    text = re.sub(r"\*+", "", text)
    return text.strip()


def slug(text):
    text = heading_text(text).lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(text):
    """Every anchor a Markdown page offers."""
    found = set()
    seen = {}
    previous = None

    def add(heading):
        base = slug(heading)
        count = seen.get(base, 0)
        seen[base] = count + 1
        found.add(base if count == 0 else f"{base}-{count}")

    for _, line in prose_lines(text):
        for match in HTML_ANCHOR.finditer(line):
            found.add(match.group(1))
        atx = ATX.match(line)
        if atx:
            add(atx.group(2) or "")
            previous = None
            continue
        setext = SETEXT.match(line)
        if setext and previous is not None:
            add(previous)
            previous = None
            continue
        stripped = line.strip()
        previous = stripped if stripped and not stripped.startswith("|") else None
    return found


def links(text):
    """Yields (line number, target) for every link of a Markdown page."""
    for number, line in prose_lines(text):
        line = CODE_SPAN.sub("", line)
        for match in INLINE.finditer(line):
            yield number, match.group(1)
        match = REFERENCE.match(line)
        if match:
            yield number, match.group(1)
        for match in HTML_LINK.finditer(line):
            yield number, match.group(1)


def read(path):
    with open(path, encoding="utf-8") as file:
        return file.read()


def check_file(path, root, anchor_cache):
    """The broken links of one page, as printable lines."""
    problems = []
    text = read(path)
    shown = os.path.relpath(path, root)
    for number, target in links(text):
        target = target.strip("<>")
        if not target or SCHEME.match(target):
            continue
        name, _, fragment = target.partition("#")
        name = urllib.parse.unquote(name)
        fragment = urllib.parse.unquote(fragment)
        if name.startswith("/"):
            problems.append(f"{shown}:{number}: {target}: a link from the root is not relative")
            continue
        linked = os.path.normpath(os.path.join(os.path.dirname(path), name)) if name else path
        if not os.path.exists(linked):
            problems.append(
                f"{shown}:{number}: {target}: {os.path.relpath(linked, root)} does not exist"
            )
            continue
        if not fragment:
            continue
        if os.path.isdir(linked):
            problems.append(f"{shown}:{number}: {target}: a folder has no heading #{fragment}")
        elif linked.endswith(".md"):
            if linked not in anchor_cache:
                anchor_cache[linked] = anchors(read(linked))
            if fragment not in anchor_cache[linked]:
                problems.append(
                    f"{shown}:{number}: {target}: "
                    f"{os.path.relpath(linked, root)} has no heading #{fragment}"
                )
        elif not LINE_ANCHOR.match(fragment):
            problems.append(f"{shown}:{number}: {target}: #{fragment} is no line of {name}")
    return problems


def pages(root):
    front = os.path.join(root, "README.md")
    found = [front] if os.path.exists(front) else []
    docs = os.path.join(root, "docs")
    for folder, _, files in sorted(os.walk(docs)):
        found += [os.path.join(folder, f) for f in sorted(files) if f.endswith(".md")]
    return found


def check(root):
    cache = {}
    problems = []
    for page in pages(root):
        problems += check_file(page, root, cache)
    return problems


def self_test():
    """The checker against trees whose broken links are known."""
    good = {
        "README.md": (
            "# Title\n\n[manual](docs/README.md) [page](docs/a.md#a-heading-with-code-and-punctuation-yes)\n"
            "![picture](docs/pic.png) [same page](#title) [folder](docs/)\n"
            "[repeat](docs/a.md#twice-1) [web](https://example.org/x#y) [mail](mailto:a@b.c)\n"
            "[src](tools/run.sh#L3) [setext](docs/a.md#underlined) <a href=\"docs/a.md#twice\">x</a>\n"
            "[with title](docs/a.md \"A title\") [spaces](docs/a%20b.md)\n\n[ref]: docs/a.md#twice\n"
        ),
        "docs/README.md": "# Index\n\n[back](../README.md#title) [a](a.md)\n",
        "docs/a.md": (
            "# Page\n\n## A heading with `code` and punctuation: (yes)!\n\n## Twice\n\n## Twice\n\n"
            "Underlined\n----------\n\n| a | b |\n|---|---|\n\n```\n# not a heading\n```\n"
        ),
        "docs/a b.md": "# Spaces\n",
        "docs/pic.png": "",
        "tools/run.sh": "",
    }
    broken = dict(good)
    broken["README.md"] = good["README.md"] + (
        "[gone](docs/gone.md)\n"
        "[no heading](docs/a.md#no-such-heading)\n"
        "![gone picture](docs/gone.png)\n"
        "[not here](#page)\n"
        "[third](docs/a.md#twice-2)\n"
        "[code fence](docs/a.md#not-a-heading)\n"
        "`[in code](docs/ignored.md)`\n"
        "```\n[in a block](docs/ignored.md)\n```\n"
        "[root](/docs/a.md)\n"
        "<img src=\"docs/missing.png\">\n"
        "\n[other]: docs/nothing.md\n"
    )
    broken["docs/README.md"] = good["docs/README.md"] + "[up](../gone.md) [there](a.md#page-1)\n"
    expected = [
        "README.md:10: docs/gone.md: docs/gone.md does not exist",
        "README.md:11: docs/a.md#no-such-heading: docs/a.md has no heading #no-such-heading",
        "README.md:12: docs/gone.png: docs/gone.png does not exist",
        "README.md:13: #page: README.md has no heading #page",
        "README.md:14: docs/a.md#twice-2: docs/a.md has no heading #twice-2",
        "README.md:15: docs/a.md#not-a-heading: docs/a.md has no heading #not-a-heading",
        "README.md:20: /docs/a.md: a link from the root is not relative",
        "README.md:21: docs/missing.png: docs/missing.png does not exist",
        "README.md:23: docs/nothing.md: docs/nothing.md does not exist",
        "docs/README.md:4: ../gone.md: gone.md does not exist",
        "docs/README.md:4: a.md#page-1: docs/a.md has no heading #page-1",
    ]
    failures = []
    for name, tree, want in (("good", good, []), ("broken", broken, expected)):
        with tempfile.TemporaryDirectory() as root:
            for path, text in tree.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w", encoding="utf-8") as file:
                    file.write(text)
            got = check(root)
            if got != want:
                failures.append(f"{name} tree: expected {want}, got {got}")
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = os.path.abspath(argv[1])
    checked = pages(root)
    if not checked:
        print(f"no README.md or docs/*.md under {root}", file=sys.stderr)
        return 1
    problems = check(root)
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"{len(problems)} broken links in {len(checked)} pages", file=sys.stderr)
        return 1
    print(f"{len(checked)} pages, every relative link resolves")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
