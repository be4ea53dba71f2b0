#!/usr/bin/env python3
"""The Windows builds under Wine beside the Linux builds, over the same generated sticks.

Every check compares what the two builds answer or write. Entity tags and the root id differ
by design (they hash the stick's own path), so they are compared by rule, not by value.
Run through tools/wine-run.sh, which makes the Wine prefix and stops its wineserver at the end;
the wineserver of the checks is started here, once the drive letters exist.
Usage: run.py --win BUILD_WINDOWS --rel BUILD_RELEASE --prefix WINEPREFIX
"""
import argparse
import difflib
import http.client
import os
import re
import select
import shutil
import subprocess
import sys
import time
import urllib.parse
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parent.parent
FIXTURES = REPO / "crates/kestrum-launcher/tests/data"
sys.path.insert(0, str(REPO / "tools"))
import importlib.util  # noqa: E402

_spec = importlib.util.spec_from_file_location("demo_media", REPO / "tools/make-demo-media.py")
demo_media = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(demo_media)

failures = []
LONG = "A folder name of sixty characters, counted to sixty, ÅÄÖ -"


# 251 bytes, and 83 CJK characters (253 bytes, 87 UTF-16 units).
LONG_NAMES = ["n" * 247 + ".txt", "\u65e5" * 83 + ".txt"]


def check(ok, what, detail=""):
    if ok:
        print(f"ok: {what}")
    else:
        failures.append(what)
        print(f"FAIL: {what}" + (f"\n  {detail[:1500]}" if detail else ""))
    return ok


class World:
    def __init__(self, win, rel, prefix):
        self.prefix = Path(prefix)
        self.root = self.prefix / "drive_c" / "kq"  # C:\kq
        self.launcher_lin = Path(rel) / "crates/kestrum-launcher/kestrum-launcher"
        self.manager_lin = Path(rel) / "crates/kestrum-manager/kestrum-manager"
        self.launcher_win = Path(win) / "crates/kestrum-launcher/kestrum-launcher.exe"
        self.manager_win = Path(win) / "crates/kestrum-manager/kestrum-manager.exe"
        self.standin = Path(win) / "tests/wine/powershell.exe"
        self.facts = self.root / "facts.tsv"
        self.probe_log = self.root / "probes.log"
        base = {k: v for k, v in os.environ.items() if k not in ("XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP")}
        self.env_lin = dict(base, XDG_RUNTIME_DIR=str(self.root / "run-lin"))
        self.env_win = dict(base, KQ_STANDIN_FACTS=self.winpath(self.facts),
                            KQ_STANDIN_LOG=self.winpath(self.probe_log))

    def winpath(self, p):
        """The Windows name of a file inside the prefix's C: drive, or under Z: otherwise."""
        p = Path(p).resolve()
        c = (self.prefix / "drive_c").resolve()
        if p == c or c in p.parents:
            return "C:\\" + str(p.relative_to(c)).replace("/", "\\").rstrip(".")
        return "Z:" + str(p).replace("/", "\\")

    def win(self, exe, args):
        return ["wine", str(exe)] + args


def run(cmd, env, timeout=120):
    p = subprocess.run(cmd, env=env, capture_output=True, timeout=timeout)
    return p.returncode, p.stdout.replace(b"\r\n", b"\n"), p.stderr.replace(b"\r\n", b"\n")


# ---- the sticks --------------------------------------------------------------------------

def fixed_mtimes(root):
    """Whole seconds everywhere, so both builds see the same times at every resolution."""
    for dirpath, dirs, files in os.walk(root):
        for n in files + dirs:
            os.utime(os.path.join(dirpath, n), ns=(1_700_000_000 * 10**9, 1_700_000_000 * 10**9), follow_symlinks=False)


