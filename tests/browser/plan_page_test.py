#!/usr/bin/env python3
"""veshdlc plan --html in a real browser: headless Chromium driven through selenium.

For every golden game folder, and for two hostile folders made here, it writes the page and the
plan as JSON (`plan --json`) and opens the page from its file:
  - the command says nothing on standard output, the same on standard error as `plan --json`, and
    ends with the same status;
  - the browser logs no error, and the page loads nothing: no element that points at an address,
    no url( in its style;
  - every planned row is one element with data-table, data-section, data-key, data-action and
    data-mod as the JSON has them, in its order, visible when the page loads, with one `.changed`
    element per entry of its "changes" (the field's name, and old and new values as the text plan
    shows simple ones);
  - typing into the filter leaves visible exactly the rows whose winning mod file's name holds the
    text, whatever the letter case;
  - texts from the data (mod file, section and field names, keys, values) show as themselves: no
    element and no script of theirs appears, and none runs.
The hostile folder has a mod file named `"><img src=x onerror=alert(1)>.veshdlc.json`, values
holding `<script>` and `</script>`, and a table whose section, field and key names are markup. Its
second form adds a mod file of 20,001 rows: a plan too large for the markup, whose sections show
their rows once opened (a batch at a time); the same checks hold for the rows so shown. Two copies
of a folder at different paths must give the same page (no path, no date in it).

Usage: plan_page_test.py --veshdlc PATH. Exit status 0 when every check holds; 77 (skipped) when
selenium or Chromium is missing, unless CI is set.
"""

import argparse
import json
import math
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

REPO = pathlib.Path(__file__).resolve().parents[2]
CASES = REPO / "tests" / "data" / "golden-cases"
EXAMPLE = REPO / "examples" / "game"
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
SKIPPED = 77

HOSTILE_MOD = '"><img src=x onerror=alert(1)>.veshdlc.json'
SCRIPT_VALUE = "<script>window.pwned = 1</script>"
CLOSING_VALUE = '</script><img src=x onerror="window.pwned = 2">&amp;'
HOSTILE_SECTION = '<b id="s">Sec</b>"\'&'
HOSTILE_FIELD = "<i>v</i>&\"'"
HOSTILE_KEY = "</script><script>window.pwned = 3</script>"

# The rows of the page as the script reads them: attributes, whether shown, and the changed fields.
ROWS_SCRIPT = """
return Array.from(document.querySelectorAll('[data-action]'), function (e) {
  return {table: e.getAttribute('data-table'), section: e.getAttribute('data-section'),
          key: e.getAttribute('data-key'), action: e.getAttribute('data-action'),
          mod: e.getAttribute('data-mod'), shown: e.getClientRects().length > 0,
          modText: e.querySelector('.mod').textContent,
          changed: Array.from(e.querySelectorAll('.changed'), function (c) {
            return [c.querySelector('.field').textContent, c.querySelector('del').textContent,
                    c.querySelector('ins').textContent];
          })};
});
"""

# What the page loads or runs beyond its own inline style and script.
INTRUSION_SCRIPT = """
const found = [];
for (const e of document.querySelectorAll('*')) {
  for (const a of e.getAttributeNames()) {
    if (/^on|^(src|href|srcset|action|formaction|poster|background|xlink:href)$/i.test(a)) found.push(e.tagName + ' ' + a);
  }
}
for (const tag of ['img', 'iframe', 'object', 'embed', 'link', 'a', 'base', 'form', 'svg', 'i', 'u', 'video', 'audio']) {
  if (document.getElementsByTagName(tag).length) found.push('element ' + tag);
}
if (document.getElementById('s')) found.push('element #s');
const scripts = document.querySelectorAll('script:not([type="application/json"])');
if (scripts.length !== 1) found.push(scripts.length + ' scripts');
for (const s of document.styleSheets) for (const r of s.cssRules) if (/url\\(/i.test(r.cssText)) found.push('url(');
if (window.pwned !== undefined) found.push('a script of the data ran: ' + window.pwned);
return found;
"""


