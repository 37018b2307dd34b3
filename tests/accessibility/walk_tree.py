#!/usr/bin/env python3
"""Walks the running program's accessible tree as a screen reader sees it, one tab after another,
and lists every interactive control that has no name; then saves a setting and listens for the
status line to tell it. Exits 1 when a control has no name or the status went untold, 2 when the
program never showed up or a step timed out.

Usage: walk_tree.py APPLICATION_NAME [SECONDS]
Run on the session bus where the program and the accessibility bus live."""

import signal
import sys
import time

import pyatspi
from gi.repository import GLib

# What a user can press, type into, choose or move; labels and panes are read, not used.
INTERACTIVE = {
    pyatspi.ROLE_PUSH_BUTTON,
    pyatspi.ROLE_TOGGLE_BUTTON,
    pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_RADIO_BUTTON,
    pyatspi.ROLE_COMBO_BOX,
    pyatspi.ROLE_ENTRY,
    pyatspi.ROLE_PASSWORD_TEXT,
    pyatspi.ROLE_SPIN_BUTTON,
    pyatspi.ROLE_SLIDER,
    pyatspi.ROLE_LINK,
    pyatspi.ROLE_PAGE_TAB,
    pyatspi.ROLE_MENU_ITEM,
    pyatspi.ROLE_CHECK_MENU_ITEM,
}
# Interactive only when they take the keyboard's focus.
WHEN_FOCUSABLE = {
    pyatspi.ROLE_LIST_ITEM,
    pyatspi.ROLE_TREE_ITEM,
    pyatspi.ROLE_TABLE_CELL,
    pyatspi.ROLE_TEXT,
    pyatspi.ROLE_LABEL,
}


def fail(message):
    print(f"accessibility: {message}", file=sys.stderr)
    sys.exit(2)


def find_application(name, deadline):
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name == name:
                return app
        time.sleep(0.2)
    fail(f"no application named {name} on the accessibility bus")


def find_node(node, wanted):
    if wanted(node):
        return node
    for child in node:
        if child is not None and (found := find_node(child, wanted)) is not None:
            return found
    return None


def find(node, role):
    return find_node(node, lambda n: n.getRole() == role)


def labelled(node):
    """The name a screen reader speaks: its own, or that of the label it is tied to."""
    if node.name.strip():
        return True
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            for i in range(relation.getNTargets()):
                if relation.getTarget(i).name.strip():
                    return True
    return False


def is_interactive(node, role, states):
    if role in INTERACTIVE:
        return True
    if role == pyatspi.ROLE_TEXT and states.contains(pyatspi.STATE_EDITABLE):
        return True
    return role in WHEN_FOCUSABLE and states.contains(pyatspi.STATE_FOCUSABLE)


def path_of(node):
    parts = []
    while node is not None and node.getRole() != pyatspi.ROLE_APPLICATION:
        parts.append(f"{node.getRoleName()}[{node.getIndexInParent()}]")
        node = node.parent
    return "/".join(reversed(parts))


def near(node):
    """The text before the control, often the label that it lacks, to find it by."""
    parent = node.parent
    while parent is not None and parent.getRole() != pyatspi.ROLE_APPLICATION:
        for i in range(node.getIndexInParent() - 1, -1, -1):
            sibling = parent.getChildAtIndex(i)
            if sibling is not None and sibling.name.strip():
                return sibling.name.strip().splitlines()[0][:50]
        node, parent = parent, parent.parent
    return ""


def unnamed(node, tab, found, seen):
    """Each showing interactive control under `node` without a name, by its path; `seen` gets
    the path of every showing interactive control."""
    states = node.getState()
    if not states.contains(pyatspi.STATE_SHOWING):
        return
    role = node.getRole()
    interactive = is_interactive(node, role, states)
    if interactive:
        seen.add(path_of(node))
    if interactive and not labelled(node):
        text = ""
        if "Text" in pyatspi.listInterfaces(node):
            t = node.queryText()
            text = t.getText(0, min(t.characterCount, 40))
        found.setdefault(path_of(node), (tab, node.getRoleName(), node.description, text, near(node)))
    for child in node:
        if child is not None:
            unnamed(child, tab, found, seen)


def press(tab):
    actions = tab.queryAction()
    for i in range(actions.nActions):
        if actions.getName(i).lower() in ("press", "click", "switch"):
            actions.doAction(i)
            return
    fail(f"the tab {tab.name} cannot be pressed")


