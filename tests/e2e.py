#!/usr/bin/env python3
"""End-to-end tests: the built zuvex binary on real trees in a temporary folder.

Usage: e2e.py [--windows] [--emulator PROGRAM [ARGUMENT...] --]
              [--no-uring HELPER] [--no-threads] [--wasi [--native BINARY]]
              ZUVEX_BINARY [unittest arguments]
       e2e.py --classes

--classes prints the name of every class of tests, one a line: CMake makes
one CTest test of each.

--emulator runs the binary through PROGRAM (Wine for the Windows build,
qemu-aarch64 for Linux arm64). With --windows paths are passed in Windows
form and the trees that only POSIX systems can make are left out.
--no-uring names the Linux helper that runs a program with io_uring (or openat2)
refused.
--no-threads says the binary was built to run on one thread alone.
--wasi says it is the WebAssembly build, run by the emulator npm/zuvex/lib/wasi.js
under Node's WASI; --native names a native build of the same sources, whose
output it must give on trees made to tell them apart.
"""
import functools
import hashlib
import json
import os
import random
import shlex
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

ZUVEX = None
NO_URING = None  # the helper that runs a program with io_uring or openat2 refused
THREADS = True  # built with threads
EMULATOR = []
WINDOWS = False
WASI = False  # the WebAssembly build, under Node's WASI
NATIVE = None  # a native build to compare the WebAssembly one with
TIMEOUT = 60  # a hang fails the test instead of stalling the run


def native(path):
    """A path as the binary under test takes it: under Wine, a Windows path
    with backslashes (absolute ones through drive Z:, Wine's view of /)."""
    if not WINDOWS:
        return path
    if os.path.isabs(path):
        path = "Z:" + path
    return path.replace("/", "\\")


def posix_only(test):
    """Trees that a Windows file system cannot hold, or that Wine cannot show
    as Windows would (FIFOs, devices, byte names, permission bits)."""
    @functools.wraps(test)
    def wrapper(self, *args, **kwargs):
        if WINDOWS:
            self.skipTest("POSIX only")
        return test(self, *args, **kwargs)
    return wrapper


def skip_under_wasi(case, why):
    """Skips what cannot hold under Node's WASI, saying why."""
    if WASI:
        case.skipTest("under Node's WASI, " + why)


# Under Node's WASI: Node's own descriptors count against the limit, and the
# module keeps to a budget of its own whatever the limit is.
NODE_DESCRIPTORS = "Node holds about 20 descriptors of its own, more than these limits leave"


def marked(key, text):
    """One marked element; key and text as str, or as bytes of any kind."""
    key, text = (v.encode() if isinstance(v, str) else v for v in (key, text))
    return b'<p data-vorantel="' + key + b'">' + text + b"</p>\n"


def catalogue(members):
    """The exact output text for a list of (key, text) pairs in order."""
    if not members:
        return b"{}\n"
    lines = [f'    "{k}": "{v}"'.encode() for k, v in members]
    return b"{\n" + b",\n".join(lines) + b"\n}\n"


class Tree:
    """A temporary folder filled with files, folders, links and FIFOs."""

    def __init__(self, case):
        self._tmp = tempfile.TemporaryDirectory()
        case.addCleanup(self._tmp.cleanup)
        self.root = os.path.join(self._tmp.name, "root")
        os.mkdir(self.root)

    def path(self, rel):
        return os.path.join(self.root, rel)

    def file(self, rel, content):
        full = self.path(rel)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(content if isinstance(content, bytes) else content.encode())
        return full

    def dir(self, rel):
        os.makedirs(self.path(rel), exist_ok=True)

    def link(self, rel, target):
        os.symlink(target, self.path(rel))


def grid_tree(case):
    """20 folders of 50 templates, a key each: the tree and its catalogue."""
    t = Tree(case)
    members = []
    for d in range(20):
        for f in range(50):
            t.file(f"d{d:02}/p{f:02}.html", marked(f"k.{d:02}.{f:02}", f"{d} {f}"))
            members.append((f"k.{d:02}.{f:02}", f"{d} {f}"))
    return t, catalogue(members)


# Wine's own client, losing its link to the server now and then under
# load, says so on stderr and ends the thread it was in: a failure of the
# emulator, not of the binary, so such a run is made again (where its
# output is all in the result, or goes where nothing keeps it).
WINE_FAILURE = b"wine client error:"


def run(args, stdout=subprocess.PIPE, rerunnable=False, **kwargs):
    again = WINDOWS and EMULATOR and (stdout == subprocess.PIPE or rerunnable)
    for _ in range(3 if again else 1):
        r = subprocess.run([*EMULATOR, ZUVEX, *args], stdout=stdout,
                           stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                           timeout=TIMEOUT, **kwargs)
        if WINE_FAILURE not in r.stderr:
            break
    return r


def run_root(root, **kwargs):
    return run([native(root)], **kwargs)


def assert_cannot_read(case, r, path, posix_reason=None):
    """Nothing on stdout, status 2 and the one stderr line naming the path as
    given; the reason is the system's own text, checked where it is known."""
    case.assertEqual((r.stdout, r.returncode), (b"", 2), r.stderr)
    prefix = b"zuvex: cannot read " + os.fsencode(path) + b": "
    if posix_reason is not None and not WINDOWS:
        case.assertEqual(r.stderr, prefix + posix_reason + b"\n")
    else:
        case.assertTrue(r.stderr.startswith(prefix), r.stderr)
        case.assertTrue(r.stderr.endswith(b"\n") and r.stderr.count(b"\n") == 1,
                        r.stderr)


def assert_beyond_reach(case, r):
    """Nothing on stdout, status 2 and the one line for a path too long to
    open."""
    case.assertEqual((r.stdout, r.returncode), (b"", 2), r.stderr)
    case.assertRegex(r.stderr, rb"^zuvex: cannot read [^\n]*: File name too long\n$")


class CommandLine(unittest.TestCase):
    def test_no_argument_prints_usage(self):
        r = run([])
        self.assertEqual(r.stdout, b"Usage: zuvex <folder_path>\n")
        self.assertEqual(r.stderr, b"")
        self.assertEqual(r.returncode, 1)

    def test_option_like_argument_is_a_folder(self):
        t = Tree(self)
        r = run(["--help"], cwd=t.root)
        assert_cannot_read(self, r, "--help", b"No such file or directory")
        t.file("--help/a.html", marked("k", "in a folder named --help"))
        for arg in ["--help", native("./--help")]:
            r = run([arg], cwd=t.root)
            self.assertEqual((r.stdout, r.returncode),
                             (catalogue([("k", "in a folder named --help")]), 0))

    def test_arguments_after_the_first_are_ignored(self):
        t = Tree(self)
        t.file("a.html", marked("k", "v"))
        r = run([native(t.root), "/nonexistent", "--whatever"])
        self.assertEqual((r.stdout, r.returncode), (catalogue([("k", "v")]), 0))


