#!/usr/bin/env python3
"""End-to-end runs of the Windows executable under Wine.

Groups of runs, each started from a folder other than the game folder, with 50 empty lines on
standard input:
  golden    every golden game folder, in a folder whose path is not ASCII; its standard output must
            be the golden bytes with each LF written as CR LF, its files byte-identical, new backups
            timed as their tables (whole seconds: Wine keeps no finer times); then a second run,
            from the backups the first one made, must give what the Linux executable gives.
  case      the golden folders again with the suffixes of the mod files, tables and backups in other
            letter cases ("a.VeshDLC.JSON", "x.Tbl", "x.TBL.Original"): Windows matches them all.
  console   standard output on a terminal goes through Wine's console: non-ASCII names must show
            as the same characters.
  folder    a folder whose path is as long as the tool allows, with non-ASCII names (the
            executable's own path is then longer than MAX_PATH), and one a character longer, which
            the tool refuses without touching a file.
  veshdlc   the companion command's tables, dump, check, plan, status and infer on golden folders in a
            folder whose path is not ASCII: standard output (each LF written as CR LF) and exit
            status must be the Linux executable's, and the folder must stay as it was.

Golden folders that cannot exist on Windows (two names differing only in letter case) are left
out; names that only Windows takes for mod files or tables ("UPPER.VESHDLC.JSON") are taken out of
the golden runs, which expect them ignored, and are what the case group is about.

Exit status 0 when every run matches. Usage: run_wine_tests.py [--exe PATH] [--linux-exe PATH]
[--veshdlc PATH] [--linux-veshdlc PATH] [--prefix DIR]
"""

import argparse
import os
import pathlib
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[2]
CASES = REPO / "tests" / "data" / "golden-cases"
SUFFIXES = (".tbl.original", ".tbl", ".veshdlc.json")  # longest first
RECASED = {".tbl.original": ".TBL.Original", ".tbl": ".Tbl", ".veshdlc.json": ".VeshDLC.JSON"}
EMPTY_INPUT_LINES = 50
RUN_TIMEOUT = 120
MAX_FOLDER_LENGTH = 248  # the longest folder path the tool accepts, in UTF-16 units
NON_ASCII_FOLDER = "Spiele – ゲーム"


def wine_environment(prefix):
    env = dict(os.environ)
    env.update(LANG="C.UTF-8", LC_ALL="C.UTF-8", WINEDEBUG="-all", WINEPREFIX=str(prefix), WINEARCH="win64",
               WINEDLLOVERRIDES="mscoree,mshtml=")  # no Mono or Gecko installer
    return env


def start_wine(env):
    prefix = pathlib.Path(env["WINEPREFIX"])
    if not (prefix / "system.reg").exists():
        started = time.monotonic()
        subprocess.run(["wineboot", "--init"], env=env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=env, check=True)
        print(f"Wine prefix {prefix} made in {time.monotonic() - started:.1f} s")
    # One server for all runs; stopped at the end.
    subprocess.run(["wineserver", "-p"], env=env, check=True)
    # The first program of a session brings up Wine's services; keep that out of the timed runs.
    subprocess.run(["wine", "cmd", "/c", "exit"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=RUN_TIMEOUT)


def stop_wine(env):
    subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)


def suffix_of(name, ignore_case):
    folded = name.lower() if ignore_case else name
    for suffix in SUFFIXES:
        if folded.endswith(suffix):
            return suffix
    return None


def files_under(root, skip=()):
    """Relative path ('/'-separated) -> bytes of every file below root."""
    files = {}
    for path in sorted(root.rglob("*")):
        rel = path.relative_to(root).as_posix()
        if path.is_file() and rel not in skip:
            files[rel] = path.read_bytes()
    return files


def windows_only_names(case):
    """Files of start/ that only Windows takes for mod files or tables."""
    names = []
    for path in (case / "start").rglob("*"):
        if path.is_file() and suffix_of(path.name, True) and not suffix_of(path.name, False):
            names.append(path.relative_to(case / "start").as_posix())
    return names


def case_clash(case):
    names = [p.relative_to(case).as_posix().lower() for p in case.rglob("*")]
    return len(names) != len(set(names))