def make_stick(root):
    m = root / "media"
    bjork = m / "music/Björk/Homogenic"
    odd = m / "music/Rock 🎸 it's & co/Best of"
    for d in (bjork, odd, m / "music/.private", m / "video", m / "docs"):
        d.mkdir(parents=True, exist_ok=True)
    shutil.copy(FIXTURES / "plain.mp3", bjork / "01 Jóga.mp3")
    shutil.copy(FIXTURES / "cover.mp3", bjork / "02 Hunter.mp3")
    shutil.copy(FIXTURES / "cover.jpg", bjork / "cover.jpg")
    (bjork / "01 Jóga.lrc").write_text("[00:00.50]Jóga\n[00:01.00]& so on\n", encoding="utf-8")
    shutil.copy(FIXTURES / "chapters.mp3", odd / "01 Don't & Won't.mp3")
    demo_media.wav(odd / "02 Ça va 🎸.wav", 440, 0.3, {"INAM": "Ça va", "IART": "Rock 🎸 it's & co", "IPRD": "Best of"})
    shutil.copy(FIXTURES / "plain.mp3", m / "music/.private/secret.mp3")
    (m / "video/clip.mp4").write_bytes(b"\0\0\0\x18ftypisom" + bytes(4000))
    (m / "video/clip.srt").write_text("1\n00:00:01,000 --> 00:00:02,500\nHéllo & 'quotes'\n", encoding="utf-8")
    (m / "docs/notes.txt").write_text("plain text\n", encoding="utf-8")
    # Deeper than the old 260-character limit of Windows paths, counted from the drive.
    deep = m / "docs" / "/".join([LONG] * 5)
    deep.mkdir(parents=True)
    (deep / "far away ✓.txt").write_text("still here\n", encoding="utf-8")
    (root / "kestrum.toml").write_text('name = "Wine & Björk"\nlabel = "WINE"\n', encoding="utf-8")
    fixed_mtimes(root)


# ---- the launcher ------------------------------------------------------------------------

class Running:
    BANNER = re.compile(rb" \xc2\xb7 open http://127\.0\.0\.1:(\d+)/")

    def __init__(self, cmd, env, stderr=subprocess.DEVNULL):
        self.p = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=stderr,
                                  stdin=subprocess.DEVNULL)
        self.out = b""
        self.port = None
        deadline = time.time() + 90
        while time.time() < deadline and self.port is None:
            r, _, _ = select.select([self.p.stdout], [], [], 0.5)
            if r:
                chunk = os.read(self.p.stdout.fileno(), 4096)
                if not chunk:
                    break
                self.out += chunk
                if m := self.BANNER.search(self.out):
                    self.port = int(m.group(1))
        if self.port is None:
            self.p.kill()
            raise RuntimeError(f"no banner from {cmd}: {self.out!r}")

    def request(self, method, path, headers=None, body=None):
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        h = {"Host": f"127.0.0.1:{self.port}"}
        h.update(headers or {})
        c.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
        for k, v in h.items():
            c.putheader(k, v)
        c.endheaders(body)
        r = c.getresponse()
        data = r.read() if method != "HEAD" else b""
        out = (r.status, [(k, v) for k, v in r.getheaders()], data)
        c.close()
        return out

    def wait(self, limit=20):
        try:
            return self.p.wait(limit)
        except subprocess.TimeoutExpired:
            self.p.kill()
            self.p.wait()
            return None

    def stop(self):
        if self.p.poll() is None:
            self.p.kill()
            self.p.wait()


TAG = re.compile(r'^"([a-z])[0-9a-f]{1,16}-([0-9a-f]+)-([0-9a-f]+)"$')


def tag_rule(a, b):
    """Entity tags hash the file's own path: equal in kind, size and time, the hash by form."""
    ma, mb = TAG.match(a or ""), TAG.match(b or "")
    return bool(ma and mb and ma.groups() == mb.groups())


def normal(answer, port):
    status, headers, body = answer
    hs = []
    tag = None
    for k, v in headers:
        if k.lower() == "etag":
            tag = v
            v = "<tag>"
        hs.append((k, v))
    body = body.replace(f"127.0.0.1:{port}".encode(), b"127.0.0.1:<port>")
    body = re.sub(rb'"root_id":"[0-9a-f]{16}"', b'"root_id":"<id>"', body)
    return (status, hs, body), tag


