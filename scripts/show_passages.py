#!/usr/bin/python3
"""Prints the passages of a search answer (a JSON array of chunks on standard
input, as `vorelle invoke hybrid_search` writes it) one after another: the
PDF's file name, the page and the passage's text.

  build/vorelle invoke hybrid_search '{"query":"..."}' | scripts/show_passages.py
"""
import json
import os
import sys
import textwrap


def main():
    answer = json.load(sys.stdin)
    if isinstance(answer, str):  # the command's error text
        print(answer, file=sys.stderr)
        return 1
    if not answer:
        print("No passage found.")
    for n, chunk in enumerate(answer, 1):
        source = os.path.basename(chunk.get("file_path") or chunk.get("document_id", ""))
        print("%d. %s, page %s" % (n, source, chunk.get("page_number")))
        text = " ".join(chunk.get("content", "").split())
        print(textwrap.fill(text, width=96, initial_indent="   ", subsequent_indent="   "))
        print()
    return 0


if __name__ == "__main__":
    sys.exit(main())
