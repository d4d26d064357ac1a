#!/usr/bin/env python3
"""Kill trials: SIGKILL the installer (or `veshdlc refresh-backups`) part-way, over and over, on a
copy of a game folder, and check after every kill that nothing is lost.

    tools/kill_trials.py FOLDER [--trials N] [--seed K] [--tool PATH] [--work DIR]
    tools/kill_trials.py FOLDER --refresh-backups --veshdlc PATH [--trials N] [--seed K] [--work DIR]

FOLDER is a game's table folder (for example one that bench/run_end_to_end.sh generated): its eight
tables (from their `.original` copies where there are some), its mod files and its catalogue are
copied into a work folder (under /dev/shm when it has room), and FOLDER itself is never written.

Installer trials alternate two starts: "fresh" (the game's tables, no backup yet, the folder's mod
files) and "later" (the tables and backups a fresh run left, with a tenth of the mod files removed
and one added). Each start is first run twice uninterrupted (the finished folder and the output,
which must agree), then once watched: the run's length, and when its first temporary file appeared
(the machine may be shared, so this is taken again every --remeasure trials of the start). Each
trial lays the start down, starts the tool, sleeps and kills it with SIGKILL: every other trial of a
start at a moment drawn uniformly over 105% of the run's length, the others over the part of the run
that writes files (from the first temporary file to 102% of the length). The temporary files present
then tell what was being written (a backup or a table). Checked after each kill: every table is byte
for byte its
content before the run or the finished one, every backup there is a complete copy of the game's
table, every backup present before the run is still there, every table that is no longer the
game's own has its backup, and no other file is there than temporary files of the tool's pattern
for a table or a backup. Then the next run must finish (exit status 0, the uninterrupted run's
output) and leave exactly the uninterrupted run's folder, with no temporary file.

Refresh-backups trials take the folder a fresh run left and replace six of the eight tables as a
game update would (another crc in the first section's directory entry); an uninterrupted
`veshdlc refresh-backups` renames their six backups. A third of the kills land at a moment drawn over
the command's length; the others as the command enters its k-th rename (k drawn from 1 to 6), sent by
strace (`-e inject=...:signal=KILL`) where it is installed, else as soon as k backups are seen
renamed in the folder. Checked after each kill: every backup is under exactly one of its old
and new names and complete, every other file is unchanged, and a second `refresh-backups` then
leaves the uninterrupted command's folder.

Files are laid down as hard links to a store of their contents (the tools replace files by renaming,
never write into one), so restoring a start costs only the links; the store is checked against its
contents at the end. Prints the figures at the end; exit status 1 when anything was lost (the
folder of the first failing trial is kept and named).
"""
import argparse
import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TABLES = ["t_costume.tbl", "t_dlc.tbl", "t_item.tbl", "t_recipe.tbl", "t_shop.tbl", "t_skill.tbl",
          "t_viewer.tbl", "t_voice.tbl"]
BACKUP = ".original"
TEMPORARY = re.compile(r"^\.(.+)\.veshdlc-tmp-[0-9a-f]{6}$")
TOOL_NAME = "veshdlc_make_tbls"
CATALOGUE = "veshdlc_schema.json"
MOD_SUFFIX = ".veshdlc.json"
REPLACED_TABLES = 6  # of the eight, in refresh-backups trials


def digest(data):
    return hashlib.sha1(data).hexdigest()


class Fault(Exception):
    pass