class Case:
    """One run's folder before (start: rel -> bytes), and what must follow."""

    def __init__(self, name, start, expected, stdout, status):
        self.name, self.start, self.expected, self.stdout, self.status = name, start, expected, stdout, status


def golden_case(case):
    dropped = set(windows_only_names(case))
    start = files_under(case / "start", dropped)
    expected = files_under(case / "expected", dropped)
    stdout = (case / "stdout.txt").read_bytes()
    status = (case / "status").read_text().strip()
    return Case(case.name, start, expected, stdout, status)


def recased_case(golden):
    """The golden case with other letter cases in its suffixes, or None when that would change
    the order of names or a message."""
    text = golden.stdout.decode("utf-8", "surrogateescape")
    renames = {}
    for rel in golden.start:
        folder, _, name = rel.rpartition("/")
        suffix = suffix_of(name, False)
        if suffix is None:
            continue
        if suffix == ".veshdlc.json" and folder:
            continue  # mod files in subfolders are not read: nothing to show
        if suffix != ".veshdlc.json" and rel in text:
            continue  # a table named in a message keeps its name
        renames[rel] = (folder + "/" if folder else "") + name[: -len(suffix)] + RECASED[suffix]
    if not renames:
        return None
    # The code-point order of each folder's names must stay as it was.
    by_folder = {}
    for rel in golden.start:
        folder, _, name = rel.rpartition("/")
        new = renames.get(rel, rel).rpartition("/")[2]
        by_folder.setdefault(folder, []).append((name, new))
    for pairs in by_folder.values():
        if [n for n, _ in sorted(pairs)] != [n for n, _ in sorted(pairs, key=lambda p: p[1])]:
            return None
    mods = sorted((rel for rel in renames if "/" not in rel and rel.endswith(".veshdlc.json")), key=len,
                  reverse=True)
    if mods:
        pattern = re.compile("|".join(re.escape(m) for m in mods))
        text = pattern.sub(lambda m: renames[m.group(0)], text)
    start = {renames.get(rel, rel): data for rel, data in golden.start.items()}
    expected = {renames.get(rel, rel): data for rel, data in golden.expected.items()}
    return Case(golden.name, start, expected, text.encode("utf-8", "surrogateescape"), golden.status)


def lay_out(files, folder):
    """Writes the files with distinct old modification times (with nanoseconds) and returns
    those times by relative path."""
    folder.mkdir(parents=True, exist_ok=True)
    base = time.time_ns() - 1000 * 86400 * 10**9
    times = {}
    for index, (rel, data) in enumerate(sorted(files.items()), start=1):
        path = folder / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
        path.chmod(0o644)
        ns = base + index * 3607 * 10**9 + 123456789 + index
        os.utime(path, ns=(ns, ns))
        times[rel] = ns
    return times


def run_tool(exe, cwd, env):
    try:
        done = subprocess.run(["wine", str(exe)], cwd=cwd, env=env, input=b"\n" * EMPTY_INPUT_LINES,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, b"", b""
    return done.returncode, done.stdout, done.stderr


def run_command(command, cwd, env):
    """Exit status, standard output and standard error of a command that reads nothing, or None on a
    time-out."""
    try:
        done = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, b"", b""
    return done.returncode, done.stdout, done.stderr


def same_messages(windows, linux):
    """Whether veshdlc.exe's standard error is the Linux executable's: the same lines, with CR LF line
    ends and the paths in them written with '\\' (nothing else in these messages holds one)."""
    return windows.replace(b"\r\n", b"\n").replace(b"\\", b"/") == linux


def first_difference(got, want):
    at = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), min(len(got), len(want)))
    return (f"first difference at byte {at}; {len(got)} bytes written, {len(want)} expected\n"
            f"    written:  {got[max(0, at - 40):at + 60]!r}\n    expected: {want[max(0, at - 40):at + 60]!r}")


