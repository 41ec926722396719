"""Reads the main window through AT-SPI: finds the translate button by its name, presses it, checks that the
window keeps answering while the translation runs, and reads the status line as it changes and at the end.
Run by accessibility_check.sh inside its own D-Bus session, X server and accessibility bus."""

import sys
import time

import pyatspi

# "scripted": a translator that waits like the engine against a dead service; "engine": the engine itself,
# waiting three seconds for the loopback service.
mode = sys.argv[1] if len(sys.argv) > 1 else "scripted"


def find(node, test, depth=0):
    if node is None or depth > 40:
        return None
    try:
        if test(node):
            return node
        for i in range(node.childCount):
            found = find(node.getChildAtIndex(i), test, depth + 1)
            if found is not None:
                return found
    except Exception:
        return None
    return None


def application(name, seconds=20):
    deadline = time.time() + seconds
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                return app
        time.sleep(0.2)
    return None


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


app = application("qingjian-accessibility-probe")
if app is None:
    fail("the program did not appear on the accessibility bus")

button = None
deadline = time.time() + 10
while button is None and time.time() < deadline:
    button = find(app, lambda n: n.getRoleName() == "push button" and n.name == "翻译")
    time.sleep(0.2)
if button is None:
    fail("no push button named 翻译")
status = find(app, lambda n: n.description == "状态栏")
if status is None:
    fail("no status line")
print("found the translate button and the status line (" + status.name + ")")

unnamed = []


def collect(node, depth=0):
    if depth > 40:
        return
    role = node.getRoleName()
    if role in ("push button", "text", "combo box", "radio button", "label") and not node.name.strip():
        if node.parent is not None and node.parent.getRoleName() in ("combo box", "scroll bar"):
            return
        unnamed.append(role)
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            collect(child, depth + 1)


collect(app)
if unnamed:
    fail("controls without a name: " + ", ".join(unnamed))

heard = []
pyatspi.Registry.registerEventListener(
    lambda event: heard.append(event.source.name) if event.source.description == "状态栏" else None,
    "object:property-change:accessible-name")

action = button.queryAction()
for i in range(action.nActions):
    if action.getName(i) in ("Press", "press", "click"):
        action.doAction(i)
        break
else:
    action.doAction(0)

# While the translation waits, every query must be answered quickly.
slowest = 0.0
seen_busy = False
seen_retry = ""
end = time.time() + 3.0
while time.time() < end:
    started = time.time()
    caption = button.name
    line = status.name
    slowest = max(slowest, time.time() - started)
    seen_busy = seen_busy or caption == "翻译中"
    if "重试" in line:
        seen_retry = line
    time.sleep(0.1)
print("slowest answer during the translation: %.0f ms" % (slowest * 1000))
if not seen_busy:
    fail("the button never read 翻译中 while translating")
if slowest > 1.0:
    fail("the window did not answer within a second while translating")
if mode == "scripted" and "翻译服务连接失败（连接被拒绝），3 秒后重试（第 2 次）" not in seen_retry:
    fail("the status line did not show the retry wait: " + repr(seen_retry))

if mode == "engine":
    deadline = time.time() + 10
    while button.name != "翻译" and time.time() < deadline:
        time.sleep(0.1)
    result = find(app, lambda n: n.name == "翻译结果" and n.getRoleName() == "text")
    text = result.queryText().getText(0, -1) if result is not None else ""
    if button.name != "翻译" or "en:你好" not in text:
        fail("the engine's translation did not arrive: %r %r" % (button.name, text))
    print("translated through the engine: " + text)
    print("PASS")
    sys.exit(0)

expected = "翻译服务无法连接，已保留原文。2 段未翻译（连接被拒绝）。"
deadline = time.time() + 10
while status.name != expected and time.time() < deadline:
    time.sleep(0.1)
if status.name != expected:
    fail("the status line reads " + repr(status.name))
print("status line: " + status.name)

# Name changes of the status line reach listeners (how a screen reader hears it).
deadline = time.time() + 2
while expected not in heard and time.time() < deadline:
    pyatspi.Registry.pumpQueuedEvents()
    time.sleep(0.05)
if expected not in heard:
    fail("no name-change event of the status line reached this client (%d others heard)" % len(heard))
print("heard %d status line changes" % len(heard))
print("PASS")