def select(tabs, tab):
    press(tab)
    # The tab list is named after the selected tab.
    while tabs.name != tab.name:
        time.sleep(0.05)
    time.sleep(0.3)  # the pane lays itself out


def walk(app, tabs, pages):
    """The unnamed controls of every tab, by path."""
    found = {}
    for tab in pages:
        select(tabs, tab)
        before = len(found)
        seen = set()
        unnamed(app, tab.name, found, seen)
        # The tabs themselves always show: a pane must add controls of its own.
        if len(seen) <= len(pages):
            fail(f"the tab {tab.name} shows no control: was its pane shown?")
        print(f"accessibility: tab {tab.name}: {len(seen)} controls, {len(found) - before} unnamed")
    return found


def pump(seconds, until=lambda: False):
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end and not until():
        context.iteration(False)
        time.sleep(0.01)


def editable(node):
    states = node.getState()
    return (node.getRole() == pyatspi.ROLE_TEXT and states.contains(pyatspi.STATE_EDITABLE)
            and states.contains(pyatspi.STATE_SHOWING))


def status_is_told(app, tabs, pages):
    """Whether a screen reader hears the Settings status line when the user edits a field."""
    settings = next((tab for tab in pages if tab.name == "Settings"), None)
    if settings is None:
        fail("no Settings tab")
    select(tabs, settings)
    field = find_node(app, editable)
    if field is None:
        fail("no field to type in on the Settings tab")
    told = []

    def heard(event):
        told.append(event.source.name)

    def status():
        return [t for t in told if t.startswith(("Saved", "Not saved"))]

    kind = "object:property-change:accessible-name"
    pyatspi.Registry.registerEventListener(heard, kind)
    field.queryComponent().grabFocus()
    pump(0.3)
    field.queryEditableText().insertText(field.queryText().characterCount, "x", 1)
    pyatspi.Registry.generateKeyboardEvent(0xFF0D, None, pyatspi.KEY_SYM)  # Return
    pump(5, status)
    pyatspi.Registry.deregisterEventListener(heard, kind)
    print(f"accessibility: the status line said {status()}")
    return bool(status())


def run_is_told(app, tabs, pages):
    """Whether a screen reader hears the Dashboard's heading when a run started by hand fails."""
    dashboard = next((tab for tab in pages if tab.name == "Dashboard"), None)
    if dashboard is None:
        fail("no Dashboard tab")
    select(tabs, dashboard)
    run_now = find_node(app, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON
                        and n.name == "Run now")
    if run_now is None:
        fail("no Run now button on the Dashboard")
    told = []

    def heard(event):
        if event.source.getRole() == pyatspi.ROLE_LABEL:
            told.append(event.source.name)

    def failed():
        return [t for t in told if "failed" in t]

    kind = "object:property-change:accessible-name"
    pyatspi.Registry.registerEventListener(heard, kind)
    press(run_now)
    pump(10, failed)
    pyatspi.Registry.deregisterEventListener(heard, kind)
    print(f"accessibility: the Dashboard said {told}")
    return bool(failed())


def main():
    name = sys.argv[1]
    seconds = int(sys.argv[2]) if len(sys.argv) > 2 else 40
    # A program that stops answering must not hold the check.
    signal.signal(signal.SIGALRM, lambda *_: fail(f"no answer within {seconds} s"))
    signal.alarm(seconds)
    deadline = time.monotonic() + seconds / 2
    app = find_application(name, deadline)
    tabs = None
    while tabs is None and time.monotonic() < deadline:
        tabs = find(app, pyatspi.ROLE_PAGE_TAB_LIST)
        time.sleep(0.2)
    if tabs is None:
        fail("the window has no tab list")
    pages = [tab for tab in tabs if tab is not None and tab.getRole() == pyatspi.ROLE_PAGE_TAB]
    found = walk(app, tabs, pages)
    for path, (tab, role, description, text, before) in found.items():
        hint = f', described "{description}"' if description else ""
        shown = f', showing "{text}"' if text else ""
        after = f', after "{before}"' if before else ""
        print(f"unnamed {role} on tab {tab}{hint}{shown}{after}: {path}")
    print(f"accessibility: {len(pages)} tabs walked, {len(found)} unnamed controls")
    told = status_is_told(app, tabs, pages)
    if not told:
        print("accessibility: the status line did not tell the screen reader of an edit")
    run_told = run_is_told(app, tabs, pages)
    if not run_told:
        print("accessibility: the Dashboard did not tell the screen reader that a run failed")
    sys.exit(1 if found or not told or not run_told else 0)


if __name__ == "__main__":
    main()