class Walk(unittest.TestCase):
    def test_selection_order_and_precedence(self):
        t = Tree(self)
        # Same key in a/x.html and b.html: b.html is later and wins.
        t.file("a/x.html", marked("shared", "from a/x") + marked("dir.first", "d"))
        t.file("b.html", marked("shared", "from b"))
        # Folder "c" sorts before "c.html", so c.html wins.
        t.file("c/x.html", marked("c.key", "from c/x"))
        t.file("c.html", marked("c.key", "from c.html"))
        # Upper case sorts first, so the lower-case file wins.
        t.file("D.HTML", marked("case", "upper"))
        t.file("d.html", marked("case", "lower"))
        t.file("views.blade.php", marked("blade", "yes"))
        t.file(".hidden/.html", marked("dot", "found"))
        t.file("page.html.bak", marked("bak", "no"))
        t.file("page.", marked("dot.end", "no"))
        t.file("README", marked("plain", "no"))
        t.file("x.html.js", marked("html.js", "no"))
        t.file("partials.html/inner.vue", marked("inner", "entered"))
        t.file("e.html", b"")
        t.file("f.html", b"no markers here")
        r = run_root(t.root)
        self.assertEqual(r.stderr, b"")
        self.assertEqual(r.returncode, 0)
        self.assertEqual(r.stdout, catalogue([
            ("blade", "yes"), ("c.key", "from c.html"), ("case", "lower"),
            ("dir.first", "d"), ("dot", "found"), ("inner", "entered"),
            ("shared", "from b")]))

    def test_byte_order_not_locale_order(self):
        t = Tree(self)
        # In byte order: "Z" < "a" < "a.html" (the folder) < "\xc3\xa9" (é).
        t.file("\u00e9.html", marked("k", "accent"))
        t.file("a.html/x.html", marked("k", "folder"))
        t.file("a.html.html", marked("k", "aa"))
        t.file("Z.html", marked("k", "Z"))
        self.assertEqual(run_root(t.root).stdout, catalogue([("k", "accent")]))
        os.remove(t.path("\u00e9.html"))
        self.assertEqual(run_root(t.root).stdout, catalogue([("k", "aa")]))

    def test_links(self):
        t = Tree(self)
        t.file("target.txt", marked("via.link", "read through"))
        outside = os.path.join(os.path.dirname(t.root), "outside")
        os.mkdir(outside)
        with open(os.path.join(outside, "o.html"), "wb") as f:
            f.write(marked("outside", "never"))
        t.link("file-link.html", "target.txt")
        t.link("dir-link", outside)
        t.link("dir-link.html", outside)
        t.link("parent", "..")
        t.link("dangling.html", "missing.html")
        t.link("loop.html", "loop.html")
        t.link("ping.html", "pong.html")
        t.link("pong.html", "ping.html")
        r = run_root(t.root)
        self.assertEqual((r.stdout, r.stderr, r.returncode),
                         (catalogue([("via.link", "read through")]), b"", 0))

    def test_root_link(self):
        t = Tree(self)
        t.file("a.html", marked("k", "v"))
        link = os.path.join(os.path.dirname(t.root), "rootlink")
        os.symlink(t.root, link)
        # The final link is not followed, unless the path ends in "/".
        self.assertEqual(run_root(link).stdout, b"{}\n")
        self.assertEqual(run_root(link + "/").stdout, catalogue([("k", "v")]))
        link_html = os.path.join(os.path.dirname(t.root), "rootlink.html")
        os.symlink(t.root, link_html)
        self.assertEqual(run_root(link_html).stdout, b"{}\n")

    def test_root_is_a_file(self):
        t = Tree(self)
        page = t.file("one.Vue", marked("k", "v"))
        other = t.file("one.txt", marked("k", "v"))
        self.assertEqual(run_root(page).stdout, catalogue([("k", "v")]))
        self.assertEqual(run_root(other).stdout, b"{}\n")

    @posix_only
    def test_special_files_are_not_read(self):
        t = Tree(self)
        os.mkfifo(t.path("fifo.html"))
        sock = socket.socket(socket.AF_UNIX)
        self.addCleanup(sock.close)
        sock.bind(t.path("sock.html"))
        t.link("zero.html", "/dev/zero")
        t.link("tty.html", "/dev/tty")
        t.file("z.html", marked("after", "still found"))
        r = run_root(t.root)
        self.assertEqual((r.stdout, r.returncode),
                         (catalogue([("after", "still found")]), 0))
        # A FIFO as the root itself must not block either.
        self.assertEqual(run_root(t.path("fifo.html")).stdout, b"{}\n")

    def test_root_with_trailing_slash_and_relative_root(self):
        t = Tree(self)
        t.file("sub/a.html", marked("k", "v"))
        self.assertEqual(run_root(t.root + "/").stdout, catalogue([("k", "v")]))
        self.assertEqual(run([native("sub")], cwd=t.root).stdout, catalogue([("k", "v")]))
        self.assertEqual(run(["."], cwd=t.path("sub")).stdout, catalogue([("k", "v")]))

    @posix_only
    def test_names_with_odd_bytes(self):
        t = Tree(self)
        t.file(os.fsdecode(b"bad\xff.html"), marked("k", "bad byte"))
        t.file("line\nfeed.html", marked("lf", "name with a line feed"))
        t.file("back\\slash.html", marked("bs", "selected"))
        t.file("x.ht\\ml", marked("no", "not selected"))
        r = run_root(t.root)
        self.assertEqual(r.stdout, catalogue([
            ("bs", "selected"), ("k", "bad byte"), ("lf", "name with a line feed")]))


@functools.cache
def sanitized():
    """True for a sanitizer build, whose runtime also takes descriptors
    (UBSan checks memory through a pipe) and address space."""
    with open(ZUVEX, "rb") as f:
        data = f.read()
    return any(name in data for name in (b"__asan_init", b"__tsan_init", b"__ubsan_handle"))