class Store:
    """Contents by digest, as files to hard-link from; tables and backups also in memory."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.memory = {}  # digest -> bytes, for the files checked by content
        self.inodes = {}  # digest -> inode of the store's file

    def path(self, d):
        return os.path.join(self.folder, d)

    def add_bytes(self, data, keep_in_memory):
        d = digest(data)
        if d not in self.inodes:
            with open(self.path(d), "wb") as f:
                f.write(data)
            self.inodes[d] = os.stat(self.path(d)).st_ino
        if keep_in_memory:
            self.memory[d] = data
        return d

    def add_file(self, path, keep_in_memory):
        with open(path, "rb") as f:
            data = f.read()
        mode = os.stat(path).st_mode
        d = self.add_bytes(data, keep_in_memory)
        if mode & 0o111:
            os.chmod(self.path(d), 0o755)
        return d

    def verify(self):
        for d in self.inodes:
            with open(self.path(d), "rb") as f:
                if digest(f.read()) != d:
                    raise Fault("store file %s was changed: a tool wrote into a file in place" % d)


def is_table_file(name):
    return name in TABLES or (name.endswith(BACKUP) and name[:-len(BACKUP)] in TABLES)


class Game:
    """The work folder and what is in it, as name -> digest."""

    def __init__(self, folder, store):
        self.folder = folder
        self.store = store
        os.makedirs(folder, exist_ok=True)

    def names(self):
        return set(os.listdir(self.folder))

    def lay(self, state):
        """Makes the folder hold exactly state, touching only what differs."""
        for name in self.names():
            path = os.path.join(self.folder, name)
            d = state.get(name)
            if d is not None:
                st = os.lstat(path)
                if st.st_ino == self.store.inodes[d]:
                    continue
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.unlink(path)
        present = self.names()
        for name, d in state.items():
            if name not in present:
                os.link(self.store.path(d), os.path.join(self.folder, name))

    def capture(self):
        """The folder as a state, every file added to the store."""
        state = {}
        for name in sorted(self.names()):
            path = os.path.join(self.folder, name)
            state[name] = self.store.add_file(path, is_table_file(name))
        return state

    def content_is(self, name, candidates):
        """Which of candidates (digests) the file's content is, or None."""
        path = os.path.join(self.folder, name)
        st = os.lstat(path)
        for d in candidates:
            if st.st_ino == self.store.inodes.get(d):
                return d
        sized = [d for d in candidates if d in self.store.memory and len(self.store.memory[d]) == st.st_size]
        if not sized:
            return None
        with open(path, "rb") as f:
            data = f.read()
        for d in sized:
            if data == self.store.memory[d]:
                return d
        return None

    def check_equal(self, state, what):
        names = self.names()
        extra = sorted(names - set(state))
        missing = sorted(set(state) - names)
        if extra or missing:
            raise Fault("%s: files not expected %s, files missing %s" % (what, extra, missing))
        for name, d in state.items():
            if self.content_is(name, [d]) is None:
                raise Fault("%s: %s is not as expected" % (what, name))


def run_to_end(command, log_path, timeout=600):
    start = time.monotonic()
    with open(log_path, "wb") as out:
        p = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                           cwd=os.path.dirname(log_path), timeout=timeout)
    elapsed = time.monotonic() - start
    with open(log_path, "rb") as f:
        output = f.read()
    return p.returncode, digest(output), elapsed, output


def temporaries(names):
    """Names of the tool's temporary files and their targets."""
    found = []
    for name in names:
        m = TEMPORARY.match(name)
        if m:
            found.append((name, m.group(1)))
    return found


def work_folder(requested, source_bytes, seed):
    if requested:
        base = requested
    else:
        base = tempfile.gettempdir()
        if os.path.isdir("/dev/shm"):
            free = shutil.disk_usage("/dev/shm").free
            if free > 5 * source_bytes:
                base = "/dev/shm"
    folder = os.path.join(base, "veshdlc-kill-%d-%d" % (os.getpid(), seed))
    os.makedirs(folder)
    return folder


def source_state(source, store, tool):
    """The fresh start: the game's tables (from the backups where there are some), mods, catalogue."""
    state = {}
    found = 0
    for table in TABLES:
        for name in (table + BACKUP, table):
            path = os.path.join(source, name)
            if os.path.isfile(path):
                state[table] = store.add_file(path, True)
                found += 1
                break
    if found == 0:
        raise SystemExit("kill_trials: %s holds none of the game's tables" % source)
    for name in sorted(os.listdir(source)):
        if name.endswith(MOD_SUFFIX) or name == CATALOGUE:
            state[name] = store.add_file(os.path.join(source, name), False)
    state[TOOL_NAME] = store.add_file(tool, False)
    return state