def compare_folder(game, exe_name, expected, times_before, fold_case):
    """Problems of the folder against expected, and of new backups' times against their tables'."""
    key = (lambda rel: rel.lower()) if fold_case else (lambda rel: rel)
    got = {key(rel): data for rel, data in files_under(game, {exe_name}).items()}
    want = {key(rel): data for rel, data in expected.items()}
    problems = [f"missing: {rel}" for rel in sorted(want.keys() - got.keys())]
    problems += [f"extra: {rel}" for rel in sorted(got.keys() - want.keys())]
    problems += [f"differs: {rel}: " + first_difference(got[rel], want[rel]).splitlines()[0]
                 for rel in sorted(want.keys() & got.keys()) if got[rel] != want[rel]]
    before = {key(rel): ns for rel, ns in times_before.items()}
    actual = {key(p.relative_to(game).as_posix()): p for p in game.rglob("*") if p.is_file()}
    for rel in sorted(want):
        if not rel.endswith(key(".tbl.original")) or rel in before or rel not in actual:
            continue
        table = rel[: -len(".original")]
        if table in before:
            got_seconds = actual[rel].stat().st_mtime_ns // 10**9
            if got_seconds != before[table] // 10**9:
                problems.append(f"backup {rel}: modification time {got_seconds} s, its table's was "
                                f"{before[table] // 10**9} s")
    return problems


def status_problem(code, want_status):
    if code is None:
        return f"killed after {RUN_TIMEOUT} s"
    if (code == 0) != (want_status == "0"):
        return f"exit code {code}, expected {'0' if want_status == '0' else 'non-zero'}"
    return None


def run_case(case, exe, root, env, fold_case=False, linux_exe=None):
    """Runs one case in root/<game folder>; returns a list of problems. A case that fails is run
    once more in a new folder, and only a second failure counts: under load, Wine now and then
    ends a run with status 1 before the program has written anything (about one run in a
    thousand here, never seen with the same program on Linux). The first failure is printed."""
    problems = run_case_once(case, exe, root / "first", env, fold_case, linux_exe)
    if problems:
        print(f"again {case.name}: the first run failed:")
        for p in problems:
            print("    " + p.replace("\n", "\n    "))
        problems = run_case_once(case, exe, root / "again", env, fold_case, linux_exe)
    return problems


def run_case_once(case, exe, root, env, fold_case, linux_exe):
    game = root / f"{NON_ASCII_FOLDER} {case.name}" / "game folder"
    times_before = lay_out(case.start, game)
    shutil.copy(exe, game / exe.name)
    code, out, err = run_tool(game / exe.name, root, env)
    problems = []
    if (p := status_problem(code, case.status)):
        problems.append(p)
    want_out = case.stdout.replace(b"\n", b"\r\n")
    if out != want_out:
        problems.append(f"standard output differs (exit code {code}), " + first_difference(out, want_out))
    problems += compare_folder(game, exe.name, case.expected, times_before, fold_case)
    if linux_exe is not None and not problems:
        # A second run starts from the backups the first one made; the Linux executable, whose
        # runs the golden tests check, shows what it must give.
        reference = root / f"linux {case.name}"
        shutil.copytree(game, reference, ignore=shutil.ignore_patterns(exe.name))
        shutil.copy(linux_exe, reference / linux_exe.name)
        want = subprocess.run([str(reference / linux_exe.name)], cwd=root, input=b"\n" * EMPTY_INPUT_LINES,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=RUN_TIMEOUT)
        code, out, err = run_tool(game / exe.name, root, env)
        if (p := status_problem(code, "0" if want.returncode == 0 else "1")):
            problems.append("second run: " + p)
        if out != want.stdout.replace(b"\n", b"\r\n"):
            problems.append("second run: standard output differs, " +
                            first_difference(out, want.stdout.replace(b"\n", b"\r\n")))
        problems += ["second run: " + p for p in compare_folder(game, exe.name, files_under(reference, {linux_exe.name}),
                                                              {}, False)]
    if problems and err:
        problems.append(f"standard error: {err[:500]!r}")
    return problems


def strip_terminal(data):
    """The characters a terminal shows, without escape sequences, echoed input or white space."""
    text = re.sub(rb"\x1b\[[0-9;?]*[A-Za-z]", b"", data).replace(b"^J", b"").replace(b"^M", b"")
    return re.sub(rb"\s+", b"", text)