def as_nobody():
    """A command prefix that drops root, so permission checks are real."""
    if os.geteuid() != 0:
        return []
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        raise unittest.SkipTest("running as root without setpriv")
    return [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups", "--"]


class HostileTrees(unittest.TestCase):
    @posix_only
    def test_unreadable_folders_and_files_are_passed_over(self):
        t = Tree(self)
        os.chmod(os.path.dirname(t.root), 0o755)
        zuvex = shutil.copy(ZUVEX, os.path.dirname(t.root))
        t.file("a.html", marked("a", "readable"))
        t.file("locked/inner.html", marked("locked", "never"))
        t.file("names-only/inner.html", marked("names", "never"))
        t.file("secret.html", marked("secret", "never"))
        t.file("z/z.html", marked("z", "after"))
        os.chmod(t.path("locked"), 0)
        os.chmod(t.path("names-only"), 0o444)  # listable, not searchable
        os.chmod(t.path("secret.html"), 0)
        self.addCleanup(os.chmod, t.path("locked"), 0o755)
        self.addCleanup(os.chmod, t.path("names-only"), 0o755)
        r = subprocess.run([*as_nobody(), *EMULATOR, zuvex, t.root], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, timeout=TIMEOUT)
        self.assertEqual((r.stdout, r.stderr, r.returncode),
                         (catalogue([("a", "readable"), ("z", "after")]), b"", 0))

    @posix_only
    def test_devices_are_not_read(self):
        t = Tree(self)
        try:
            os.mknod(t.path("zero.html"), stat.S_IFCHR | 0o666, os.makedev(1, 5))
        except PermissionError:
            self.skipTest("cannot make a device node here")
        t.file("z.html", marked("z", "after"))
        r = run_root(t.root)
        self.assertEqual((r.stdout, r.returncode), (catalogue([("z", "after")]), 0))

    @posix_only
    def test_very_deep_tree(self):
        t = Tree(self)
        # Far deeper than the path length limit; rm copes with that, rmtree not.
        self.addCleanup(subprocess.run, ["rm", "-rf", t.root], check=True)
        depth_of = {"shallow": 10, "middle": 1500, "past.limit": 2900, "deepest": 6000}
        fd = os.open(t.root, os.O_RDONLY | os.O_DIRECTORY)
        try:
            for level in range(1, 6001):
                os.mkdir("d", dir_fd=fd)
                child = os.open("d", os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                os.close(fd)
                fd = child
                for key, depth in depth_of.items():
                    if depth == level:
                        f = os.open("k.html", os.O_WRONLY | os.O_CREAT, dir_fd=fd)
                        os.write(f, marked(key, f"level {depth}"))
                        os.close(f)
        finally:
            os.close(fd)
        want = catalogue(sorted((k, f"level {d}") for k, d in depth_of.items()))
        r = run_root(t.root)
        if WASI and r.returncode != 0:
            # Node opens every path whole, up to the host's limit: past it
            # the run fails, never giving a catalogue short of a file.
            assert_beyond_reach(self, r)
            skip_under_wasi(self, "paths past 4 KiB cannot be opened")
        self.assertEqual((r.stdout, r.stderr, r.returncode), (want, b"", 0))
        # Folders are let go and opened again from their parents: a tight
        # descriptor limit gives the same catalogue.
        r = run_root(t.root, preexec_fn=descriptor_limit(16))
        self.assertEqual((r.stdout, r.stderr, r.returncode), (want, b"", 0))

    @posix_only
    def test_few_descriptors_give_the_same_catalogue(self):
        def site(t):
            # Many folders of pages, keys set in many files.
            for d in range(40):
                for f in range(15):
                    t.file(f"s{d % 7}/sec{d}/page{f}.html",
                           marked(f"k{(d * 15 + f) % 97}", f"from {d}/{f}") +
                           marked(f"own.{d}.{f}", "x"))

        def deep_with_siblings(t):
            # A folder beside every level of a deep chain: folders listed
            # ahead of the walk must not hold descriptors down the chain.
            for level in range(300):
                t.file("a/" * level + "b/x.html", marked(f"b{level}", "beside"))
                t.file("a/" * level + "p.html", marked(f"a{level}", "on"))

        skip_under_wasi(self, NODE_DESCRIPTORS)
        for name, make in [("site", site), ("deep with siblings", deep_with_siblings)]:
            t = Tree(self)
            make(t)
            want = run_root(t.root)
            self.assertEqual(want.returncode, 0)
            for limit in [16, 12]:
                with self.subTest(shape=name, limit=limit):
                    r = run_root(t.root, preexec_fn=descriptor_limit(limit))
                    self.assertEqual((r.stdout, r.stderr, r.returncode),
                                     (want.stdout, b"", 0))

    @posix_only
    def test_descriptors_inherited_or_few(self):
        # CI runners, make and editors pass descriptors down; they count
        # against the limit. Each case gives the whole catalogue, or fails
        # with status 2 and one line: never a catalogue with files missing.
        skip_under_wasi(self, NODE_DESCRIPTORS)
        t, want = grid_tree(self)
        whole, either, failure = "whole", "either", "failure"
        # (limit, descriptors inherited beyond the standard three, outcome)
        cases = [(24, 14, whole), (64, 40, whole), (32, 20, whole), (16, 6, whole),
                 (12, 6, whole), (10, 6, either), (8, 4, failure), (6, 3, failure)]
        for limit, inherited, outcome in cases:
            if sanitized() and limit - 3 - inherited < 6:
                continue  # sanitizer runtimes need descriptors of their own
            with self.subTest(limit=limit, inherited=inherited):
                fds = [os.open(os.devnull, os.O_RDONLY) for _ in range(inherited)]
                try:
                    r = run_root(t.root, pass_fds=fds, preexec_fn=descriptor_limit(limit))
                finally:
                    for fd in fds:
                        os.close(fd)
                if r.returncode == 0 and outcome != failure:
                    self.assertEqual((r.stdout, r.stderr), (want, b""))
                    continue
                self.assertNotEqual(outcome, whole, r.stderr)
                self.assertEqual((r.stdout, r.returncode), (b"", 2))
                self.assertRegex(r.stderr, rb"^zuvex: cannot read [^\n]*: Too many open files\n$")

    @posix_only
    def test_few_descriptors_under_node(self):
        # Node needs about 20 of its own to start at all; past that the
        # runner tells the module how many are left: the whole catalogue,
        # or status 2 and the one line, never a signal or a stack trace.
        if not WASI:
            self.skipTest("the runner's count of Node's descriptors")
        t, want = grid_tree(self)
        for limit in [24, 28, 32, 48]:
            with self.subTest(limit=limit):
                r = run_root(t.root, preexec_fn=descriptor_limit(limit))
                if r.returncode == 0 or limit == 48:
                    self.assertEqual((r.stdout, r.stderr, r.returncode), (want, b"", 0))
                    continue
                self.assertEqual((r.stdout, r.returncode), (b"", 2))
                self.assertRegex(r.stderr, rb"^zuvex: cannot read [^\n]*: Too many open files\n$")

    @posix_only
    def test_descriptors_inherited_above_1024(self):
        # What counts is how many are free, not where the inherited ones sit.
        if EMULATOR:
            self.skipTest("the emulator takes descriptors of its own")
        import resource
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < 1100:
            self.skipTest("the hard descriptor limit is below 1,100")
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, 1100), hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))
        t, want = grid_tree(self)
        fds = []
        try:
            while not fds or fds[-1] < 1090:  # 3 to 1090 held: 9 left free
                fds.append(os.open(os.devnull, os.O_RDONLY))
            r = run_root(t.root, pass_fds=fds, preexec_fn=descriptor_limit(1100))
        finally:
            for fd in fds:
                os.close(fd)
        self.assertEqual((r.stdout, r.stderr, r.returncode), (want, b"", 0))

    def test_descriptor_table_is_sized_for_the_run(self):
        # Linux makes threads that share a growing descriptor table wait,
        # so a run started with descriptors 0-2 only sizes it once, for all
        # it may open, before it starts any; a small tree alone would never
        # grow it past 64 slots. Held while its output fills a pipe (more
        # than the 1 MiB it may grow the pipe to), the run shows its table.
        if EMULATOR or not os.path.exists("/proc/self/status"):
            self.skipTest("the table of a native Linux process")
        import resource
        _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        if hard != resource.RLIM_INFINITY and hard < 4096:
            self.skipTest("the hard descriptor limit is below 4,096")
        t = Tree(self)
        members = [(f"k{i:06}", "x" * 60) for i in range(40000)]
        t.file("a.html", b"".join(marked(k, v) for k, v in members))
        held = subprocess.Popen([ZUVEX, t.root], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, stdin=subprocess.DEVNULL,
                                preexec_fn=descriptor_limit(4096))
        try:
            first = os.read(held.stdout.fileno(), 1)  # the walk is over
            with open(f"/proc/{held.pid}/status") as status:
                slots = next(int(line.split()[1]) for line in status
                             if line.startswith("FDSize:"))
            out, err = held.communicate(timeout=TIMEOUT)
        finally:
            held.kill()
            held.wait()
        self.assertEqual((first + out, err, held.returncode), (catalogue(members), b"", 0))
        # 4,093 free: a quarter of them, 512, for folders, and more beside.
        self.assertGreater(slots, 512)

    @posix_only
    def test_failure_is_one_line_whatever_the_path_holds(self):
        # Control bytes in a path are escaped, the root's as typed too.
        t = Tree(self)
        r = run_root(t.path("no\nsuch\x1b[2J"))
        self.assertEqual((r.stdout, r.returncode), (b"", 2))
        self.assertEqual(r.stderr, b"zuvex: cannot read " + os.fsencode(t.root) +
                         b"/no\\nsuch\\x1b[2J: No such file or directory\n")
        if sanitized():
            return  # the runtime needs descriptors the limit below leaves none of
        skip_under_wasi(self, NODE_DESCRIPTORS)
        t.file("sub\ndir/a.html", marked("a", "x"))
        r = run_root(t.root, preexec_fn=descriptor_limit(5))
        self.assertEqual((r.stdout, r.returncode), (b"", 2))
        self.assertRegex(r.stderr, rb"^zuvex: cannot read [^\n]*/sub\\ndir[^\n]*: "
                                   rb"Too many open files\n$")

    @posix_only
    def test_small_stack(self):
        # Far less stack than usual: the catalogue, or status 2 and the one
        # line where there are no threads to run on, never a signal.
        if (EMULATOR and not WASI) or sanitized():
            self.skipTest("the emulator or sanitizer runtime needs a stack of its own")
        import resource
        t = Tree(self)
        members = [(f"k{i:03}", f"text {i}") for i in range(300)]
        for i, (key, text) in enumerate(members):
            t.file(f"d{i % 7}/p{i}.html", marked(key, text))

        # Node itself starts unreliably below about 80 KiB; under a small
        # stack its runner moves the module to a thread of its own.
        limit = (96 if WASI else 32) << 10

        def small_stack():
            resource.setrlimit(resource.RLIMIT_STACK, (limit, limit))
        r = run_root(t.root, preexec_fn=small_stack)
        if THREADS or WASI:
            self.assertEqual((r.stdout, r.stderr, r.returncode), (catalogue(members), b"", 0))
        else:
            self.assertEqual((r.stdout, r.stderr, r.returncode),
                             (b"", b"zuvex: out of memory\n", 2))

    @posix_only
    def test_template_swapped_for_a_device_is_not_read(self):
        # Listed as a regular file, a device by the time it is read: passed
        # over, and the system sees no read of it.
        if os.geteuid() != 0:
            self.skipTest("making device nodes needs root")
        strace = shutil.which("strace")
        if strace is None or EMULATOR:
            self.skipTest("holding the walk needs strace, natively")
        t = Tree(self)
        t.file("a.html", marked("a", "kept"))
        t.file("b.html", marked("b", "swapped"))
        device = os.path.join(os.path.dirname(t.root), "zero")
        os.mknod(device, stat.S_IFCHR | 0o666, os.makedev(1, 5))
        watch = inotify_watch(device)
        self.addCleanup(os.close, watch)
        # The folder is listed at once; the first batch of reads is held.
        held = subprocess.Popen(
            [strace, "-f", "-qq", "-o", os.devnull, "-e", "trace=io_uring_enter",
             "-e", "inject=io_uring_enter:delay_enter=1500000:when=1", ZUVEX, t.root],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)
        time.sleep(0.5)
        os.rename(device, t.path("b.html"))
        out, err = held.communicate(timeout=TIMEOUT)
        if b"ptrace" in err:
            self.skipTest("tracing is refused here")
        self.assertEqual((out, err, held.returncode), (catalogue([("a", "kept")]), b"", 0))
        with self.assertRaises(BlockingIOError, msg="the device was read"):
            os.read(watch, 4096)

    def test_tree_changing_during_the_scan(self):
        t = Tree(self)
        for d in range(20):
            for f in range(20):
                t.file(f"d{d}/p{f}.html", marked(f"k{f}", f"text {d}"))
        # A second process creates, rewrites, renames and deletes files and
        # folders as fast as it can while zuvex runs again and again.
        churn = subprocess.Popen([sys.executable, "-c", """
import os, shutil, sys, time
root = sys.argv[1]
end = time.time() + 5
i = 0
while time.time() < end:
    d = os.path.join(root, f"d{i % 20}")
    try:
        with open(os.path.join(d, f"new{i % 50}.html"), "w") as f:
            f.write('<p data-vorantel="k%d">churn</p>' % (i % 30))
        os.replace(os.path.join(d, f"new{(i + 7) % 50}.html"),
                   os.path.join(d, f"moved{i % 9}.html"))
        os.remove(os.path.join(d, f"moved{(i + 4) % 9}.html"))
    except OSError:
        pass
    if i % 40 == 0:
        shutil.rmtree(os.path.join(root, f"d{(i // 40) % 20}"), ignore_errors=True)
        os.makedirs(os.path.join(root, f"d{(i // 40) % 20}"), exist_ok=True)
    i += 1
""", t.root])
        self.addCleanup(churn.wait)
        self.addCleanup(churn.kill)
        runs = 0
        while churn.poll() is None:
            r = run_root(t.root)
            self.assertEqual((r.stderr, r.returncode), (b"", 0))
            parsed = json.loads(r.stdout)
            self.assertIsInstance(parsed, dict)
            runs += 1
        self.assertGreater(runs, 0)

    def test_huge_text_running_to_the_end(self):
        t = Tree(self)
        unit = b"lorem ipsum \xc2\xa0dolor "
        body = unit * ((256 << 20) // len(unit))
        t.file("big.html", b'<p data-vorantel="big">' + body)
        out_path = t.path("../out.json")
        with open(out_path, "wb") as out:
            r = run_root(t.root, stdout=out)
        self.assertEqual((r.stderr, r.returncode), (b"", 0))
        want = hashlib.sha256()
        want.update(b'{\n    "big": "')
        want.update(body[:-1])  # less the trailing space
        want.update(b'"\n}\n')
        got = hashlib.sha256()
        with open(out_path, "rb") as f:
            while chunk := f.read(1 << 20):
                got.update(chunk)
        self.assertEqual(os.path.getsize(out_path), len(body) + 17)
        self.assertEqual(got.hexdigest(), want.hexdigest())

    def test_nothing_is_written_or_changed(self):
        t = Tree(self)
        t.file("a.html", marked("a", "x"))
        t.file("sub/b.vue", marked("b", "y"))
        t.file("sub/c.txt", "plain")
        for dirpath, dirnames, filenames in os.walk(t.root):
            for name in filenames:
                os.chmod(os.path.join(dirpath, name), 0o444)
        def snapshot():
            result = {}
            for dirpath, dirnames, filenames in os.walk(t.root):
                for name in dirnames + filenames:
                    st = os.lstat(os.path.join(dirpath, name))
                    result[os.path.join(dirpath, name)] = (
                        st.st_mode, st.st_size, st.st_mtime_ns, st.st_ctime_ns)
            return result
        before = snapshot()
        r = run_root(t.root)
        self.assertEqual((r.stdout, r.returncode), (catalogue([("a", "x"), ("b", "y")]), 0))
        self.assertEqual(snapshot(), before)


class Root(unittest.TestCase):
    """A root that cannot be read fails the run; everything below it that
    cannot be read is passed over (see HostileTrees)."""

    def run_as_nobody(self, t, root):
        os.chmod(os.path.dirname(t.root), 0o755)
        zuvex = shutil.copy(ZUVEX, os.path.dirname(t.root))
        return subprocess.run([*as_nobody(), *EMULATOR, zuvex, root], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=TIMEOUT)

    def test_root_that_cannot_be_read_fails(self):
        t = Tree(self)
        r = run([""])
        assert_cannot_read(self, r, "", b"No such file or directory")
        missing = native(t.path("missing"))
        assert_cannot_read(self, run([missing]), missing, b"No such file or directory")

    @posix_only
    def test_root_refused_or_too_long_fails(self):
        t = Tree(self)
        t.file("locked/inner/a.html", marked("k", "never"))
        t.file("unlistable/a.html", marked("k", "never"))
        t.file("secret.html", marked("k", "never"))
        for rel in ["locked", "unlistable", "secret.html"]:
            os.chmod(t.path(rel), 0)
            self.addCleanup(os.chmod, t.path(rel), 0o755)
        cases = [
            ("below a folder that refuses access", t.path("locked/inner")),
            ("a folder that cannot be listed", t.path("unlistable")),
            ("a template that cannot be opened", t.path("secret.html")),
        ]
        for name, root in cases:
            with self.subTest(name):
                assert_cannot_read(self, self.run_as_nobody(t, root), root,
                                   b"Permission denied")
        long_root = t.path("x" * 5000)
        assert_cannot_read(self, run([long_root]), long_root, b"File name too long")

    @posix_only
    def test_relative_root_from_any_current_folder(self):
        # Found from the folder the run is in, whatever its name, or the run
        # fails with the one line: never another folder's catalogue.
        t = Tree(self)
        t.file("decoy/a.html", marked("decoy", "elsewhere"))
        here = os.fsencode(t.path("caf")) + b"\xe9"
        os.makedirs(here + b"/sub")
        with open(here + b"/sub/a.html", "wb") as f:
            f.write(marked("here", "found"))
        want = catalogue([("here", "found")])
        cases = [  # (name, root, what PWD says)
            ("a folder whose name is not UTF-8", ".", None),
            ("below it", "sub", None),
            ("PWD naming another folder", ".", t.path("decoy")),
            ("PWD not a path", ".", "relative/or/junk"),
        ]
        for name, root, pwd in cases:
            with self.subTest(name):
                env = dict(os.environ)
                env.pop("PWD", None)
                if pwd is not None:
                    env["PWD"] = pwd
                r = run([root], cwd=here, env=env)
                self.assertEqual((r.stdout, r.stderr, r.returncode), (want, b"", 0))

    @posix_only
    def test_relative_root_below_a_deep_current_folder(self):
        # A current folder past the system's path limit: natively its
        # catalogue; under Node's WASI, which opens every path whole, the
        # one line.
        t = Tree(self)
        self.addCleanup(subprocess.run, ["rm", "-rf", t.root], check=True)
        deep = os.path.join(*["d" * 250] * 20)  # about 5,000 bytes
        fd = os.open(t.root, os.O_RDONLY | os.O_DIRECTORY)
        try:
            for _ in range(20):
                os.mkdir("d" * 250, dir_fd=fd)
                child = os.open("d" * 250, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                os.close(fd)
                fd = child
            f = os.open("a.html", os.O_WRONLY | os.O_CREAT, dir_fd=fd)
            os.write(f, marked("deep", "found"))
            os.close(f)
        finally:
            os.close(fd)

        def enter():
            os.chdir(t.root)
            for part in deep.split("/"):
                os.chdir(part)
        r = run(["."], preexec_fn=enter)
        if WASI and r.returncode != 0:
            assert_cannot_read(self, r, ".", b"File name too long")
            return
        self.assertEqual((r.stdout, r.stderr, r.returncode),
                         (catalogue([("deep", "found")]), b"", 0))

    @posix_only
    def test_dot_dot_after_a_link_is_the_parent_of_its_target(self):
        # As the system resolves it: "l/.." is the folder that holds l's
        # target, not the one that holds l.
        t = Tree(self)
        t.file("far/f.html", marked("far", "F"))
        t.file("far/inner/i.html", marked("inner", "I"))
        t.file("near/n.html", marked("near", "N"))
        t.link("near/l", "../far/inner")
        t.link("near/ll", "l")
        t.link("near/abs", t.path("far/inner"))
        far = catalogue([("far", "F"), ("inner", "I")])
        inner = catalogue([("inner", "I")])
        cases = [  # (root, the catalogue, from the root's folder and from near)
            ("near/l/..", far), ("near/l/../inner", inner), ("near/ll/..", far),
            ("near/abs/../inner/", inner), ("near/l/../../near/n.html", catalogue([("near", "N")])),
            ("near/./l/./..", far),
        ]
        for root, want in cases:
            for cwd, given in [(t.root, root), (t.path("near"), root[len("near/"):]),
                               (os.path.dirname(t.root), "root/" + root)]:
                with self.subTest(root=given, cwd=cwd):
                    r = run([given], cwd=cwd)
                    self.assertEqual((r.stdout, r.stderr, r.returncode), (want, b"", 0))
        r = run(["near/n.html/.."], cwd=t.root)
        assert_cannot_read(self, r, "near/n.html/..", b"Not a directory")

    @posix_only
    def test_root_that_is_not_utf8(self):
        t = Tree(self)
        folder = os.fsencode(t.path("d")) + b"\xff"
        os.makedirs(folder)
        with open(folder + b"/latin1-\xe9.html", "wb") as f:
            f.write(marked("k", "found"))
        want = catalogue([("k", "found")])
        for root, cwd in [(folder, None), (b"latin1-\xe9.html", folder)]:
            with self.subTest(root=root):
                r = run([root], cwd=cwd)
                self.assertEqual((r.stdout, r.stderr, r.returncode), (want, b"", 0))
        r = run([folder + b"/missing\xe9"])
        self.assertEqual(r.stderr, b"zuvex: cannot read " + folder +
                         b"/missing\xe9: No such file or directory\n")

    def test_roots_that_give_the_empty_catalogue(self):
        t = Tree(self)
        t.dir("empty")
        t.file("notes.txt", marked("k", "not a template"))
        for rel in ["empty", "notes.txt"]:
            with self.subTest(rel):
                r = run_root(t.path(rel))
                self.assertEqual((r.stdout, r.stderr, r.returncode), (b"{}\n", b"", 0))


def descriptor_limit(count):
    """A preexec_fn that lets the child hold only `count` descriptors."""
    import resource

    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (count, count))
    return limit


def inotify_watch(path):
    """A non-blocking inotify descriptor that hears of every read of `path`."""
    import ctypes
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
    in_access = 0x1
    if fd < 0 or libc.inotify_add_watch(fd, os.fsencode(path), in_access) < 0:
        raise OSError(ctypes.get_errno(), "inotify")
    return fd


def address_space_limit(kib):
    """A preexec_fn that caps the child's address space."""
    import resource

    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (kib << 10, kib << 10))
    return limit