def launcher_checks(w):
    for args in (["--version"], ["--help"], ["--bögus"]):
        a = run([str(w.launcher_lin)] + args, w.env_lin)
        b = run(w.win(w.launcher_win, args), w.env_win)
        check(a == b, f"launcher {' '.join(args)} answers alike", f"linux {a!r}\nwindows {b!r}")

    lin_root, win_root = w.root / "stick-lin", w.root / "stick-win"
    make_stick(lin_root)
    make_stick(win_root)
    (w.root / "run-lin").mkdir(exist_ok=True)
    lin = Running([str(w.launcher_lin), "--root", str(lin_root), "--port", "0", "--no-open"], w.env_lin)
    win = Running(w.win(w.launcher_win, ["--root", w.winpath(win_root), "--port", "0", "--no-open"]), w.env_win)
    try:
        compare_answers(w, lin, win, win_root)
        hand_over(w, win, win_root)
        quit_route(lin, "linux")
        quit_route(win, "windows")
    finally:
        lin.stop()
        win.stop()


def short_name(w, folder, long):
    """The 8.3 name that the Windows side gives a long name (Wine makes its own)."""
    rc, out, _ = run(["wine", "cmd", "/c", "dir", "/a", "/x", w.winpath(folder)], w.env_win)
    for line in out.decode("utf-8", "replace").splitlines():
        parts = line.split()
        if parts and parts[-1] == long and len(parts) >= 2 and "~" in parts[-2]:
            return parts[-2]
    return None


def compare_answers(w, lin, win, win_root):
    song = "/media/music/Bj%C3%B6rk/Homogenic/01%20J%C3%B3ga.mp3"
    odd = "/media/music/Rock%20%F0%9F%8E%B8%20it's%20%26%20co/Best%20of/"
    requests = [
        ("GET", "/", {}), ("GET", "/app.js", {}), ("GET", "/app.css", {}), ("GET", "/library.js", {}),
        ("GET", "/api/library", {}), ("GET", "/api/state", {}), ("HEAD", song, {}),
        ("GET", song, {}), ("GET", song, {"Range": "bytes=100-199"}), ("GET", song, {"Range": "bytes=-50"}),
        ("GET", song, {"Range": "bytes=999999-"}), ("GET", odd + "01%20Don't%20%26%20Won't.mp3", {}),
        ("GET", odd + "02%20%C3%87a%20va%20%F0%9F%8E%B8.wav", {"Range": "bytes=0-63"}),
        ("GET", "/cover/media/music/Bj%C3%B6rk/Homogenic/02%20Hunter.mp3", {}),
        ("GET", "/media/music/Bj%C3%B6rk/Homogenic/cover.jpg", {}),
        ("GET", "/media/music/Bj%C3%B6rk/Homogenic/01%20J%C3%B3ga.lrc", {}),
        ("GET", "/sub/media/music/Bj%C3%B6rk/Homogenic/01%20J%C3%B3ga.lrc", {}),
        ("GET", "/sub/media/video/clip.srt", {}),
        ("GET", "/chapters/media/music/Rock%20%F0%9F%8E%B8%20it's%20%26%20co/Best%20of/01%20Don't%20%26%20Won't.mp3", {}),
        ("GET", "/media/docs/notes.txt", {}),
        ("GET", "/media/docs/" + "/".join([urllib.parse.quote(LONG)] * 5) + "/far%20away%20%E2%9C%93.txt", {}), ("GET", "/media/video/clip.mp4", {"Range": "bytes=10-"}),
        ("GET", "/media/../kestrum.toml", {}), ("GET", "/media/%2e%2e/kestrum.toml", {}),
        ("GET", "/media/music%2f..%2f..%2fkestrum.toml", {}), ("GET", "/media/music/.private/secret.mp3", {}),
        ("GET", "/media/music/%2eprivate/secret.mp3", {}), ("GET", "/media/music\\..\\..\\kestrum.toml", {}),
        ("GET", "/media/C:/windows/win.ini", {}), ("GET", "/media/nothing.mp3", {}),
        ("POST", "/api/quit", {}),  # without the X-KQ header: refused
    ]
    # The hidden folder by its short name reaches nothing either (Linux has no short names).
    short = short_name(w, win_root / "media/music", ".private")
    check(short is not None, "the hidden folder has a short name on the Windows side")
    for method, path, headers in requests:
        a, ta = normal(lin.request(method, path, headers), lin.port)
        b, tb = normal(win.request(method, path, headers), win.port)
        same = a == b and (ta is None) == (tb is None) and (ta is None or tag_rule(ta, tb))
        check(same, f"launcher {method} {path} {headers or ''} answers alike",
              f"linux {a[0]} {a[1]} {a[2][:300]!r} {ta}\n  windows {b[0]} {b[1]} {b[2][:300]!r} {tb}")
        if method == "GET" and ta and tb and a[0] == 200:
            a2, _ = normal(lin.request("GET", path, dict(headers, **{"If-None-Match": ta})), lin.port)
            b2, _ = normal(win.request("GET", path, dict(headers, **{"If-None-Match": tb})), win.port)
            check(a2 == b2 and a2[0] == 304, f"launcher {path} answers 304 to its own tag alike", f"{a2}\n  {b2}")
    if short:
        b = win.request("GET", f"/media/music/{short}/secret.mp3")
        check(b[0] == 404, f"the hidden folder's short name {short} is refused", f"windows answered {b[0]}")
        b = win.request("GET", f"/cover/media/music/{short}/secret.mp3")
        check(b[0] == 404, "the hidden folder's short name is refused for covers too", f"windows answered {b[0]}")


