"""A fleet's table for programs: JSON lines (--json) and a JUnit XML file
(--junit), as CI systems read them."""

import json
import re
import shlex

# What XML 1.0 can't hold, even as a reference: shown as \xNN.
not_xml = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]")


def board_json(board):
    fit = None
    if board.fit is not None:
        take, size = board.fit
        fit = {"takes": take, "target": size, "fits": take <= size, "over": max(take - size, 0)}
    return {
        "board": board.name, "recorded": board.recorded, "status": board.status,
        "error": board.error,
        "picks": [{"option": p.option, "name": p.name,
                   "device": None if p.device is None else f"mtd{p.device}", "label": p.label,
                   "rule": p.rule, "opened": p.opened} for p in board.picks],
        "image": fit,
        "changed": [{"device": f"mtd{n}", "label": label} for n, label in board.changed],
        "flagged": board.flags, "failures": board.failures(),
    }


def json_lines(boards):
    """One JSON object a line, a board each, in the table's order."""
    return "".join(json.dumps(board_json(b)) + "\n" for b in boards)


def xml_text(text, attribute=False):
    text = not_xml.sub(lambda m: f"\\x{ord(m[0]):02x}", text)
    text = text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    if attribute:
        text = text.replace('"', "&quot;").replace("\n", "&#10;").replace("\r", "&#13;") \
            .replace("\t", "&#9;")
    return text


def junit_xml(flx_args, boards):
    """One testsuite, a testcase a board: a failure where flx's status was
    not 0 or a name was picked by a part of a label, an error where the
    dry run couldn't be made; the report as its system-out. No times, so
    that the same boards give the same bytes."""
    suite = xml_text(f"flx {shlex.join(flx_args)}", True)
    failures = sum(1 for b in boards if not b.error and b.failures())
    errors = sum(1 for b in boards if b.error)
    counts = f'tests="{len(boards)}" failures="{failures}" errors="{errors}"'
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           f'<testsuites name="{suite}" {counts}>',
           f'  <testsuite name="{suite}" {counts} skipped="0">']
    for b in boards:
        out.append(f'    <testcase name="{xml_text(b.name, True)}" classname="dry-run">')
        if b.error:
            out.append(f'      <error message="{xml_text(b.error, True)}" type="refused"/>')
        elif b.failures():
            why = "; ".join(b.failures())
            out.append(f'      <failure message="{xml_text(why, True)}" type="dry-run">'
                       f'{xml_text(why)}</failure>')
        out.append(f'      <system-out>{xml_text(b.report.decode("utf-8", "replace"))}</system-out>')
        out.append('    </testcase>')
    out += ['  </testsuite>', '</testsuites>']
    return ("\n".join(out) + "\n").encode()