class OutOfMemory(unittest.TestCase):
    LIMIT_KIB = 64 << 10

    def run_limited(self, root):
        if WASI:  # the runner bounds the module's memory instead
            return subprocess.run([*EMULATOR, f"--max-memory={self.LIMIT_KIB >> 10}", ZUVEX,
                                   root], capture_output=True, stdin=subprocess.DEVNULL,
                                  timeout=TIMEOUT)
        return run_root(root, preexec_fn=address_space_limit(self.LIMIT_KIB))

    def setUp(self):
        if WASI:
            return
        if WINDOWS:
            self.skipTest("address-space limits are set the POSIX way")
        # Sanitizer builds and emulators reserve far more address space than
        # any limit (qemu then fails with status 1 too, so the line counts).
        r = run([], preexec_fn=address_space_limit(self.LIMIT_KIB))
        if (r.returncode, r.stdout) != (1, b"Usage: zuvex <folder_path>\n"):
            self.skipTest("this build cannot start under an address-space limit")

    def test_address_space_limit_under_node(self):
        # V8 reserves 10 GiB for a module's memory behind guard regions; a
        # smaller limit sends the run to a Node without them.
        if not WASI:
            self.skipTest("the runner's memory under an address-space limit")
        t = Tree(self)
        t.file("a.html", marked("k", "v"))
        for gib in [2, 4, 8]:
            with self.subTest(gib=gib):
                r = run_root(t.root, preexec_fn=address_space_limit(gib << 20))
                self.assertEqual((r.stdout, r.stderr, r.returncode),
                                 (catalogue([("k", "v")]), b"", 0))

    def test_text_larger_than_memory(self):
        t = Tree(self)
        t.file("a.html", marked("k", "v"))
        # An element whose text runs on for 300 MiB: sparse, so quick to
        # make and to read.
        big = t.file("big.html", b'<p data-vorantel="big">')
        os.truncate(big, 300 << 20)
        r = self.run_limited(t.root)
        if WASI:
            # Nothing unwinds in the WebAssembly build: memory that runs
            # out anywhere ends the run as out of memory.
            self.assertEqual((r.stdout, r.stderr, r.returncode),
                             (b"", b"zuvex: out of memory\n", 2))
            return
        assert_cannot_read(self, r, big, b"Cannot allocate memory")

    def test_catalogue_larger_than_memory(self):
        t = Tree(self)
        for f in range(16):
            t.file(f"{f:02}.html", b"".join(
                b'<i data-vorantel="k%d.%d">x<' % (f, i) for i in range(100000)))
        r = self.run_limited(t.root)
        self.assertEqual((r.stdout, r.stderr, r.returncode),
                         (b"", b"zuvex: out of memory\n", 2))

    def test_a_larger_limit_never_fails_a_run_a_smaller_one_completes(self):
        # What a run takes must not hang on the limit: memory reserved ahead
        # where the limit leaves room for it, or a way that takes less
        # chosen where it does not, would fail runs under larger limits.
        skip_under_wasi(self, "the runner bounds the module's memory, not its address space")
        t = Tree(self)
        members = []
        for d in range(8):  # folders: the parallel walk's threads
            for f in range(20):
                members.append((f"k{d}.{f:02}", "t"))
                t.file(f"d{d}/{f:02}.html", marked(*members[-1]))
        completed_at = None
        for mib in range(4, 101):
            r = run_root(t.root, preexec_fn=address_space_limit(mib << 10))
            if r.returncode == 0 and completed_at is None:
                completed_at = mib
            if completed_at is not None:
                self.assertEqual((r.stdout, r.stderr, r.returncode),
                                 (catalogue(members), b"", 0),
                                 f"at {mib} MiB, completed at {completed_at} MiB")
                continue
            self.assertEqual((r.stdout, r.returncode), (b"", 2), f"at {mib} MiB")
            self.assertRegex(r.stderr, rb"^zuvex: (out of memory|cannot read [^\n]*)\n$")
        self.assertIsNotNone(completed_at)


