#!/usr/bin/python3
"""Drives the program through AT-SPI, as a screen reader or a switch user
would: finds its windows and controls by role and name and presses them by
their actions. One command per run; prints one JSON document.

  atspi_driver.py PID tree            every window's controls
  atspi_driver.py PID set WINDOW NAME TEXT     (WINDOW "*": any window)
  atspi_driver.py PID press WINDOW NAME
  atspi_driver.py PID focus WINDOW NAME
  atspi_driver.py PID wait WINDOW ROLE NAME   until it shows (30 s)
"""
import json
import sys
import threading
import time

import pyatspi

TIMEOUT_S = 30


def application(pid):
    deadline = time.monotonic() + TIMEOUT_S
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:
                pass
        time.sleep(0.2)
    sys.exit(f"atspi_driver: no application of process {pid} on the accessibility bus")


def controls(node, depth=0):
    """Every descendant shown on the screen, with its role, name,
    description and actions."""
    found = []
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        states = child.getState()
        if not states.contains(pyatspi.STATE_SHOWING):
            continue
        try:
            action = child.queryAction()
            actions = [action.getName(k) for k in range(action.nActions)]
        except NotImplementedError:
            actions = []
        found.append({"role": child.getRoleName(), "name": child.name,
                      "description": child.description, "actions": actions})
        if depth < 8:
            found.extend(controls(child, depth + 1))
    return found


def windows(app):
    shown = {}
    for i in range(app.childCount):
        window = app.getChildAtIndex(i)
        if window is not None and window.getState().contains(pyatspi.STATE_SHOWING):
            shown[window.name] = window
    return shown


def find_all(app, window_name, role, name):
    """Every shown control of that role (any role: None) and name."""
    shown = windows(app)
    found = []
    for window in shown.values() if window_name == "*" else [shown.get(window_name)]:
        if window is None:
            continue
        for control in pyatspi.findAllDescendants(window, lambda o: o.name == name):
            if (role is None or control.getRoleName() == role) and \
                    control.getState().contains(pyatspi.STATE_SHOWING):
                found.append(control)
    return found


def find(app, window_name, role, name):
    """WINDOW "*" is any window of the program."""
    deadline = time.monotonic() + TIMEOUT_S
    while time.monotonic() < deadline:
        found = find_all(app, window_name, role, name)
        if found:
            return found[0]
        time.sleep(0.2)
    sys.exit(f"atspi_driver: no {role or 'control'} {name!r} shown in window {window_name!r}")


def press(action, index):
    """A press that opens a modal dialog is answered only once the dialog
    closes: the call goes on beside, and a press still unanswered after a
    moment has been taken. Whether it was answered."""
    failure = []

    def call():
        try:
            action.doAction(index)
        except Exception as error:  # the answer after the dialog, or a refusal
            failure.append(error)

    caller = threading.Thread(target=call, daemon=True)
    caller.start()
    caller.join(2)
    if failure:
        sys.exit(f"atspi_driver: the press was refused: {failure[0]}")
    return not caller.is_alive()


def released(control):
    """A button's press is an animated click: it shows pressed and clicks a
    moment after the action returns. The press is done once it no longer
    shows pressed (or is gone, closed by its own click)."""
    deadline = time.monotonic() + TIMEOUT_S
    while time.monotonic() < deadline:
        try:
            if not control.getState().contains(pyatspi.STATE_PRESSED):
                return
        except Exception:
            return
        time.sleep(0.05)
    sys.exit(f"atspi_driver: {control.name!r} stays pressed")


def main():
    pid, command, *rest = sys.argv[1:]
    app = application(int(pid))
    if command == "tree":
        print(json.dumps({name: {"role": window.getRoleName(), "controls": controls(window)}
                          for name, window in windows(app).items()}, ensure_ascii=False))
    elif command == "set":
        window, name, text = rest
        find(app, window, None, name)
        editable = []
        for control in find_all(app, window, None, name):
            try:
                editable.append(control.queryEditableText())
            except NotImplementedError:
                pass
        if not editable:
            sys.exit(f"atspi_driver: no editable text {name!r} in window {window!r}")
        editable[0].setTextContents(text)
        print(json.dumps({"set": name}, ensure_ascii=False))
    elif command == "press":
        window, name = rest
        control = find(app, window, None, name)
        action = control.queryAction()
        names = [action.getName(k) for k in range(action.nActions)]
        if press(action, names.index("Press") if "Press" in names else 0):
            released(control)
        print(json.dumps({"pressed": name}, ensure_ascii=False))
    elif command == "focus":
        window, name = rest
        find(app, window, None, name)
        for control in find_all(app, window, None, name):
            action = control.queryAction()
            names = [action.getName(k) for k in range(action.nActions)]
            if "SetFocus" in names:
                action.doAction(names.index("SetFocus"))
                print(json.dumps({"focused": name}, ensure_ascii=False))
                break
        else:
            sys.exit(f"atspi_driver: {name!r} cannot take the focus")
    elif command == "wait":
        window, role, name = rest
        find(app, window, role, name)
        print(json.dumps({"shown": name}, ensure_ascii=False))
    else:
        sys.exit(f"atspi_driver: unknown command {command}")


if __name__ == "__main__":
    main()
