#!/usr/bin/env python3
"""Clones and restores through the real programs against the standard tools, in one run.

Vestrum's clone and restore are driven by the script front end through `panel run`; each side is
pinned with taskset to the same processors and starts after a sync. Every round runs all sides of a
case once, in turns that alternate from round to round; a ratio is taken within each round, and the
medians are printed (ratio < 1: faster than the reference).

    repository/bench/clone_through_vestrum.py [--build DIR] [--rounds N] [--cases tree,folders,memory]

  tree     a demo panel plus about 200 MiB in "\\MMCMemory\\Tree" (10,000 files in 100 folders, 74
           large): the clone on one processor against `zip -9 -r` there, on four against
           `tar | pigz -9 -p 4`; the restore, which replaces the panel's trees, against `unzip -tq`,
           `rm -rf` of the old content and `unzip` (and against `unzip -tq` + `unzip` into an
           empty folder)
  folders  a demo panel plus one folder of 4,000 / 16,000 / 64,000 small files: the clone on one
           processor against `zip -9 -r`, with the time per file
  memory   peak resident memory of Vestrum in a clone and a restore of the 200 MiB tree, of a
           panel with 40,000 more entries, and of one with a folder of 64,000 files

The references take what the clone takes: both trees of the panel ("\\MMCMemory" but Vestrum's own
folder, "\\NANDFlash") and its two NAND images. The build is build/bench when it has the panel
tool, else build/default.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.dirname(__file__))
import make_tree  # noqa: E402

EXE = "\\MMCMemory\\Vestrum\\Vestrum.exe"
REBOOT_QUESTION = ("The restore procedure needs to reboot in order to apply the registry settings."
                   "\\n\\nDo you want to reboot now?")
CLONE_SCRIPT = 'click 1000\nclick 1\nchoose "\\Hard Disk\\clone.vrp"\nwait-text 1012 "Backup completed." 3600\n'
RESTORE_SCRIPT = ('click 1001\nchoose "\\Hard Disk\\clone.vrp"\n'
                  'expect-box "The selected VRP is a clone repository." Yes\n'
                  'wait-text 1029 "%s" 3600\nclick 1031\nwait-text 1012 "Restore completed." 60\n' % REBOOT_QUESTION)
CONTENT = ["fs/MMCMemory", "fs/NANDFlash", "dev/eboot.nb0", "dev/nk.nb0"]


class Bench:
    def __init__(self, args):
        self.build = args.build
        self.panel_tool = os.path.join(self.build, "bin", "panel")
        self.rounds = args.rounds
        self.cpu1 = args.cpu1
        self.cpus4 = args.cpus4
        self.counts = [int(n) for n in args.counts.split(",")]
        self.work = args.work or tempfile.mkdtemp(prefix="vestrum-measure-")
        os.makedirs(self.work, exist_ok=True)
        for name, text in (("clone.txt", CLONE_SCRIPT), ("restore.txt", RESTORE_SCRIPT)):
            with open(os.path.join(self.work, name), "w") as f:
                f.write(text)
        self.panels = []

    def tool(self, *args):
        subprocess.run([self.panel_tool, *args], check=True, stdout=subprocess.DEVNULL)

    def new_panel(self, name):
        panel, disk = os.path.join(self.work, "p-" + name), os.path.join(self.work, "hd-" + name)
        shutil.rmtree(panel, ignore_errors=True)
        shutil.rmtree(disk, ignore_errors=True)
        os.makedirs(disk)
        self.tool("create", panel, "--demo")
        xml = os.path.join(panel, "panel.xml")
        with open(xml) as f:
            text = f.read()
        start = text.index('name="MMCMemory" capacity="') + len('name="MMCMemory" capacity="')
        text = text[:start] + "8589934592" + text[text.index('"', start):]
        with open(xml, "w") as f:
            f.write(text)
        self.tool("attach", panel, "Hard Disk", disk)
        self.panels.append(panel)
        return panel, disk

    def drop_panel(self, panel):
        subprocess.run([self.panel_tool, "shutdown", panel], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(panel, ignore_errors=True)
        shutil.rmtree(panel.replace("p-", "hd-", 1), ignore_errors=True)

    # ---- the sides: each returns the command line, run after `prepare` ----

    def vestrum(self, panel, cpus, script):
        env = "PANEL_UI=script:" + os.path.join(self.work, script)
        return "%s taskset -c %s timeout 3600 %s run %s '%s'" % (env, cpus, self.panel_tool, panel, EXE)

    def ref_zip(self, panel, cpus, out):
        return ("cd %s && taskset -c %s zip -9 -r -q %s %s -x 'fs/MMCMemory/Vestrum/*'"
                % (panel, cpus, out, " ".join(CONTENT)))

    def ref_pigz(self, panel, cpus, out):
        return ("cd %s && taskset -c %s sh -c 'tar -cf - --exclude=fs/MMCMemory/Vestrum %s | pigz -9 -p 4 > %s'"
                % (panel, cpus, " ".join(CONTENT), out))

    def ref_unzip(self, archive, cpus, out, replace=False):
        """With replace, `out` holds the archive's content already, as the panel does before its
        restore: it goes first (rm -rf), so the reference ends where the restore ends."""
        remove = "rm -rf %s; " % out if replace else ""
        return ("taskset -c %s sh -c 'unzip -tq %s >/dev/null; %sunzip -q -o %s -d %s >/dev/null; true'"
                % (cpus, archive, remove, archive, out))

    def unzipped_again(self, archive, out):
        """The old content the replacing reference removes, written and synced before its turn."""
        def prepare():
            shutil.rmtree(out, ignore_errors=True)
            subprocess.run("unzip -q -o %s -d %s >/dev/null 2>&1; sync" % (archive, out), shell=True)
        return prepare

    def timed(self, command, prepare=None):
        if prepare:
            prepare()
        subprocess.run("sync", shell=True)
        start = time.monotonic()
        done = subprocess.run(command, shell=True, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        seconds = time.monotonic() - start
        if done.returncode != 0:
            sys.exit("failed (%d): %s\n%s" % (done.returncode, command, done.stdout[-2000:]))
        return seconds

    def peak(self, command):
        done = subprocess.run("sync; /usr/bin/time -f '%%M' sh -c \"%s\" 2>&1 >/dev/null | tail -1" % command.replace('"', '\\"'),
                              shell=True, stdout=subprocess.PIPE, text=True)
        return int(done.stdout.strip().splitlines()[-1]) / 1024.0

    def rounds_of(self, sides, ratios, files=None):
        """sides: {name: (command, prepare)}; ratios: [(label, ours, reference)]."""
        times = {name: [] for name in sides}
        for round_ in range(self.rounds):
            order = list(sides) if round_ % 2 == 0 else list(reversed(sides))
            for name in order:
                command, prepare = sides[name]
                times[name].append(self.timed(command, prepare))
        for name, values in times.items():
            line = "  %-22s median %7.2f s  (%s)" % (name, statistics.median(values), " ".join("%.2f" % v for v in values))
            if files:
                line += "  %.1f us a file" % (statistics.median(values) / files * 1e6)
            print(line, flush=True)
        for label, ours, ref in ratios:
            per_round = [o / r for o, r in zip(times[ours], times[ref])]
            print("  %-40s %.2f  (rounds %s)" % (label, statistics.median(per_round), " ".join("%.2f" % r for r in per_round)),
                  flush=True)

    # ---- cases ----

    def tree(self):
        print("tree: a demo panel and about 200 MiB in 10,000 files (74 large)", flush=True)
        panel, disk = self.new_panel("tree")
        make_tree.tree(os.path.join(panel, "fs", "MMCMemory", "Tree"))
        clone = os.path.join(disk, "clone.vrp")
        ref_zip, ref_tgz, unzipped = (os.path.join(self.work, n) for n in ("ref.zip", "ref.tgz", "unzipped"))
        remove = lambda path: (lambda: (os.path.exists(path) and os.remove(path)))  # noqa: E731
        self.rounds_of({
            "zip -9, 1 processor": (self.ref_zip(panel, self.cpu1, ref_zip), remove(ref_zip)),
            "clone, 1 processor": (self.vestrum(panel, self.cpu1, "clone.txt"), remove(clone)),
            "pigz -9 -p 4, 4 proc.": (self.ref_pigz(panel, self.cpus4, ref_tgz), remove(ref_tgz)),
            "clone, 4 processors": (self.vestrum(panel, self.cpus4, "clone.txt"), remove(clone)),
        }, [("clone vs zip -9, 1 processor", "clone, 1 processor", "zip -9, 1 processor"),
            ("clone on 4 vs zip -9 on 1", "clone, 4 processors", "zip -9, 1 processor"),
            ("clone vs pigz -9 -p 4, 4 processors", "clone, 4 processors", "pigz -9 -p 4, 4 proc.")])
        # The restore empties the trees it replaces: the reference that ends where it ends removes
        # the old content too (rm -rf); the one into an empty folder is printed beside it.
        self.rounds_of({
            "unzip -tq + unzip": (self.ref_unzip(clone, self.cpus4, unzipped),
                                  lambda: shutil.rmtree(unzipped, ignore_errors=True)),
            "unzip -tq, rm, unzip": (self.ref_unzip(clone, self.cpus4, unzipped, replace=True),
                                     self.unzipped_again(clone, unzipped)),
            "restore": (self.vestrum(panel, self.cpus4, "restore.txt"), None),
        }, [("restore vs unzip -tq + rm -rf + unzip", "restore", "unzip -tq, rm, unzip"),
            ("restore vs unzip -tq + unzip (empty folder)", "restore", "unzip -tq + unzip")])
        for path in (ref_zip, ref_tgz):
            if os.path.exists(path):
                os.remove(path)
        shutil.rmtree(unzipped, ignore_errors=True)
        self.drop_panel(panel)

    def folders(self):
        for count in self.counts:
            print("folders: a demo panel and one folder of %d files" % count, flush=True)
            panel, disk = self.new_panel("folder%d" % count)
            make_tree.folder(os.path.join(panel, "fs", "MMCMemory", "Folder"), count)
            clone, ref_zip = os.path.join(disk, "clone.vrp"), os.path.join(self.work, "ref.zip")
            remove = lambda path: (lambda: (os.path.exists(path) and os.remove(path)))  # noqa: E731
            self.rounds_of({
                "zip -9, 1 processor": (self.ref_zip(panel, self.cpu1, ref_zip), remove(ref_zip)),
                "clone, 1 processor": (self.vestrum(panel, self.cpu1, "clone.txt"), remove(clone)),
            }, [("clone of %d files vs zip -9" % count, "clone, 1 processor", "zip -9, 1 processor")], files=count)
            self.drop_panel(panel)

    def memory(self):
        print("memory: peak resident memory of the whole run's largest process (Vestrum)", flush=True)
        panel, disk = self.new_panel("mtree")
        make_tree.tree(os.path.join(panel, "fs", "MMCMemory", "Tree"))
        print("  clone of the 200 MiB tree     %.1f MiB" % self.peak(self.vestrum(panel, self.cpus4, "clone.txt")), flush=True)
        print("  restore of the 200 MiB tree   %.1f MiB" % self.peak(self.vestrum(panel, self.cpus4, "restore.txt")), flush=True)
        self.drop_panel(panel)
        panel, disk = self.new_panel("many")
        make_tree.many(os.path.join(panel, "fs", "MMCMemory", "Many"), 40000)
        print("  clone of 40,000 entries       %.1f MiB" % self.peak(self.vestrum(panel, self.cpus4, "clone.txt")), flush=True)
        print("  restore of 40,000 entries     %.1f MiB" % self.peak(self.vestrum(panel, self.cpus4, "restore.txt")), flush=True)
        self.drop_panel(panel)
        # A folder's listing is held whole while it is walked: the largest folder sets the peak.
        panel, disk = self.new_panel("mfolder")
        make_tree.folder(os.path.join(panel, "fs", "MMCMemory", "Folder"), 64000)
        clone = self.peak(self.vestrum(panel, self.cpus4, "clone.txt"))
        print("  clone of one folder of 64,000 %.1f MiB" % clone, flush=True)
        restore = self.peak(self.vestrum(panel, self.cpus4, "restore.txt"))
        print("  its restore                   %.1f MiB" % restore, flush=True)
        self.drop_panel(panel)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    default_build = os.path.join(ROOT, "build", "bench")
    if not os.path.exists(os.path.join(default_build, "bin", "panel")):
        default_build = os.path.join(ROOT, "build", "default")
    parser.add_argument("--build", default=default_build)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cases", default="tree,folders,memory")
    parser.add_argument("--counts", default="4000,16000,64000", help="the files of the folder cases")
    parser.add_argument("--cpu1", default="2", help="the processor of one-processor runs")
    parser.add_argument("--cpus4", default="2-5", help="the processors of four-processor runs")
    parser.add_argument("--work", help="folder for the panels and archives (a new one in /tmp)")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    for tool in ("zip", "unzip", "pigz", "tar", "taskset"):
        if shutil.which(tool) is None:
            sys.exit(tool + " is missing (scripts/setup installs it)")
    bench = Bench(args)
    if not os.access(bench.panel_tool, os.X_OK):
        sys.exit("no panel tool in %s/bin: build it first" % args.build)
    try:
        for case in args.cases.split(","):
            getattr(bench, case)()
    finally:
        for panel in bench.panels:
            subprocess.run([bench.panel_tool, "shutdown", panel], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not args.keep:
            shutil.rmtree(bench.work, ignore_errors=True)


if __name__ == "__main__":
    main()