class BuildRecipe(unittest.TestCase):
    """The README's recipe for a build script, run as written under sh -e."""

    def recipe(self):
        readme = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "README.md")
        with open(readme, encoding="utf-8") as f:
            text = f.read()
        section = text.split("\n## Using the output in a build\n", 1)[1]
        return section.split("```sh\n", 1)[1].split("```", 1)[0]

    def run_recipe(self, t):
        bin_dir = t.path("../bin")
        os.makedirs(bin_dir, exist_ok=True)
        wrapper = os.path.join(bin_dir, "zuvex")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nexec " + " ".join(
                shlex.quote(a) for a in [*EMULATOR, ZUVEX]) + ' "$@"\n')
        os.chmod(wrapper, 0o755)
        env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ["PATH"])
        return subprocess.run(["sh", "-e", "-c", self.recipe() + "echo done\n"],
                              cwd=t.root, env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=TIMEOUT)

    def test_failing_run_stops_the_script_and_keeps_the_old_catalogue(self):
        t = Tree(self)
        old = t.file("build/messages.json", catalogue([("old", "kept")]))
        r = self.run_recipe(t)  # src/templates does not exist
        self.assertNotEqual(r.returncode, 0)
        self.assertNotIn(b"done", r.stdout)
        with open(old, "rb") as f:
            self.assertEqual(f.read(), catalogue([("old", "kept")]))

    def test_working_run_replaces_the_catalogue(self):
        t = Tree(self)
        t.file("build/messages.json", catalogue([("old", "kept")]))
        t.file("src/templates/a.html", marked("new", "text"))
        r = self.run_recipe(t)
        self.assertEqual((r.returncode, r.stdout), (0, b"done\n"), r.stderr)
        self.assertEqual(os.listdir(t.path("build")), ["messages.json"])
        with open(t.path("build/messages.json"), "rb") as f:
            self.assertEqual(f.read(), catalogue([("new", "text")]))