def hand_over(w, win, win_root):
    """A second start on the same stick hands over to the running one through the hint file."""
    rc, out, _ = run(w.win(w.launcher_win, ["--root", w.winpath(win_root), "--no-open"]), w.env_win, timeout=90)
    want = f"already running for {w.winpath(win_root)} \u00b7 open http://127.0.0.1:{win.port}/\n".encode()
    check(rc == 0 and out == want, "a second Windows launcher hands over to the running one", f"{rc} {out!r}")


def quit_route(r, side):
    ans = r.request("POST", "/api/quit", {"X-KQ": "1", "Origin": f"http://127.0.0.1:{r.port}"})
    rc = r.wait()
    check(ans[0] == 200 and ans[2] == b"bye" and rc == 0, f"the {side} launcher quits through its route with 0",
          f"{ans[0]} {ans[2]!r} exit {rc}")


# ---- the manager -------------------------------------------------------------------------

def tree(root):
    """Every file and folder below the root with its bytes (modes aside)."""
    out = {}
    for dirpath, dirs, files in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        for d in dirs:
            out[os.path.normpath(os.path.join(rel, d)) + "/"] = None
        for f in files:
            out[os.path.normpath(os.path.join(rel, f))] = Path(dirpath, f).read_bytes()
    return out


def tree_diff(a, b):
    keys = sorted(set(a) | set(b))
    diff = [k for k in keys if a.get(k, "missing") != b.get(k, "missing")]
    return diff


