#!/usr/bin/python3
"""Prints the passages of a search answer (a JSON array of chunks on standard
input, as `vorelle invoke hybrid_search` writes it) one after another: the
PDF's file name, the page, the paper's title and the passage's text.

  build/vorelle invoke hybrid_search '{"query":"..."}' | scripts/show_passages.py

The titles come from the libraries themselves: the script asks the program
(build/vorelle beside this folder, or the one VORELLE_BIN names) for the
documents of every registered library, in the data folder the search used:
both run with the same environment (XDG_CONFIG_HOME, or HOME), so set it for
the whole pipeline, not for the search alone. A passage is matched to its
paper by document id and file; only a passage without a file is matched by
its id alone (ids repeat across libraries and data folders). A passage whose
paper it cannot find is printed without a title.
"""
import json
import os
import subprocess
import sys
import textwrap


def vorelle_binary():
    named = os.environ.get("VORELLE_BIN")
    if named:
        return named
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.join(os.path.dirname(here), "build", "vorelle")


def serve(requests_after_first, first):
    """Asks `vorelle serve --stdio`: the first request, then the ones that
    its answer calls for. Answers {id: value} for the calls that succeeded."""
    answers = {}
    with subprocess.Popen([vorelle_binary(), "serve", "--stdio"], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True) as child:
        def send(request):
            child.stdin.write(json.dumps(request) + "\n")
            child.stdin.flush()

        def take(line):
            reply = json.loads(line)
            if isinstance(reply, dict) and "id" in reply and "ok" in reply:
                answers[reply["id"]] = reply["ok"]
            return reply

        send(first)
        for line in child.stdout:
            if take(line).get("id") == first["id"]:
                break
        for request in requests_after_first(answers.get(first["id"])):
            send(request)
        child.stdin.close()
        for line in child.stdout:
            take(line)
    return answers


def paper_titles():
    """{(document_id, file_path): title} and {document_id: title} (the
    latter only where an id names one title) of every registered library."""
    def documents_requests(names):
        return [{"id": n, "cmd": "get_library_documents", "args": {"libraryName": name}}
                for n, name in enumerate(names or [], 1)]

    try:
        answers = serve(documents_requests,
                        {"id": 0, "cmd": "list_registered_paper_libraries", "args": {}})
    except (OSError, ValueError):
        return {}, {}
    by_path, by_id = {}, {}
    for n, documents in answers.items():
        if n == 0 or not isinstance(documents, list):
            continue
        for doc in documents:
            title = doc.get("title")
            if not title:
                continue
            by_path[(doc.get("document_id"), doc.get("file_path"))] = title
            by_id.setdefault(doc.get("document_id"), set()).add(title)
    return by_path, {k: next(iter(v)) for k, v in by_id.items() if len(v) == 1}


def main():
    answer = json.load(sys.stdin)
    if isinstance(answer, str):  # the command's error text
        print(answer, file=sys.stderr)
        return 1
    if not answer:
        print("No passage found.")
        return 0
    by_path, by_id = paper_titles()
    for n, chunk in enumerate(answer, 1):
        source = os.path.basename(chunk.get("file_path") or chunk.get("document_id", ""))
        if chunk.get("file_path"):
            title = by_path.get((chunk.get("document_id"), chunk.get("file_path")))
        else:
            title = by_id.get(chunk.get("document_id"))
        head = "%d. %s, page %s" % (n, source, chunk.get("page_number"))
        print(head + (": " + " ".join(title.split()) if title else ""))
        text = " ".join(chunk.get("content", "").split())
        print(textwrap.fill(text, width=96, initial_indent="   ", subsequent_indent="   "))
        print()
    sys.stdout.flush()
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BrokenPipeError:
        # The reader left (`| head`): nothing more to say, and no complaint
        # when the interpreter flushes what is left at exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        sys.exit(0)