def later_start(after_fresh, store):
    """The folder a fresh run left, with every tenth mod file removed and a copy of the first added."""
    state = dict(after_fresh)
    mods = sorted(n for n in state if n.endswith(MOD_SUFFIX))
    if not mods:
        return state
    for name in mods[::10]:
        del state[name]
    state["zz_kill_trials_added" + MOD_SUFFIX] = after_fresh[mods[0]]
    return state


def describe_counts(counts):
    return ", ".join("%s %d" % (k, v) for k, v in counts.items())


class Report:
    def __init__(self):
        self.counts = {}

    def add(self, key, n=1):
        self.counts[key] = self.counts.get(key, 0) + n

    def get(self, key):
        return self.counts.get(key, 0)


def out_of_time(args, began):
    return args.minutes > 0 and time.monotonic() - began > 60 * args.minutes


def keep_failure(game, work, trial):
    kept = os.path.join(work, "failed-trial-%d" % trial)
    shutil.copytree(game.folder, kept, symlinks=True)
    return kept


def run_twice(game, start, command, log, what):
    """Lays start down and runs command to its end, twice; returns the folder it leaves and each
    run's (length, output). Stops the script when a run fails or the two leave different folders."""
    runs = []
    end = None
    for repeat in range(2):
        game.lay(start)
        code, out, elapsed, output = run_to_end(command, log)
        if code != 0:
            raise SystemExit("kill_trials: the uninterrupted %s failed (%d):\n%s" %
                             (what, code, output[-2000:].decode(errors="replace")))
        state = game.capture()
        if end is None:
            end = state
        elif state != end:
            raise SystemExit("kill_trials: two uninterrupted %ss made different folders" % what)
        runs.append((elapsed, out))
    return end, runs