class Names(unittest.TestCase):
    def test_sorted_by_utf8_bytes_not_utf16_units(self):
        t = Tree(self)
        # UTF-16 puts U+1F600 (a surrogate pair, D83D ...) before U+FF21;
        # UTF-8 puts it after (F0 ... > EF ...), so it is visited last.
        t.file("\uff21.html", marked("k", "fullwidth A"))
        t.file("\U0001f600.html", marked("k", "emoji"))
        self.assertEqual(run_root(t.root).stdout, catalogue([("k", "emoji")]))

    def test_non_ascii_root_and_names(self):
        t = Tree(self)
        root = t.path("r\u00f6\u00f6t \u65e5\u672c")
        t.file("r\u00f6\u00f6t \u65e5\u672c/caf\u00e9/men\u00fc.html", marked("menu", "Men\u00fc"))
        r = run_root(root)
        self.assertEqual((r.stdout, r.returncode), (catalogue([("menu", "Men\u00fc")]), 0))

    def test_paths_longer_than_the_old_limits(self):
        # Past Windows' 260 characters and far past it; the \\?\ form
        # reaches both there.
        t = Tree(self)
        rel = ""
        found = []
        for level in range(1, 12):
            rel = os.path.join(rel, f"{level:02}" + "n" * 98)
            length = len(native(t.path(rel)))
            if level in (3, 11):
                t.file(os.path.join(rel, "page.html"), marked(f"level{level}", str(length)))
                found.append((f"level{level}", str(length)))
        self.assertGreater(int(found[0][1]), 300)
        self.assertGreater(int(found[1][1]), 1000)
        r = run_root(t.root)
        self.assertEqual((r.stdout, r.stderr, r.returncode),
                         (catalogue(sorted(found)), b"", 0))
        # A root that is itself long, given with a trailing separator.
        r = run_root(t.path(rel) + "/")
        self.assertEqual((r.stdout, r.returncode), (catalogue(found[1:]), 0))

    def test_backslash_root_and_no_carriage_returns(self):
        t = Tree(self)
        t.file("sub/dir/a.html", marked("a", "one\r\ntwo") + marked("b", "x"))
        # On Windows "\\" separates; elsewhere it is part of a name.
        r = run(["sub\\dir" if WINDOWS else "sub/dir"], cwd=t.root)
        self.assertEqual(r.stdout, catalogue([("a", "one two"), ("b", "x")]))
        self.assertNotIn(b"\r", r.stdout)


class BatchedReads(unittest.TestCase):
    """Linux reads templates in batches through io_uring where it may, and
    with plain calls where it may not: the output is the same."""

    def test_same_output_when_io_uring_is_refused(self):
        if NO_URING is None:
            self.skipTest("no io_uring helper (not Linux, or emulated)")
        t = Tree(self)
        head = 16 << 10  # what a batch reads of each file at first
        piece = 64 << 10  # where the pieces read after it end, in the file
        for d in range(6):
            for i in range(40):  # batches of every size, full ones too
                t.file(f"d{d}/p{i:02d}.html",
                       marked(f"k{i}", f"d{d} p{i}") + marked("last", f"{d}/{i}"))
        # A marker, a key list and an element text across the end of the
        # first read, and a file exactly as long as it.
        t.file("big/across.html", b"x" * (head - 10) + marked("across", "the line"))
        t.file("big/keys.html", b"x" * (head - 20) + marked("ab cd", "keys"))
        t.file("big/text.html", b"x" * (head - 40) + marked("text", "y" * 100))
        t.file("big/exact.html", b"z" * (head - 24) + marked("ex", "act")[:24])
        t.file("big/long.html", marked("first", "1") + b"x" * (3 * head) + marked("end", "2"))
        # And across the ends of the pieces read after the head.
        t.file("big/piece.html", b"x" * (piece - 12) + marked("piece", "one"))
        t.file("big/pieces.html", b"x" * (2 * piece - 30) + marked("pie ces", "t" * 50))
        # A text to the end of a file of whole pieces, which the stream
        # holds whole: read on where the batch left it, its size unknown.
        tail = b'<p data-vorantel="tail">'
        t.file("big/tail.html", tail + b"t" * (4 * piece - len(tail)))
        t.file("big/empty.html", b"")
        t.file("target.txt", marked("via.link", "read through"))
        t.link("big/link.html", "../target.txt")
        t.link("big/zero.html", "/dev/zero")
        os.mkfifo(t.path("big/fifo.html"))
        normal = run_root(t.root)
        self.assertEqual((normal.stderr, normal.returncode), (b"", 0))
        expected = {f"k{i}": f"d5 p{i}" for i in range(40)}
        expected.update({"last": "5/39", "across": "the line", "ab": "keys",
                         "cd": "keys", "text": "y" * 100, "ex": "ac", "first": "1",
                         "end": "2", "via.link": "read through", "piece": "one",
                         "pie": "t" * 50, "ces": "t" * 50,
                         "tail": "t" * (4 * piece - len(tail))})
        self.assertEqual(json.loads(normal.stdout), expected)
        # io_uring refused with ENOSYS (old kernels) or EPERM (seccomp); or
        # openat2 with EINVAL, as by a kernel that cannot refuse a
        # non-regular file at the open: batches of two submissions.
        for refusal in (["38"], ["1"], ["--openat2", "22"]):
            r = subprocess.run([NO_URING, *refusal, ZUVEX, t.root],
                               capture_output=True, stdin=subprocess.DEVNULL,
                               timeout=TIMEOUT)
            self.assertEqual((r.stdout, r.stderr, r.returncode),
                             (normal.stdout, b"", 0), refusal)


class Content(unittest.TestCase):
    def test_texts_are_escaped_and_invalid_bytes_replaced(self):
        t = Tree(self)
        t.file("a.html", b'<b data-vorantel="q\xff">Fish &amp; "chips"\t\n  <i>x</i></b>'
                         b'<i data-vorantel="s[title] u">a\x0b\xe2\x80\xa8\x7f\\b</i>')
        r = run_root(t.root)
        self.assertEqual(r.stdout,
                         b'{\n    "q\\ufffd": "Fish &amp; \\"chips\\"",\n'
                         b'    "s": "",\n    "u": "a\\u000b\\u2028\x7f\\\\b"\n}\n')


