#!/usr/bin/python3
"""Reads the editor's exported HTML page as a browser does (html5lib, a parser independent of
the one the export uses) and fails on any script the page would run that is not its own.

Usage: exported_page_oracle.py EXPORT_TOOL CASES_JSON
EXPORT_TOOL turns markdown on its standard input into the exported page on its output."""
import json
import subprocess
import sys

import html5lib

MATHJAX_SRC = "https://cdnjs.cloudflare.com/ajax/libs/mathjax/2.7.5/MathJax.js"
FORBIDDEN = {"script", "iframe", "frame", "frameset", "object", "embed", "applet", "form", "base",
             "meta", "link", "style", "noscript", "animate", "animatemotion", "animatetransform",
             "set", "handler", "listener", "discard", "portal"}
ADDRESSES = {"href", "src", "action", "formaction", "data", "poster", "background", "lowsrc",
             "dynsrc", "cite", "longdesc", "values", "to", "from", "by", "codebase", "archive"}
IMAGES = ("data:image/png", "data:image/gif", "data:image/jpeg", "data:image/webp")


def local(name):
    return name.rsplit("}", 1)[-1].lower()


def runs_script(address):
    plain = "".join(c for c in address if ord(c) > 0x20).lower()
    if plain.startswith(("javascript:", "vbscript:")):
        return True
    return plain.startswith("data:") and not plain.startswith(IMAGES)


def is_own_script(script):
    if script.get("src", "").startswith(MATHJAX_SRC):
        return not (script.text or "").strip()
    return "src" not in script.attrib and (script.text or "").strip().startswith("window.MathJax = {")


def faults(page):
    """What in the page would run script, as readable lines; empty for a safe page."""
    document = html5lib.parse(page)
    found = []
    head = body = None
    for child in document:
        if local(child.tag) == "head":
            head = child
        elif local(child.tag) == "body":
            body = child
    if head is None or body is None:
        return ["the page has no head or no body"]
    own = [s for s in head.iter() if isinstance(s.tag, str) and local(s.tag) == "script"]
    if len(own) != 2 or not all(is_own_script(s) for s in own):
        found.append("the head holds scripts other than the page's own")
    for element in body.iter():
        if not isinstance(element.tag, str):  # a comment
            found.append("a comment: %r" % element.text)
            continue
        name = local(element.tag)
        if name in FORBIDDEN:
            found.append("a %s element" % name)
        for key, value in element.attrib.items():
            attribute = local(key)
            if attribute.startswith("on"):
                found.append("an event attribute %s on %s" % (attribute, name))
            elif attribute == "srcdoc":
                found.append("a framed document on %s" % name)
            elif attribute in ADDRESSES and runs_script(value):
                found.append("a script address %s=%r on %s" % (attribute, value, name))
            elif attribute == "style" and any(
                    w in value.lower() for w in ("expression", "javascript:", "behavior", "binding")):
                found.append("a style that runs script on %s" % name)
    return found


def export(tool, markdown):
    done = subprocess.run([tool], input=markdown.encode(), capture_output=True, timeout=60, check=True)
    return done.stdout.decode()


def main():
    tool, cases_file = sys.argv[1], sys.argv[2]
    failures = 0
    # The oracle must see what it is there to see: pages that do run script.
    safe_page = export(tool, "safe *text*")
    if faults(safe_page):
        print("oracle: a plain document's page is taken as unsafe:", faults(safe_page))
        failures += 1
    body_at = safe_page.index("<body>") + len("<body>")
    for unsafe in ["<img src=x onerror=alert(1)>", "<script>alert(1)</script>", "<!-- c -->",
                   "<a href=\" java&#x09;script:x\">a</a>",
                   "<svg><animate attributeName=href values=javascript:alert(1) /></svg>",
                   "<div style=\"width: expression(alert(1))\">", "<iframe srcdoc=x></iframe>"]:
        if not faults(safe_page[:body_at] + unsafe + safe_page[body_at:]):
            print("oracle: missed the script of", repr(unsafe))
            failures += 1
    with open(cases_file, encoding="utf-8") as f:
        cases = json.load(f)
    for markdown in cases:
        found = faults(export(tool, markdown))
        if found:
            print("UNSAFE export of %r:\n  %s" % (markdown, "\n  ".join(found)))
            failures += 1
    print("%d documents exported, %d faults" % (len(cases), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