class checks:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def expect(self, condition, what):
        if condition:
            self.passed += 1
        else:
            self.failed += 1
            print(f"FAIL {what}")
        return condition


def run(veshdlc, folder, *arguments):
    return subprocess.run([veshdlc, "--folder", str(folder), "plan", *arguments], stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=300)


def same_json(a, b):
    if isinstance(a, float) and isinstance(b, float) and math.isnan(a) and math.isnan(b):
        return True
    if isinstance(a, list) and isinstance(b, list):
        return len(a) == len(b) and all(same_json(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b


def shown_simple(value):
    """A value as the text plan shows it, for the simple ones: None for any other."""
    if isinstance(value, bool) or value is None:
        return None
    if isinstance(value, int):
        return str(value)
    if isinstance(value, str) and '"' not in value and all(ord(c) >= 0x20 and not 0x7F <= ord(c) <= 0x9F
                                                           for c in value):
        return value
    if isinstance(value, list) and all(isinstance(v, int) and not isinstance(v, bool) for v in value):
        return "[" + ", ".join(str(v) for v in value) + "]"
    return None


def planned_rows(plan):
    for table in plan["tables"]:
        for section in table["sections"]:
            for row in section["rows"]:
                yield table["table"], section["section"], row


def check_rows(c, name, plan, page_rows, shown_on_load):
    expected = list(planned_rows(plan))
    if not c.expect(len(page_rows) == len(expected), f"{name}: {len(page_rows)} rows, the plan has {len(expected)}"):
        return
    for n, ((table, section, row), got) in enumerate(zip(expected, page_rows)):
        where = f"{name}: row {n}"
        c.expect((got["table"], got["section"], got["action"], got["mod"]) ==
                 (table, section, row["action"], row["mod"]), f"{where}: {got} for {row}")
        c.expect("\n" not in got["key"] and same_json(json.loads(got["key"]), row["key"]),
                 f"{where}: data-key {got['key']!r} for {row['key']!r}")
        if "\t" not in row["mod"]:
            c.expect(got["modText"] == row["mod"], f"{where}: mod shown as {got['modText']!r}")
        if shown_on_load:
            c.expect(got["shown"], f"{where}: not visible")
        changes = list((row["changes"] or {}).items())
        if not c.expect(len(got["changed"]) == len(changes), f"{where}: .changed {got['changed']} for {changes}"):
            continue
        for (field, (old, new)), (shown_field, shown_old, shown_new) in zip(changes, got["changed"]):
            c.expect(shown_field == field, f"{where}: field {shown_field!r} for {field!r}")
            for value, shown in ((old, shown_old), (new, shown_new)):
                if shown_simple(value) is not None:
                    c.expect(shown == shown_simple(value), f"{where}: {field} shown as {shown!r} for {value!r}")


def type_filter(driver, text):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    box = driver.find_element(By.ID, "filter")
    box.send_keys(Keys.CONTROL, "a")
    box.send_keys(Keys.DELETE)
    if text:
        box.send_keys(text)


def check_filter(c, driver, name, plan):
    mods = sorted({row["mod"] for _, _, row in planned_rows(plan)})
    queries = ["no mod file is named like this"]
    for mod in mods[:3]:
        stem = mod[:-len(".veshdlc.json")] if mod.endswith(".veshdlc.json") else mod
        part = stem[len(stem) // 3:len(stem) // 3 + 4] or mod[:4]
        queries.append(part.swapcase())
    for query in queries:
        if any(ord(ch) < 0x20 for ch in query):
            continue
        type_filter(driver, query)
        rows = driver.execute_script(ROWS_SCRIPT)
        wrong = [r["mod"] for r in rows if r["shown"] != (query.lower() in r["mod"].lower())]
        c.expect(not wrong, f"{name}: filter {query!r} shows or hides the wrong rows: {wrong[:3]}")
    type_filter(driver, "")
    rows = driver.execute_script(ROWS_SCRIPT)
    c.expect(all(r["shown"] for r in rows), f"{name}: an empty filter leaves rows hidden")


def open_every_section(driver):
    """Opens every section that shows its rows on demand and asks for every batch."""
    driver.execute_script("for (const d of document.querySelectorAll('details[data-rows]')) "
                          "d.querySelector('summary').click();")
    while driver.execute_script("const b = document.querySelector('.more'); if (b) b.click(); return !!b;"):
        pass


def check_page(c, driver, veshdlc, folder, name, page, on_demand=False):
    as_json = run(veshdlc, folder, "--json")
    as_page = run(veshdlc, folder, "--html", str(page))
    c.expect(as_page.returncode == as_json.returncode, f"{name}: status {as_page.returncode}, "
             f"plan --json {as_json.returncode}")
    c.expect(as_page.stdout == b"", f"{name}: standard output {as_page.stdout[:200]!r}")
    c.expect(as_page.stderr == as_json.stderr, f"{name}: standard error {as_page.stderr!r}, plan --json "
             f"{as_json.stderr!r}")
    if not as_json.stdout:
        c.expect(not page.exists(), f"{name}: a page for a plan that did not begin")
        return
    plan = json.loads(as_json.stdout)
    data = page.read_bytes()
    try:
        data.decode("utf-8")
        c.expect(True, "")
    except UnicodeDecodeError as e:
        c.expect(False, f"{name}: the page is not UTF-8: {e}")
    driver.get(page.as_uri())
    if on_demand:
        c.expect(driver.execute_script(ROWS_SCRIPT) == [], f"{name}: rows in the markup of a large plan")
        open_every_section(driver)
    else:
        c.expect(driver.execute_script("return Array.from(document.querySelectorAll('details'))"
                                       ".every(d => d.open);"), f"{name}: a section is closed on load")
    check_rows(c, name, plan, driver.execute_script(ROWS_SCRIPT), shown_on_load=True)
    check_filter(c, driver, name, plan)
    intrusions = driver.execute_script(INTRUSION_SCRIPT)
    c.expect(not intrusions, f"{name}: {intrusions}")
    log = [entry for entry in driver.get_log("browser") if entry["level"] in ("SEVERE", "WARNING")]
    c.expect(not log, f"{name}: the browser logged {log}")
    # The page's text: what its elements show (some may not be laid out yet), less its scripts.
    return plan, driver.execute_script("const b = document.body.cloneNode(true); "
                                       "for (const s of b.querySelectorAll('script')) s.remove(); return b.textContent;")


def make_hostile(folder):
    """The example folder with markup in a mod file's name, in values, and in a table's section,
    field and key names."""
    shutil.copytree(EXAMPLE, folder)
    bakery = json.loads((folder / "bakery_plus.veshdlc.json").read_text(encoding="utf-8"))
    (folder / "bakery_plus.veshdlc.json").unlink()
    bakery["ItemData"][0]["name"] = CLOSING_VALUE + "\nsecond line"
    (folder / HOSTILE_MOD).write_text(json.dumps(bakery, ensure_ascii=False), encoding="utf-8")
    schema = {"schema": "<II", "sch_len": 8, "keys": ["k", HOSTILE_FIELD], "values": "tt", "primary_key": "k"}
    catalogue = json.loads((folder / "veshdlc_schema.json").read_text(encoding="utf-8"))
    catalogue.append({"table_header": HOSTILE_SECTION, "schema_length": 8, "schema": schema})
    (folder / "veshdlc_schema.json").write_text(json.dumps(catalogue), encoding="utf-8")
    sys.path.insert(0, str(REPO / "tools"))
    import make_example_tables
    rows = [{"k": "a", HOSTILE_FIELD: "<u>old</u>"}]
    (folder / "t_voice.tbl").write_bytes(make_example_tables.build_table(
        [(HOSTILE_SECTION, 0x1234, rows)], {HOSTILE_SECTION: schema}))
    mod = {HOSTILE_SECTION: [{"k": "a", HOSTILE_FIELD: SCRIPT_VALUE}, {"k": HOSTILE_KEY, HOSTILE_FIELD: "<!-- x"}]}
    (folder / "zz_<svg onload=alert(2)>\t.veshdlc.json").write_text(json.dumps(mod), encoding="utf-8")


def check_hostile(c, driver, veshdlc, work, large):
    name = "hostile, large" if large else "hostile"
    folders = [work / ("h1-large" if large else "h1"), work / ("other place" if large else "h2") / "game"]
    pages = []
    for folder in folders:
        make_hostile(folder)
        if large:
            rows = [{"id": 1000 + n, "name": f"Row {n}", "category": 1, "price": n, "effects": [n]}
                    for n in range(20001)]
            (folder / "big.veshdlc.json").write_text(json.dumps({"ItemData": rows}), encoding="utf-8")
        pages.append(work / f"{folder.parent.name}-{folder.name}.html")
    result = check_page(c, driver, veshdlc, folders[0], name, pages[0], on_demand=large)
    if not c.expect(result is not None, f"{name}: no plan"):
        return
    plan, text = result
    c.expect(len(list(planned_rows(plan))) == (20006 if large else 5), f"{name}: planned rows")
    for shown in (HOSTILE_MOD, SCRIPT_VALUE, HOSTILE_SECTION, HOSTILE_FIELD, HOSTILE_KEY,
                  "zz_<svg onload=alert(2)>\\t.veshdlc.json", '"' + CLOSING_VALUE.replace('"', '\\"') +
                  '\\nsecond line"'):
        c.expect(shown in text, f"{name}: {shown!r} is not shown as text")
    run(veshdlc, folders[1], "--html", str(pages[1]))
    c.expect(pages[0].read_bytes() == pages[1].read_bytes(), f"{name}: two folders give two pages")


def guarded(c, driver, name, check, *arguments):
    """Runs one group of checks; an alert (a script of the data ran) or another fault of the browser
    session fails the group and lets the next one go on."""
    from selenium.common.exceptions import UnexpectedAlertPresentException, WebDriverException
    try:
        check(*arguments)
    except UnexpectedAlertPresentException as e:
        c.expect(False, f"{name}: an alert opened: {e.alert_text!r}")
        try:
            driver.switch_to.alert.dismiss()
        except WebDriverException:
            pass
    except WebDriverException as e:
        c.expect(False, f"{name}: {e.msg}")


def start_browser():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--disable-gpu", "--window-size=1000,900", "--no-first-run"):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--veshdlc", required=True)
    args = parser.parse_args()
    try:
        import selenium  # noqa: F401
        missing = [p for p in (CHROMIUM, CHROMEDRIVER) if not os.access(p, os.X_OK)]
    except ImportError:
        missing = ["python3-selenium"]
    if missing:
        print(f"missing: {', '.join(missing)}")
        return 1 if os.environ.get("CI") else SKIPPED
    c = checks()
    driver = start_browser()
    try:
        with tempfile.TemporaryDirectory(prefix="veshdlc-page-") as tmp:
            work = pathlib.Path(tmp)
            for case in sorted(p for p in CASES.iterdir() if (p / "start").is_dir()):
                guarded(c, driver, f"golden {case.name}", check_page, c, driver, args.veshdlc, case / "start",
                        f"golden {case.name}", work / f"{case.name}.html")
            for large in (False, True):
                guarded(c, driver, f"hostile, large={large}", check_hostile, c, driver, args.veshdlc, work, large)
    finally:
        driver.quit()
    print(f"{c.passed} passed, {c.failed} failed")
    return 0 if c.failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