def manager_checks(w):
    bins = w.root / "bin"
    bins.mkdir()
    shutil.copy(w.launcher_lin, bins / "kestrum-launcher")
    shutil.copy(w.launcher_win, bins / "kestrum-launcher.exe")
    sides = {}
    for side in ("lin", "win"):
        src = w.root / f"src-{side}"
        if side == "lin":
            cmd = lambda args: run([str(w.manager_lin)] + args, w.env_lin)  # noqa: E731
            name = str
        else:
            cmd = lambda args: run(w.win(w.manager_win, args), w.env_win)  # noqa: E731
            name = w.winpath
        sides[side] = (src, cmd, name)

    # new, then the same media into both, then pack
    outs = {}
    for side, (src, cmd, name) in sides.items():
        outs[side] = cmd(["new", name(src), "--preset", "general", "--target-label", "WINE"])
    check(outs["lin"][0] == outs["win"][0] == 0, "manager new succeeds on both", repr(outs))
    check(tree_diff(tree(sides["lin"][0]), tree(sides["win"][0])) == [], "manager new writes the same tree")
    for side, (src, _, _) in sides.items():
        make_stick(src)
        (src / "kestrum.toml").write_text(tree(sides["lin"][0])["kestrum.toml"].decode(), encoding="utf-8")
        (src / "media/music/.private/secret.mp3").unlink()
        (src / "media/music/.private").rmdir()
        # Names whose name plus ".kqpart" no file system here can hold.
        for long_name in LONG_NAMES:
            (src / "media/docs" / long_name).write_text("long\n", encoding="utf-8")
        fixed_mtimes(src)
    for side, (src, cmd, name) in sides.items():
        outs[side] = cmd(["pack", name(src), "--bin", name(bins)])
    check(outs["lin"][0] == outs["win"][0] == 0, "manager pack succeeds on both", repr(outs))
    d = tree_diff(tree(sides["lin"][0]), tree(sides["win"][0]))
    check(d == [], "manager pack writes the same tree", f"differs: {d[:10]}")

    # a folder stick on Z: (outside the prefix) and a stick with its own drive letter
    sticks_dir = w.prefix.parent / "wine-sticks"
    targets = {"lin": [sticks_dir / "lin-z", sticks_dir / "lin-s"], "win": [sticks_dir / "win-z", sticks_dir / "win-s"]}
    for t in targets["lin"] + targets["win"]:
        t.mkdir(parents=True, exist_ok=True)
        (t / "kestrum.toml").write_text(f'label = "{t.name[-1].upper()}-STICK"\n', encoding="utf-8")
    win_names = [w.winpath(targets["win"][0]), "S:\\"]

    def side_run(side, verb, extra):
        src, cmd, name = sides[side]
        sticks = [str(t) for t in targets["lin"]] if side == "lin" else win_names
        args = [verb, name(src)] + sticks + extra
        rc, out, err = cmd(args)
        text = (out + err).decode("utf-8", "replace")
        for s, n in zip(sticks, ("<z>", "<s>")):
            text = text.replace(s, n)
        text = text.replace(name(src), "<src>").replace("\\", "/")
        # Free space and file-system names are the volume's own: the Linux folder sticks
        # report theirs, the Windows ones what the stand-in PowerShell says.
        text = re.sub(r"  free=[^\n]*?  fs=\S*", "  free=<free>  fs=<fs>", text)
        text = re.sub(r"\n   ! [^\n]*", "", text)
        # Each stick has its own writer, so only the order within one stick's lines is fixed.
        lines = text.splitlines()
        return rc, "\n".join([l for l in lines if not l.startswith(("<z>: ", "<s>: "))] +
                             [l for l in lines if l.startswith("<z>: ")] + [l for l in lines if l.startswith("<s>: ")])

    for verb, extra in (("plan", []), ("apply", ["--target-label", "Z-STICK", "--target-label", "S-STICK", "--yes"]),
                        ("plan", ["--deep"])):
        a, b = side_run("lin", verb, extra), side_run("win", verb, extra)
        diff = "\n".join(difflib.unified_diff(a[1].splitlines(), b[1].splitlines(), "linux", "windows", lineterm=""))
        check(a == b, f"manager {verb} {' '.join(extra)} tells alike", f"exit {a[0]} / {b[0]}\n{diff}")
    for lt, wt in zip(targets["lin"], targets["win"]):
        d = tree_diff(tree(lt), tree(wt))
        check(d == [], f"manager apply writes the same tree onto {wt.name}", f"differs: {d[:10]}")
        for t in (lt, wt):
            missing = [n for n in LONG_NAMES if not (t / "media/docs" / n).is_file()]
            check(not missing, f"manager apply writes names near the limit onto {t.name}", repr(missing))


# ---- Windows-only rules ------------------------------------------------------------------

def console_checks(w):
    """On a console the text reads right whatever the code page (a pty makes Wine's console)."""
    strip = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07")
    for exe in (w.launcher_win, w.manager_win):
        cmd = f"wine '{exe}' --bögus"
        p = subprocess.run(["script", "-qec", cmd, "/dev/null"], env=w.env_win, capture_output=True, timeout=60)
        shown = strip.sub(b"", p.stdout)
        check("--bögus".encode() in shown, f"{exe.name} writes readable text on a console", repr(shown[:200]))


def facts(w, lines):
    w.facts.write_text("".join(f"{k}\t{p}\t{a}\n" for k, p, a in lines), encoding="utf-8")