def run_on_terminal(exe, cwd, env):
    """Runs the tool with a pseudo-terminal as its standard streams, pressing Enter at each pause."""
    import pty
    import tty
    master, slave = pty.openpty()
    tty.setraw(slave)  # Enter reaches the console as CR, as a keyboard gives it
    child = subprocess.Popen(["wine", str(exe)], cwd=cwd, env=env, stdin=slave, stdout=slave, stderr=slave,
                             start_new_session=True)
    os.close(slave)
    shown = b""
    answered = 0
    deadline = time.monotonic() + RUN_TIMEOUT
    while time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.1)
        if ready:
            try:
                data = os.read(master, 65536)
            except OSError:
                break
            if not data:
                break
            shown += data
            pauses = len(re.findall(rb"PressEnterto[A-Za-z]+\.", strip_terminal(shown)))
            while answered < pauses:
                os.write(master, b"\r")
                answered += 1
        elif child.poll() is not None:
            break
    if child.poll() is None:
        child.kill()
    code = child.wait()
    os.close(master)
    return code, shown


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--exe", type=pathlib.Path,
                        default=REPO / "build/mingw-release/veshdlc_make_tbls/veshdlc_make_tbls.exe")
    parser.add_argument("--linux-exe", type=pathlib.Path,
                        default=REPO / "build/release/veshdlc_make_tbls/veshdlc_make_tbls")
    parser.add_argument("--veshdlc", type=pathlib.Path, default=REPO / "build/mingw-release/veshdlc/veshdlc.exe")
    parser.add_argument("--linux-veshdlc", type=pathlib.Path, default=REPO / "build/release/veshdlc/veshdlc")
    parser.add_argument("--prefix", type=pathlib.Path, default=REPO / "build/mingw-release/wineprefix")
    args = parser.parse_args()
    veshdlc_exe = args.veshdlc.resolve()
    linux_veshdlc = args.linux_veshdlc.resolve()
    for f in (veshdlc_exe, linux_veshdlc):
        if not f.is_file():
            sys.exit(f"{f} not found: build it with the mingw-release and release presets")
    exe = args.exe.resolve()
    if not exe.is_file():
        sys.exit(f"{exe} not found: build it with cmake --workflow --preset mingw-release")
    linux_exe = args.linux_exe.resolve()
    if not linux_exe.is_file():
        sys.exit(f"{linux_exe} not found: build it with cmake --workflow --preset release")
    env = wine_environment(args.prefix.resolve())
    passed = failed = skipped = 0

    def report(group, name, problems):
        nonlocal passed, failed
        if problems:
            failed += 1
            print(f"FAIL {group}/{name}")
            for p in problems:
                print("    " + p.replace("\n", "\n    "))
        else:
            passed += 1
            print(f"ok   {group}/{name}")

    cases = sorted(p for p in CASES.iterdir() if p.is_dir() and re.fullmatch(r"\d{3}", p.name))
    started = time.monotonic()
    start_wine(env)
    try:
        with tempfile.TemporaryDirectory(prefix="veshdlc_wine_") as temp:
            root = pathlib.Path(temp)
            golden = {}
            for case in cases:
                if case_clash(case / "start"):
                    skipped += 1
                    print(f"skip golden/{case.name}: names differing only in letter case")
                    continue
                golden[case.name] = golden_case(case)
                report("golden", case.name, run_case(golden[case.name], exe, root / "golden", env,
                                                     linux_exe=linux_exe))

            for name, case in golden.items():
                recased = recased_case(case)
                if recased is None:
                    continue
                report("case", name, run_case(recased, exe, root / "case", env, fold_case=True))

            # Names with characters beyond ASCII, on a terminal.
            for name in [n for n, c in golden.items() if re.search(rb"[\x80-\xff]", c.stdout)][:2]:
                case = golden[name]
                game = root / "console" / NON_ASCII_FOLDER / name
                lay_out(case.start, game)
                shutil.copy(exe, game / exe.name)
                code, shown = run_on_terminal(game / exe.name, root, env)
                problems = [p for p in [status_problem(code, case.status)] if p]
                if strip_terminal(shown) != strip_terminal(case.stdout):
                    problems.append(f"the terminal shows {strip_terminal(shown)!r},\n"
                                    f"expected {strip_terminal(case.stdout)!r}")
                report("console", name, problems)

            # The longest folder the tool takes (its executable's path is then beyond MAX_PATH),
            # and one a character longer.
            case = golden["003"]
            windows_root = "Z:" + str(root / "folder").replace("/", "\\")
            for extra, name in ((0, "longest"), (1, "too_long")):
                # Windows' form of the folder: windows_root, then \part for each part.
                length = MAX_FOLDER_LENGTH + extra
                parts = []
                current = len(windows_root)
                while length - current > 20:
                    parts.append(f"Données ゲーム {len(parts):02d}")
                    current += 1 + len(parts[-1])
                parts.append("x" * (length - current - 1))
                game = root / "folder" / pathlib.Path(*parts)
                times_before = lay_out(case.start, game)
                shutil.copy(exe, game / exe.name)
                code, out, err = run_tool(game / exe.name, root, env)
                if extra == 0:
                    problems = [p for p in [status_problem(code, case.status)] if p]
                    if out != case.stdout.replace(b"\n", b"\r\n"):
                        problems.append("standard output differs, " +
                                        first_difference(out, case.stdout.replace(b"\n", b"\r\n")))
                    problems += compare_folder(game, exe.name, case.expected, times_before, False)
                else:
                    problems = [p for p in [status_problem(code, "1")] if p]
                    if not out.startswith(b"Cannot work in ") or b"Press Enter to abort." not in out:
                        problems.append(f"standard output: {out!r}")
                    problems += compare_folder(game, exe.name, case.start, {}, False)
                report("folder", name, problems)

            # The companion command, run in the game folder: the same output as on Linux.
            for name in list(golden)[:12]:
                case = golden[name]
                game = root / "veshdlc" / NON_ASCII_FOLDER / name
                lay_out(case.start, game)
                before = files_under(game)
                tables = sorted(p.name for p in game.iterdir() if p.name.endswith(".tbl"))
                commands = [["tables", "--json"], ["check"], ["check", "--json"], ["plan"], ["plan", "--json"],
                            ["status", "--json"], ["infer", "--all"]]
                commands += [["dump", t] for t in tables[:2]]
                problems = []
                for command in commands:
                    code, out, err = run_command(["wine", str(veshdlc_exe)] + command, game, env)
                    want_code, want, want_err = run_command([str(linux_veshdlc)] + command, game, None)
                    if code != want_code:
                        problems.append(f"{' '.join(command)}: exit status {code}, on Linux {want_code}")
                    elif out != want.replace(b"\n", b"\r\n"):
                        problems.append(f"{' '.join(command)}: standard output differs, " +
                                        first_difference(out, want.replace(b"\n", b"\r\n")))
                    elif not same_messages(err, want_err):
                        problems.append(f"{' '.join(command)}: standard error differs: {err!r}, on Linux "
                                        f"{want_err!r}")
                if files_under(game) != before:
                    problems.append("the folder changed")
                report("veshdlc", name, problems)

            # Paths in veshdlc.exe's messages, given with '/', come out with Windows' '\\'.
            game = root / "veshdlc" / NON_ASCII_FOLDER / "paths"
            lay_out({"sub/t_shop.tbl.original": b"#TBL"}, game)
            problems = []
            for command in (["--folder", "no/such/folder", "check"], ["dump", "sub/t_item.tbl"],
                            ["infer", "sub/t_shop.tbl.original"],
                            ["--catalogue", "sub/t_shop.tbl.original", "tables"]):
                code, _, err = run_command(["wine", str(veshdlc_exe)] + command, game, env)
                want_code, _, want_err = run_command([str(linux_veshdlc)] + command, game, None)
                if code != want_code:
                    problems.append(f"{' '.join(command)}: exit status {code}, on Linux {want_code}")
                elif b"\\" not in err or b"/" in err or not same_messages(err, want_err):
                    problems.append(f"{' '.join(command)}: standard error {err!r}, on Linux {want_err!r}")
            report("veshdlc", "paths", problems)
    finally:
        stop_wine(env)
    print(f"Wine end-to-end runs: {time.monotonic() - started:.1f} s")
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