def asks_for_interpreter(path):
    """True when the ELF program at `path` names a program interpreter (the
    dynamic loader), that is, when it cannot start on its own."""
    with open(path, "rb") as f:
        head = f.read(64)
        order = "<" if head[5] == 1 else ">"
        offset, = struct.unpack_from(order + "Q", head, 32)
        size, count = struct.unpack_from(order + "HH", head, 54)
        for i in range(count):
            f.seek(offset + i * size)
            kind, = struct.unpack(order + "I", f.read(4))
            if kind == 3:  # PT_INTERP
                return True
    return False


class EmptyRoot(unittest.TestCase):
    """The Linux binary alone in an empty root: no C library, no loader, no
    /proc, /sys or /dev. It must give what it gives on this system."""

    def test_runs_with_nothing_beside_it(self):
        if EMULATOR:
            self.skipTest("the empty root is checked on the native Linux build")
        if os.geteuid() != 0:
            self.skipTest("chroot needs root: run the tests as root to check "
                          "that the binary starts in an empty root")
        if asks_for_interpreter(ZUVEX):
            self.skipTest("this build is linked dynamically (a sanitizer build)")
        t = Tree(self)
        shutil.copy(ZUVEX, t.path("zuvex"))
        # Enough folders and files for every reader thread, a link, bytes
        # that are not UTF-8 and keys set again in later files.
        for d in range(12):
            for f in range(10):
                t.file(f"tree/d{d:02}/p{f}.html",
                       marked(f"k{(d * 10 + f) % 37}", f"from {d}/{f}") +
                       marked(f"own.{d}.{f}", "caf\u00e9 \u00a0 x"))
        t.file("tree/bytes.vue", b'<p data-vorantel="b\xff">t\xe9xt</p>')
        t.link("tree/z.html", "d03/p4.html")
        want = run_root(t.path("tree"))
        self.assertEqual((want.returncode, want.stderr), (0, b""))

        def enter():
            os.chroot(t.root)
            os.chdir("/")

        def in_root(args):
            try:
                return subprocess.run(["/zuvex", *args], preexec_fn=enter,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      stdin=subprocess.DEVNULL, timeout=TIMEOUT)
            except subprocess.SubprocessError as error:
                self.skipTest(f"cannot chroot here: {error}")

        r = in_root(["/tree"])
        self.assertEqual((r.stdout, r.stderr, r.returncode), (want.stdout, b"", 0))
        # The system's reason, in English, with no locale files to read.
        r = in_root(["/missing"])
        self.assertEqual((r.stdout, r.stderr, r.returncode),
                         (b"", b"zuvex: cannot read /missing: No such file or directory\n", 2))