def probe_checks(w):
    """The volume probes through the stand-in PowerShell: quoting, the cap, and the refusals."""
    m = lambda args: run(w.win(w.manager_win, args), w.env_win)  # noqa: E731
    stick = w.prefix.parent / "wine-sticks" / "probe it's & Björk"
    (stick / "kestrum.toml").write_text('label = "PROBE"\nname = "Probe"\n', encoding="utf-8")
    src = w.root / "src-win"
    try:
        facts(w, [("drive", "T:\\", "Removable 1000000000"), ("fs", "T:\\", "exFAT"), ("free", "T:\\", "123456789")])
        w.probe_log.write_text("")
        rc, out, _ = m(["detect"])
        text = out.decode("utf-8", "replace")
        check(rc == 0 and "T:\\  label=PROBE  name=Probe  free=123.5 MB  fs=exFAT" in text,
              "detect lists a stick by the probes' facts", text)
        # The path goes to PowerShell in KQ_PATH, never inside the script; a folder stick's
        # name with a quote, an ampersand and non-ASCII arrives whole.
        named = w.winpath(stick)
        w.probe_log.write_text("")
        m(["plan", w.winpath(src), named])
        log = w.probe_log.read_text(encoding="utf-8")
        check(f"fs\t{named}\n" in log and f"free\t{named}\n" in log, "a stick's path reaches the probe whole", log)

        # An answer longer than the output cap is no fact, not a file-system name.
        facts(w, [("drive", "T:\\", "Removable 1000000000"), ("fs", "T:\\", "@huge"), ("free", "T:\\", "@huge")])
        rc, out, _ = m(["detect"])
        text = out.decode("utf-8", "replace")
        check(rc == 0 and "free=?  fs=?" in text and "xxxx" not in text, "an answer over the cap gives no facts",
              text[:300])

        # Refusals from the facts: too little space, then FAT32's size and name rules.
        facts(w, [("fs", "T:\\", "FAT32"), ("free", "T:\\", "1000")])
        rc, out, err = m(["apply", w.winpath(src), "T:\\", "--target-label", "PROBE", "--yes"])
        check(rc != 0 and not (stick / "media").exists(), "apply refuses a stick with too little free space",
              (out + err).decode("utf-8", "replace")[-300:])
        big = w.root / "src-fat"
        shutil.copytree(src, big)
        with open(big / "media/docs/huge.bin", "wb") as f:
            f.truncate(1 << 32)
        (big / "media/docs/aux.txt").write_text("x")
        facts(w, [("fs", "T:\\", "FAT32"), ("free", "T:\\", str(1 << 40))])
        rc, out, err = m(["apply", w.winpath(big), "T:\\", "--target-label", "PROBE", "--yes"])
        text = (out + err).decode("utf-8", "replace")
        check(rc != 0 and "FAT32 holds files up to 4 GiB" in text and "media/docs/aux.txt" in text and
              not (stick / "media").exists(), "apply refuses what FAT32 cannot hold", text[-400:])
        shutil.rmtree(big)
    finally:
        facts(w, [])


class SlowProbe:
    """A probe that never answers in time, run beside the other checks: it takes the limit."""

    def __init__(self, w):
        self.w = w
        facts = w.root / "facts-slow.tsv"
        facts.write_text("fs\tU:\\\t@sleep\nfree\tU:\\\t2000000\n", encoding="utf-8")
        env = dict(w.env_win, KQ_STANDIN_FACTS=w.winpath(facts), KQ_STANDIN_LOG="")
        self.started = time.time()
        self.p = subprocess.Popen(w.win(w.manager_win, ["detect"]), env=env, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)

    def check(self):
        try:
            out, _ = self.p.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            self.p.kill()
            out = b""
        took = time.time() - self.started
        text = out.decode("utf-8", "replace").replace("\r\n", "\n")
        # Had the limit not held, the stand-in's late answer would be the file-system name.
        check("U:\\  label=SLOW  name=kestrum  free=2.0 MB  fs=?" in text,
              f"a probe past the time limit gives no facts (detect took {took:.0f} s)", text)


