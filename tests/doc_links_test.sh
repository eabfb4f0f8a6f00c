#!/usr/bin/env bash
# Every relative link of README.md and doc/*.md leads to a file of the tree, and every
# #anchor to a heading of its page (named as GitHub names headings). Links inside code are
# not links; links to other sites are not followed.
set -euo pipefail
src="$1"
python3 - "$src" <<'PY'
import os, re, sys

root = sys.argv[1]
pages = [os.path.join(root, "README.md")] + sorted(
    os.path.join(root, "doc", f) for f in os.listdir(os.path.join(root, "doc")) if f.endswith(".md"))

def prose(text):
    """The page without fenced blocks, indented code and inline code."""
    out, fenced = [], False
    for line in text.split("\n"):
        if line.startswith("```"):
            fenced = not fenced
            out.append("")
            continue
        out.append("" if fenced or line.startswith("    ") else re.sub(r"`[^`]*`", "", line))
    return out

def anchors(path):
    names, seen, fenced = set(), {}, False
    for line in open(path, encoding="utf-8").read().split("\n"):
        fenced ^= line.startswith("```")
        m = None if fenced else re.match(r"^#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not m:
            continue
        text = re.sub(r"[`*]|\[([^\]]*)\]\([^)]*\)", lambda g: g.group(1) or "", m.group(1))
        slug = re.sub(r"[^\w\- ]", "", text.lower()).replace(" ", "-")
        n = seen.get(slug, 0)
        seen[slug] = n + 1
        names.add(slug if n == 0 else f"{slug}-{n}")
    return names

bad = 0
for page in pages:
    for number, line in enumerate(prose(open(page, encoding="utf-8").read()), 1):
        for target in re.findall(r"\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)", line):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                continue  # another site, mail
            path, _, anchor = target.partition("#")
            file = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            where = f"{os.path.relpath(page, root)}:{number}: {target}"
            if not os.path.realpath(file).startswith(os.path.realpath(root) + os.sep):
                print(f"{where}: outside the tree"); bad += 1
            elif not os.path.exists(file):
                print(f"{where}: no such file"); bad += 1
            elif anchor and file.endswith(".md") and anchor not in anchors(file):
                print(f"{where}: no heading #{anchor}"); bad += 1
print(f"{len(pages)} pages checked, {bad} broken links")
sys.exit(1 if bad else 0)
PY