def installer_trials(args, work, store, game, report):
    fresh = source_state(args.folder, store, args.tool)
    tool = os.path.join(game.folder, TOOL_NAME)
    log = os.path.join(work, "run.log")
    command = [tool]

    starts = []
    for name in ("fresh", "later"):
        start = fresh if name == "fresh" else later_start(starts[0]["end"], store)
        end, runs = run_twice(game, start, command, log, name + " run")
        if runs[0][1] != runs[1][1]:
            raise SystemExit("kill_trials: two uninterrupted %s runs printed different output" % name)
        changed = sum(1 for t in TABLES if t in start and start[t] != end.get(t))
        starts.append({"name": name, "start": start, "end": end, "output": runs[0][1], "changed": changed})
        timed_run(game, starts[-1], command)
    pristine = {t: fresh[t] for t in TABLES if t in fresh}
    folder_bytes = sum(len(store.memory[d]) for d in starts[1]["end"].values() if d in store.memory)
    print("folder: %d tables, %.1f MB of tables and backups after a run, %d mod files" %
          (len(pristine), folder_bytes / 1e6, sum(1 for n in fresh if n.endswith(MOD_SUFFIX))))
    for s in starts:
        print("uninterrupted %s run: %.3f s, %d of %d tables changed, the first file written from %.3f s" %
              (s["name"], s["length"], s["changed"], len(pristine), s["writes_from"]))
    sys.stdout.flush()

    rng = random.Random(args.seed)
    began = time.monotonic()
    for trial in range(args.trials):
        if out_of_time(args, began):
            break
        s = starts[trial % 2]
        if trial >= 2 and trial % (2 * args.remeasure) < 2:
            timed_run(game, s, command)
        start, end = s["start"], s["end"]
        game.lay(start)
        # Every other trial of a start is killed while files are being written.
        if (trial // 2) % 2 == 0:
            delay = rng.uniform(0.0, 1.05 * s["length"])
        else:
            delay = rng.uniform(s["writes_from"], 1.02 * s["length"])
        p = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, cwd=work)
        time.sleep(delay)
        try:
            p.send_signal(signal.SIGKILL)
        except ProcessLookupError:
            pass
        code = p.wait()
        killed = code == -signal.SIGKILL
        report.add(s["name"] + " trials")
        if not killed:
            report.add("ended before the kill")
            if code != 0:
                raise Fault("trial %d: the run ended by itself with status %d" % (trial, code))
        else:
            report.add("killed mid-run")
        try:
            names = game.names()
            temps = temporaries(names)
            kinds = set()
            for name, target in temps:
                if target in TABLES:
                    kinds.add("table")
                elif target.endswith(BACKUP) and target[:-len(BACKUP)] in TABLES:
                    kinds.add("backup")
                else:
                    raise Fault("trial %d: temporary file %s for a file that is no table or backup" %
                                (trial, name))
            if killed:
                if "backup" in kinds:
                    report.add("killed while a backup was written")
                if "table" in kinds:
                    report.add("killed while a table was written")
                if not kinds:
                    report.add("killed with no file being written")
            report.add("temporary files left", len(temps))
            old = new = 0
            for table in pristine:
                if table not in names:
                    raise Fault("trial %d: %s is gone" % (trial, table))
                got = game.content_is(table, [start[table], end[table]])
                if got is None:
                    raise Fault("trial %d: %s is neither as it was nor finished" % (trial, table))
                if got == start[table] and start[table] != end[table]:
                    old += 1
                elif got == end[table] and start[table] != end[table]:
                    new += 1
                backup = table + BACKUP
                if backup in names:
                    if game.content_is(backup, [pristine[table]]) is None:
                        raise Fault("trial %d: %s is not a complete copy of the game's table" % (trial, backup))
                elif backup in start:
                    raise Fault("trial %d: %s, there before the run, is gone" % (trial, backup))
                elif got != pristine[table]:
                    raise Fault("trial %d: %s is no longer the game's table and has no backup" % (trial, table))
            if old and new:
                report.add("killed with some tables old and others new")
            temp_names = {n for n, _ in temps}
            for name in names - temp_names:
                if name not in start and name not in end:
                    raise Fault("trial %d: unexpected file %s" % (trial, name))
                if name in start and name not in TABLES and not name.endswith(BACKUP):
                    if game.content_is(name, [start[name]]) is None:
                        raise Fault("trial %d: %s changed" % (trial, name))

            code, out, _, output = run_to_end(command, log)
            if code != 0 or out != s["output"]:
                raise Fault("trial %d: the run after the kill ended with status %d and %s output:\n%s" %
                            (trial, code, "the same" if out == s["output"] else "other",
                             output[-2000:].decode(errors="replace")))
            game.check_equal(end, "trial %d, after the next run" % trial)
        except Fault as e:
            kept = keep_failure(game, work, trial)
            raise Fault("%s (seed %d; the folder is kept in %s; the start was %s)" %
                        (e, args.seed, kept, s["name"]))
        if args.progress and (trial + 1) % args.progress == 0:
            elapsed = time.monotonic() - began
            print("%d trials, %.1f s each (runs now %.3f s and %.3f s); %s" %
                  (trial + 1, elapsed / (trial + 1), starts[0]["length"], starts[1]["length"],
                   describe_counts(report.counts)))
            sys.stdout.flush()
    return time.monotonic() - began


def timed_run(game, s, command):
    """A run from the start s, watched: its length and when its first temporary file appeared. The
    folder must then be the finished one. The machine is shared, so the figures are taken again
    now and then."""
    game.lay(s["start"])
    began = time.monotonic()
    p = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, cwd=os.path.dirname(game.folder))
    seen = None
    while p.poll() is None:
        if seen is None and any(TEMPORARY.match(n) for n in os.listdir(game.folder)):
            seen = time.monotonic() - began
        time.sleep(0.001)
    length = time.monotonic() - began
    if p.returncode != 0:
        raise Fault("an uninterrupted %s run ended with status %d" % (s["name"], p.returncode))
    game.check_equal(s["end"], "an uninterrupted %s run" % s["name"])
    s["length"] = length
    s["writes_from"] = seen if seen is not None else 0.0