def fixed_drive_checks(w):
    """A source on a data disk shown as fixed can be packed; without facts the drive is a stick."""
    disk = w.prefix.parent / "wine-disk"
    src = disk / "lib"
    bins = w.winpath(w.root / "bin")
    try:
        m = lambda args: run(w.win(w.manager_win, args), w.env_win)  # noqa: E731
        facts(w, [("drive", "D:\\", "Fixed 500000000000")])
        w.probe_log.write_text("")
        rc, out, err = m(["new", "D:\\lib", "--preset", "general", "--target-label", "DATA"])
        check(rc == 0, "new works on a fixed data disk", (out + err).decode("utf-8", "replace")[:300])
        rc, out, err = m(["pack", "D:\\lib", "--bin", bins])
        check(rc == 0 and (src / "launcher/kestrum-launcher.exe").exists(), "pack works on a fixed data disk",
              (out + err).decode("utf-8", "replace")[:300] + w.probe_log.read_text())
        facts(w, [])
        rc, out, err = m(["pack", "D:\\lib", "--bin", bins])
        check(rc != 0 and "on the mounted volume D:\\" in (out + err).decode("utf-8", "replace"),
              "a drive without facts still counts as a stick", (out + err).decode("utf-8", "replace"))
    finally:
        facts(w, [])


def gate_case_checks(w):
    """The write gate compares the volume's own spelling, whatever case was typed."""
    src = w.root / "src-win"
    (src / "media/kestrum.toml").write_text('label = "Inner"\n', encoding="utf-8")
    m = lambda args: run(w.win(w.manager_win, args), w.env_win)  # noqa: E731
    typed = w.winpath(src / "media").replace("C:\\kq\\src-win", "c:\\KQ\\SRC-WIN").replace("media", "MEDIA")
    rc, out, err = m(["apply", w.winpath(src), typed, "--target-label", "Inner", "--yes"])
    text = (out + err).decode("utf-8", "replace")
    check(rc == 2 and "source and stick overlap" in text and not (src / "media/media").exists(),
          "apply refuses the source's own folder typed in another case", text[-300:])
    (src / "media/kestrum.toml").unlink()
    rc, out, _ = run(["wine", "cmd", "/c", "echo", "%USERPROFILE%"], w.env_win)
    home = out.decode().strip()
    if check(home.lower().startswith("c:\\users\\"), "the Windows side has a home folder", home):
        home_dir = w.prefix / "drive_c" / home[3:].replace("\\", "/")
        (home_dir / "kestrum.toml").write_text('label = "HOME"\n', encoding="utf-8")
        rc, out, err = m(["apply", w.winpath(src), home.upper(), "--target-label", "HOME", "--yes"])
        text = (out + err).decode("utf-8", "replace")
        check(rc == 2 and "that is the home folder" in text and not (home_dir / "media").exists(),
              "apply refuses the home folder typed in another case", text[-300:])
        (home_dir / "kestrum.toml").unlink()