class AgainstNative(unittest.TestCase):
    """The WebAssembly build gives the native build's bytes and status on
    trees made to tell them apart: links leaving their folders, which Node's
    WASI resolves apart from the host, and paths longer than it can open."""

    def setUp(self):
        if NATIVE is None:
            self.skipTest("no native build to compare with (--native)")

    def native(self, root):
        return subprocess.run([NATIVE, root], capture_output=True,
                              stdin=subprocess.DEVNULL, timeout=TIMEOUT)

    def test_generated_tree_with_links_in_and_out_of_folders(self):
        rnd = random.Random(20261218)
        t = Tree(self)
        outside = os.path.join(os.path.dirname(t.root), "outside")
        for i in range(40):
            os.makedirs(os.path.join(outside, f"o{i % 5}"), exist_ok=True)
            with open(os.path.join(outside, f"o{i % 5}", f"p{i}.html"), "wb") as f:
                f.write(marked(f"outside.{i}", f"from outside {i}") + marked("k1", f"o{i}"))
        folders = [""]
        for i in range(400):
            folders.append(os.path.join(rnd.choice(folders), f"d{i:03}"))
            t.dir(folders[-1])
        extensions = [".html", ".vue", ".HTM", ".njk", ".txt", ".php", ".md"]
        files = []
        for i in range(3000):
            rel = os.path.join(rnd.choice(folders), f"f{i:04}{rnd.choice(extensions)}")
            t.file(rel, b"".join(marked(f"k{rnd.randrange(600)}", f"text {i}.{e}")
                                 for e in range(rnd.randrange(1, 5))))
            files.append(rel)
        for i in range(600):
            at = rnd.choice(folders)
            link = os.path.join(at, f"l{i:03}{rnd.choice(extensions[:4])}")
            kind = i % 8
            if kind == 0:  # a file of the same folder, or of one below
                target = os.path.relpath(rnd.choice(files), at or ".")
            elif kind == 1:  # out of the folder, up and down the tree
                target = os.path.relpath(rnd.choice(files), at or ".")
                target = os.path.join("..", os.path.basename(at), target) if at else target
            elif kind == 2:  # out of the root, relative
                target = os.path.relpath(os.path.join(outside, f"o{i % 5}", f"p{i % 40}.html"),
                                         t.path(at))
            elif kind == 3:  # out of the root, absolute
                target = os.path.join(outside, f"o{i % 5}", f"p{(i * 7) % 40}.html")
            elif kind == 4:  # a folder, in the tree or out of it: never entered
                target = rnd.choice([outside, t.root, t.path(rnd.choice(folders))])
            elif kind == 5:  # a link to a link leading out
                target = os.path.relpath(t.path(os.path.join(at, f"l{i - 3:03}.html")), t.path(at))
            elif kind == 6:
                target = f"missing{i}.html"
            else:
                target = os.path.basename(link)  # itself: a loop
            if not os.path.lexists(t.path(link)):
                t.link(link, target)
        want = self.native(t.root)
        self.assertEqual((want.stderr, want.returncode), (b"", 0))
        self.assertIn(b'"outside.', want.stdout)  # links out of the root were read
        r = run_root(t.root)
        self.assertEqual((r.stdout, r.stderr, r.returncode),
                         (want.stdout, want.stderr, want.returncode))

    def test_path_of_5000_bytes(self):
        # The whole catalogue as natively, or status 2 and the one line:
        # never a catalogue short of the deep file.
        t = Tree(self)
        self.addCleanup(subprocess.run, ["rm", "-rf", t.root], check=True)
        t.file("a.html", marked("first", "a"))
        t.file("z.html", marked("last", "z"))
        name = "deep.html"
        left = 5000 - len(t.root) - 1 - len(name)  # folders and their slashes
        fd = os.open(t.root, os.O_RDONLY | os.O_DIRECTORY)
        try:
            while left > 0:
                part = "n" * min(200, left - 1)
                left -= len(part) + 1
                os.mkdir(part, dir_fd=fd)
                child = os.open(part, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                os.close(fd)
                fd = child
            f = os.open(name, os.O_WRONLY | os.O_CREAT, dir_fd=fd)
            os.write(f, marked("deep", "5000 bytes down"))
            os.close(f)
        finally:
            os.close(fd)
        want = self.native(t.root)
        self.assertEqual((want.stderr, want.returncode), (b"", 0))
        self.assertEqual(json.loads(want.stdout),
                         {"first": "a", "deep": "5000 bytes down", "last": "z"})
        r = run_root(t.root)
        if r.returncode != 0:
            assert_beyond_reach(self, r)
        else:
            self.assertEqual((r.stdout, r.stderr), (want.stdout, b""))


FFFD = "\ufffd".encode()  # a real U+FFFD, written as it is


class SameNames(unittest.TestCase):
    """Keys that would be written as the same JSON name give one member: the
    key set last (later file, then later setting), at its own place."""

    CASES = [
        ("invalid bytes, later second",
         {"a.html": marked(b"a\xfe", b"x") + marked(b"a\xff", b"y")},
         b'{\n    "a\\ufffd": "y"\n}\n'),
        ("invalid bytes, later first",
         {"a.html": marked(b"a\xff", b"x") + marked(b"a\xfe", b"y")},
         b'{\n    "a\\ufffd": "y"\n}\n'),
        # A real U+FFFD sorts before the emoji key, an invalid byte after:
        # the member stands where the key that won sorts.
        ("real U+FFFD then an invalid byte in a later file",
         {"a.html": marked(b"k" + FFFD, b"one") + marked(b"k\xf0\x9f\x98\x80", b"e"),
          "b.html": marked(b"k\xff", b"two")},
         b'{\n    "k\xf0\x9f\x98\x80": "e",\n    "k\\ufffd": "two"\n}\n'),
        ("an invalid byte then a real U+FFFD in a later file",
         {"a.html": marked(b"k\xff", b"one") + marked(b"k\xf0\x9f\x98\x80", b"e"),
          "b.html": marked(b"k" + FFFD, b"two")},
         b'{\n    "k' + FFFD + b'": "two",\n    "k\xf0\x9f\x98\x80": "e"\n}\n'),
        # Across folders, so that different readers may scan them.
        ("three files with bracketed words",
         {"1/a.html": marked(b"m\xfe[title] n", b"first"),
          "2/b.html": marked(b"m" + FFFD + b" x\xff", b"second"),
          "3/c.html": marked(b"x\xfe m\xff[alt]", b"third")},
         b'{\n    "m\\ufffd": "",\n    "n": "first",\n    "x\\ufffd": "third"\n}\n'),
        ("set, replaced by a colliding key, set again",
         {"a.html": marked(b"s\xfe", b"1") + marked(b"s\xff", b"2") +
                    marked(b"s\xfe", b"3")},
         b'{\n    "s\\ufffd": "3"\n}\n'),
        ("no collision: other invalid bytes, U+FFFD alone",
         {"a.html": marked(b"p\xfe", b"1") + marked(b"q\xff", b"2") + marked(FFFD, b"3")},
         b'{\n    "p\\ufffd": "1",\n    "q\\ufffd": "2",\n    "' + FFFD + b'": "3"\n}\n'),
    ]

    def test_one_member_per_name(self):
        for name, files, want in self.CASES:
            with self.subTest(name):
                t = Tree(self)
                for rel, content in files.items():
                    t.file(rel, content)
                r = run_root(t.root)
                self.assertEqual((r.stdout, r.stderr, r.returncode), (want, b"", 0))
                parsed = json.loads(r.stdout)
                self.assertEqual(len(parsed), r.stdout.count(b"\n") - 2)


class PipedOutput(unittest.TestCase):
    @posix_only
    def test_large_catalogue_through_a_pipe_it_grows(self):
        """A pipe takes 64 KiB at a time: a large catalogue grows it, so that
        the writer waits on its reader less often, and arrives whole."""
        import fcntl
        if not hasattr(fcntl, "F_GETPIPE_SZ"):
            self.skipTest("pipes cannot be resized here")
        skip_under_wasi(self, "a pipe cannot be resized")
        t = Tree(self)
        members = [(f"key{i:05}", "x" * 200) for i in range(2000)]
        t.file("a.html", b"".join(marked(k, v) for k, v in members))
        read_end, write_end = os.pipe()
        with os.fdopen(read_end, "rb") as reader:
            p = subprocess.Popen([*EMULATOR, ZUVEX, native(t.root)], stdout=write_end,
                                 stdin=subprocess.DEVNULL)
            os.close(write_end)
            out = reader.read()
            self.assertEqual(p.wait(timeout=TIMEOUT), 0)
            self.assertGreaterEqual(fcntl.fcntl(reader, fcntl.F_GETPIPE_SZ), 1 << 20)
        self.assertEqual(out, catalogue(members))

    @posix_only
    def test_non_blocking_pipe_read_slowly(self):
        """A non-blocking pipe that is full takes part of a write, or none: the
        rest, from inside one of the pieces written together, goes on once
        the pipe has room."""
        skip_under_wasi(self, "the host holds standard output")
        t = Tree(self)
        members = sorted((f"k{f:02}.{i:03}", "x" * 300) for f in range(64) for i in range(100))
        for f in range(64):
            t.file(f"{f:02}.html", b"".join(marked(k, v) for k, v in members[f * 100:(f + 1) * 100]))
        read_end, write_end = os.pipe()
        os.set_blocking(write_end, False)
        chunks = []
        with os.fdopen(read_end, "rb", buffering=0) as reader:
            p = subprocess.Popen([*EMULATOR, ZUVEX, native(t.root)], stdout=write_end,
                                 stdin=subprocess.DEVNULL)
            os.close(write_end)
            drain = threading.Thread(target=lambda: chunks.extend(iter(lambda: reader.read(4096), b"")))
            drain.start()
            try:
                status = p.wait(timeout=TIMEOUT)
            finally:
                p.kill()
                drain.join()
        self.assertEqual((status, b"".join(chunks)), (0, catalogue(members)))


class OutputFailure(unittest.TestCase):
    def assert_write_failure(self, r, posix_reason):
        """Status 2 and the one stderr line; the reason is the system's own
        text, checked where it is known."""
        self.assertEqual(r.returncode, 2)
        prefix = b"zuvex: cannot write output: "
        if posix_reason is not None and not WINDOWS:
            self.assertEqual(r.stderr, prefix + posix_reason + b"\n")
        else:
            self.assertTrue(r.stderr.startswith(prefix), r.stderr)
            self.assertTrue(r.stderr.endswith(b"\n") and r.stderr.count(b"\n") == 1, r.stderr)

    def test_full_device(self):
        t = Tree(self)
        t.file("a.html", marked("k", "v"))
        with open("/dev/full", "wb") as full:
            r = run_root(t.root, stdout=full, rerunnable=True)
        self.assert_write_failure(r, b"No space left on device")

    def test_closed_stdout(self):
        # Under Node's WASI too: Node opens /dev/null in its place, which
        # the runner tells from a shell's >/dev/null.
        t = Tree(self)
        t.file("a.html", marked("k", "v"))
        r = subprocess.run(["/bin/sh", "-c", 'exec "$@" >&-', "sh", *EMULATOR, ZUVEX,
                            native(t.root)], stderr=subprocess.PIPE, timeout=TIMEOUT)
        self.assert_write_failure(r, None)

    @posix_only
    def test_file_size_limit(self):
        import resource
        t = Tree(self)
        t.file("a.html", b"".join(marked(f"key{i}", "x" * 200) for i in range(2000)))

        def limit():
            resource.setrlimit(resource.RLIMIT_FSIZE, (100 << 10, 100 << 10))
        with open(t.path("../out.json"), "wb") as out:
            r = run_root(t.root, stdout=out, preexec_fn=limit)
        self.assert_write_failure(r, b"File too large")

    def test_reader_closes_pipe_early(self):
        t = Tree(self)
        t.file("a.html", b"".join(marked(f"key{i}", "x" * 200) for i in range(20000)))
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            r = run_root(t.root, stdout=write_end, rerunnable=True)
        finally:
            os.close(write_end)
        self.assert_write_failure(r, b"Broken pipe")


def test_classes():
    """The classes here that hold tests, in the order they are written."""
    loader = unittest.TestLoader()
    return [name for name, value in vars(sys.modules[__name__]).items()
            if isinstance(value, type) and issubclass(value, unittest.TestCase)
            and loader.getTestCaseNames(value)]


if __name__ == "__main__":
    if sys.argv[1:] == ["--classes"]:
        print("\n".join(test_classes()))
        sys.exit(0)
    if sys.argv[1] == "--windows":
        WINDOWS = True
        sys.argv.pop(1)
    if sys.argv[1] == "--emulator":
        end = sys.argv.index("--")
        EMULATOR = sys.argv[2:end]
        del sys.argv[1:end + 1]
    if sys.argv[1] == "--no-uring":
        NO_URING = os.path.abspath(sys.argv[2])
        del sys.argv[1:3]
    if sys.argv[1] == "--no-threads":
        THREADS = False
        sys.argv.pop(1)
    if sys.argv[1] == "--wasi":
        WASI = True
        sys.argv.pop(1)
    if sys.argv[1] == "--native":
        NATIVE = os.path.abspath(sys.argv[2])
        del sys.argv[1:3]
    ZUVEX = os.path.abspath(sys.argv.pop(1))
    if EMULATOR:
        # The first run may set up the emulator and say so on stderr.
        subprocess.run([*EMULATOR, ZUVEX], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
    unittest.main(verbosity=2)