def patched_crc(table_bytes):
    """The table as a game update could give it: the first section's crc changed."""
    data = bytearray(table_bytes)
    if len(data) < 8 + 80 or data[:4] != b"#TBL":
        raise SystemExit("kill_trials: a table does not start with a directory entry")
    offset = 8 + 64
    data[offset:offset + 4] = bytes(b ^ 0xA5 for b in data[offset:offset + 4])
    return bytes(data)


def refresh_trials(args, work, store, game, report):
    fresh = source_state(args.folder, store, args.tool)
    tool = os.path.join(game.folder, TOOL_NAME)
    log = os.path.join(work, "run.log")
    game.lay(fresh)
    code, _, _, output = run_to_end([tool], log)
    if code != 0:
        raise SystemExit("kill_trials: the installer failed on the folder (%d):\n%s" %
                         (code, output[-2000:].decode(errors="replace")))
    after_run = game.capture()
    start = dict(after_run)
    tables = [t for t in TABLES if t in start]
    replaced = tables[:REPLACED_TABLES]
    for t in replaced:
        start[t] = store.add_bytes(patched_crc(store.memory[after_run[t + BACKUP]]), True)
    command = [args.veshdlc, "--folder", game.folder, "refresh-backups"]

    end, runs = run_twice(game, start, command, log, "refresh-backups run")
    renamed = {}  # backup -> its new name
    for t in replaced:
        news = [n for n in end if n.startswith(t + BACKUP + "-")]
        if len(news) != 1 or t + BACKUP in end:
            raise SystemExit("kill_trials: refresh-backups did not rename %s once: %s" % (t + BACKUP, news))
        renamed[t + BACKUP] = news[0]
    length = min(elapsed for elapsed, _ in runs)
    print("refresh-backups: %d tables, %d replaced by the game; uninterrupted command %.4f s" %
          (len(tables), len(replaced), length))
    sys.stdout.flush()

    # The renames take microseconds, too few for a kill from outside to land between them often:
    # where strace is installed, it sends the SIGKILL as the command enters its k-th rename.
    strace = shutil.which("strace")
    rng = random.Random(args.seed)
    began = time.monotonic()
    for trial in range(args.trials):
        if out_of_time(args, began):
            break
        game.lay(start)
        watch = trial % 3 != 0
        wanted = rng.randint(1, len(replaced) - 1)
        delay = rng.uniform(0.0, 1.05 * length)
        if watch and strace:
            at = rng.randint(1, len(replaced))
            calls = "rename,renameat,renameat2"
            p = subprocess.Popen([strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + calls,
                                  "-e", "inject=%s:signal=KILL:when=%d" % (calls, at)] + command,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, cwd=work)
            p.wait()
        else:
            p = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, cwd=work)
        if watch and not strace:
            # Kills as soon as `wanted` backups have been renamed.
            while p.poll() is None:
                names = os.listdir(game.folder)
                if sum(1 for n in names if n in renamed.values()) >= wanted:
                    break
        elif not watch:
            time.sleep(delay)
        try:
            p.send_signal(signal.SIGKILL)
        except ProcessLookupError:
            pass
        code = p.wait()
        report.add("trials")
        report.add(("killed entering a rename" if strace else "killed at the sight of renamed backups")
                   if watch else "killed at a drawn moment")
        if code == 128 + signal.SIGKILL:  # strace passes the signal on as a status
            code = -signal.SIGKILL
        if code != -signal.SIGKILL:
            report.add("ended before the kill")
            if code != 0:
                raise Fault("trial %d: refresh-backups ended by itself with status %d" % (trial, code))
        else:
            report.add("killed mid-run")
        try:
            names = game.names()
            moved = 0
            for old, new in renamed.items():
                where = [n for n in (old, new) if n in names]
                if len(where) != 1:
                    raise Fault("trial %d: %s is under %s" % (trial, old, where or "neither name"))
                if game.content_is(where[0], [start[old]]) is None:
                    raise Fault("trial %d: %s (now %s) is not complete" % (trial, old, where[0]))
                moved += where[0] == new
            if code == -signal.SIGKILL:
                if 0 < moved < len(renamed):
                    report.add("killed with some backups renamed and others not")
                elif moved == 0:
                    report.add("killed before any rename")
                else:
                    report.add("killed after every rename")
            expected = set(start) | set(renamed.values())
            for name in names:
                if name not in expected:
                    raise Fault("trial %d: unexpected file %s" % (trial, name))
            for name in set(start) - set(renamed):
                if name not in names:
                    raise Fault("trial %d: %s is gone" % (trial, name))
                if game.content_is(name, [start[name]]) is None:
                    raise Fault("trial %d: %s changed" % (trial, name))
            code, _, _, output = run_to_end(command, log)
            if code != 0:
                raise Fault("trial %d: refresh-backups after the kill failed (%d): %s" %
                            (trial, code, output.decode(errors="replace")))
            game.check_equal(end, "trial %d, after a second refresh-backups" % trial)
        except Fault as e:
            kept = keep_failure(game, work, trial)
            raise Fault("%s (seed %d; the folder is kept in %s)" % (e, args.seed, kept))
        if args.progress and (trial + 1) % args.progress == 0:
            print("%d trials; %s" % (trial + 1, describe_counts(report.counts)))
            sys.stdout.flush()
    return time.monotonic() - began


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder", help="the game's table folder (only read)")
    parser.add_argument("--trials", type=int, default=100)
    parser.add_argument("--seed", type=int, default=None, help="default: drawn, and printed")
    parser.add_argument("--tool", default=None,
                        help="veshdlc_make_tbls (default: build/release/veshdlc_make_tbls/veshdlc_make_tbls)")
    parser.add_argument("--refresh-backups", action="store_true",
                        help="kill `veshdlc refresh-backups` instead of the installer")
    parser.add_argument("--veshdlc", default=None, help="veshdlc (default: build/release/veshdlc/veshdlc)")
    parser.add_argument("--work", default=None, help="where the work folder goes (default: /dev/shm if it fits)")
    parser.add_argument("--progress", type=int, default=50, help="print the counts every N trials (0: never)")
    parser.add_argument("--minutes", type=float, default=0,
                        help="stop starting trials after this long, and report how many ran (0: no limit)")
    parser.add_argument("--remeasure", type=int, default=25,
                        help="time an uninterrupted run of each start again every N of its trials")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    args.tool = os.path.abspath(args.tool or os.path.join(root, "build/release/veshdlc_make_tbls/veshdlc_make_tbls"))
    args.veshdlc = os.path.abspath(args.veshdlc or os.path.join(root, "build/release/veshdlc/veshdlc"))
    for path in [args.tool] + ([args.veshdlc] if args.refresh_backups else []):
        if not os.access(path, os.X_OK):
            raise SystemExit("kill_trials: no executable %s (cmake --workflow --preset release)" % path)
    if args.seed is None:
        args.seed = random.SystemRandom().randrange(1 << 31)
    source_bytes = sum(os.path.getsize(os.path.join(args.folder, n)) for n in os.listdir(args.folder)
                       if os.path.isfile(os.path.join(args.folder, n)))
    work = work_folder(args.work, source_bytes, args.seed)
    print("kill_trials: %s, %d %s trials, seed %d, work folder %s" %
          (args.folder, args.trials, "refresh-backups" if args.refresh_backups else "installer", args.seed, work))
    sys.stdout.flush()
    store = Store(os.path.join(work, "store"))
    game = Game(os.path.join(work, "game"), store)
    report = Report()
    failed = False
    try:
        if args.refresh_backups:
            elapsed = refresh_trials(args, work, store, game, report)
        else:
            elapsed = installer_trials(args, work, store, game, report)
        store.verify()
    except Fault as e:
        print("FAULT: %s" % e)
        failed = True
        elapsed = None
    print("figures: %s" % describe_counts(report.counts))
    if elapsed is not None:
        done = report.get("trials") + report.get("fresh trials") + report.get("later trials")
        print("%d trials in %.0f s (%.2f s a trial); nothing lost" % (done, elapsed, elapsed / max(done, 1)))
    if failed or args.keep:
        print("work folder kept: %s" % work)
    else:
        shutil.rmtree(work)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