def start_cmd_checks(w):
    """The stick's "Start (Windows).cmd" starts the launcher; a second start hands over to it."""
    stick = w.prefix.parent / "wine-sticks" / "win-z"
    cmd = stick / "Start (Windows).cmd"
    if not check(cmd.exists(), "the written stick has its Windows start file"):
        return
    temp = list((w.prefix / "drive_c/users").glob("*/Temp"))
    before = {f for t in temp for f in t.glob("kestrum-*.port")}
    p = subprocess.Popen(["wine", "start", "/wait", "/unix", str(cmd)], env=w.env_win,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    port = None
    deadline = time.time() + 90
    while time.time() < deadline and port is None:
        time.sleep(0.3)
        temp = list((w.prefix / "drive_c/users").glob("*/Temp"))
        for f in {f for t in temp for f in t.glob("kestrum-*.port")} - before:
            port = int(f.read_text().strip())
    if check(port is not None, "Start (Windows).cmd starts the launcher"):
        # A second start on that stick hands over to the running one and ends with 0.
        rc, out, _ = run(w.win(stick / "launcher/kestrum-launcher.exe", ["--root", w.winpath(stick), "--no-open"]),
                         w.env_win, timeout=90)
        want = f"already running for {w.winpath(stick)} \u00b7 open http://127.0.0.1:{port}/\n".encode()
        check(rc == 0 and out == want, "the launcher from the start file takes the hand-over", f"{rc} {out!r}")
        c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        c.request("POST", "/api/quit", headers={"X-KQ": "1", "Host": f"127.0.0.1:{port}"})
        check(c.getresponse().status == 200, "the started launcher quits through its route")
    try:
        p.wait(20)
    except subprocess.TimeoutExpired:
        p.kill()


def start_wine(w):
    """One wineserver for the whole run, kept alive, with Wine's own processes started here.

    A wineserver that is let go between runs starts services.exe and its winedevice.exe drivers
    afresh for the next program, and they write to that program's standard error: a page fault
    inside Wine's ntoskrnl.exe (IoCreateDevice) under load once read as the launcher's own
    output. Booted here, their output goes to a log of its own; the programs' own output, crashes
    included, still reaches every comparison unchanged."""
    log_path = w.prefix.parent / "boot.log"
    subprocess.run(["wineserver", "-p"], env=w.env_win, check=True, timeout=60)
    with open(log_path, "wb") as log:
        subprocess.run(["wineboot"], env=w.env_win, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                       check=True, timeout=300)
    return log_path


def holders(f, but):
    """The processes other than `but` that hold the pipe or file `f` open, by command line."""
    me = os.fstat(f.fileno())
    out = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        if int(pid) == but:
            continue
        try:
            fds = os.listdir(f"/proc/{pid}/fd")
            held = any(os.stat(f"/proc/{pid}/fd/{fd}").st_ino == me.st_ino
                       and os.stat(f"/proc/{pid}/fd/{fd}").st_dev == me.st_dev for fd in fds)
            if held:
                out.append(Path(f"/proc/{pid}/cmdline").read_bytes().replace(b"\0", b" ").decode("utf-8", "replace"))
        except OSError:
            continue  # gone meanwhile, or not ours to look into
    return out


def own_pipe_checks(w):
    """A Windows program's standard error is its own: no Wine process started on its behalf
    holds it, so whatever is read there came from the program."""
    root = w.root / "stick-pipe"
    root.mkdir()
    r = Running(w.win(w.launcher_win, ["--root", w.winpath(root), "--port", "0", "--no-open"]), w.env_win,
                stderr=subprocess.PIPE)
    try:
        # The wineserver keeps the file behind every handle of its clients and writes to none.
        others = [c for c in holders(r.p.stderr, r.p.pid) if "wineserver" not in c]
        check(not others, "only the program holds its standard error under Wine", repr(others))
    finally:
        r.stop()
        r.p.stderr.close()


def wine_own_crashes(log_path):
    """Crashes of Wine's own processes are shown, not counted against the programs under test."""
    text = log_path.read_bytes().decode("utf-8", "replace")
    shown = [line for line in text.splitlines() if "Unhandled" in line]
    for line in shown[:5]:
        print(f"note: inside Wine's own processes (not the programs under test): {line}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--win", required=True)
    ap.add_argument("--rel", required=True)
    ap.add_argument("--prefix", required=True)
    a = ap.parse_args()
    w = World(a.win, a.rel, a.prefix)
    shutil.rmtree(w.root, ignore_errors=True)
    w.root.mkdir(parents=True)
    w.facts.write_text("")
    sysdir = w.prefix / "drive_c/windows/system32/WindowsPowerShell/v1.0"
    sysdir.mkdir(parents=True, exist_ok=True)
    shutil.copy(w.standin, sysdir / "powershell.exe")
    # Drive letters are made before Wine starts: a running wineserver lists its drives once.
    sticks = w.prefix.parent / "wine-sticks"
    shutil.rmtree(sticks, ignore_errors=True)
    shutil.rmtree(w.prefix.parent / "wine-disk", ignore_errors=True)
    for letter, folder in (("s:", sticks / "win-s"), ("t:", sticks / "probe it's & Björk"),
                           ("d:", w.prefix.parent / "wine-disk")):
        folder.mkdir(parents=True)
        (w.prefix / "dosdevices" / letter).symlink_to(folder)
    (sticks / "slow").mkdir()
    (sticks / "slow/kestrum.toml").write_text('label = "SLOW"\n', encoding="utf-8")
    (w.prefix / "dosdevices" / "u:").symlink_to(sticks / "slow")
    boot_log = start_wine(w)
    started = time.time()
    own_pipe_checks(w)
    slow = SlowProbe(w)
    launcher_checks(w)
    console_checks(w)
    manager_checks(w)
    start_cmd_checks(w)
    gate_case_checks(w)
    probe_checks(w)
    fixed_drive_checks(w)
    slow.check()
    wine_own_crashes(boot_log)
    print(f"wine run: {len(failures)} failed, {time.time() - started:.1f} s")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
