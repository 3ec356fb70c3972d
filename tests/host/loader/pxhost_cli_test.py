#!/usr/bin/python3
"""pxhost from the command line: its commands, messages and exit statuses, and what it
prints and writes compared with pxwin (the same command line on Windows) under Wine.

  pxhost_cli_test.py GROUP --pxhost PXHOST --bin BIN --work DIR [--wine-run W] [--suite S]
      --codec-calls A,B,.. --imports A,B,.. --full-exports A,B,.. --null-exports A,B,..

usage    bad arguments, missing and broken files: the message and the exit status
inspect  exports and imports of the fixtures, pixlet.dll and the substitutes
trace    --trace, --entry and the unbound-import trap under each kernel library
colours  --rgb: 15- and 16-bit files written from a 24-bit image show its colours in Pillow
wine     batches of loads and converts (the BMP suite, cut files, every option and depth)
         through pxhost with the test kernel and with subst-dos, against pxwin under Wine:
         the same lines, and the same raw, PPM and BMP files
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

LOAD_LINE = re.compile(r"^status=\d+ width=-?\d+ height=-?\d+ bpp=-?\d+ checksum=[0-9A-F]{8}$")
TRACE_LINE = re.compile(r"^trace: (\w+)\((.*)\) = 0x([0-9A-F]{8})(  \[.*\])?$")

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL " + what)
    return condition


class Tool:
    def __init__(self, args):
        self.pxhost, self.bin, self.work = args.pxhost, args.bin, args.work
        # The names from the lists the build is made from, comma-separated on the command line.
        self.codec_calls = set(args.codec_calls.split(","))
        self.imports = set(args.imports.split(","))
        self.exports = {"full": args.full_exports.split(","), "null": args.null_exports.split(",")}

    def run(self, *argv):
        proc = subprocess.run([self.pxhost] + list(argv), capture_output=True, text=True,
                              timeout=300)
        return proc.returncode, proc.stdout, proc.stderr

    def fixture(self, name):
        return os.path.join(self.bin, "fixtures", name)

    def scratch(self, name, data):
        path = os.path.join(self.work, name)
        with open(path, "wb") as f:
            f.write(data)
        return path


def suite_file(args, rel):
    return os.path.join(args.suite, rel)


def group_usage(tool, args):
    pal8 = suite_file(args, "g/pal8.bmp")
    not_pe = tool.scratch("not-pe.dll", b"this is no PE file" * 20)
    with open(tool.fixture("fxlib.dll"), "rb") as f:
        truncated = tool.scratch("truncated.dll", f.read()[:400])
    nested = tool.scratch("nested.txt", b"batch other.txt\n\nload /no/such.bmp --kernel testkernel\n")
    cases = [
        # arguments, exit status, text expected on standard error
        ([], 2, "usage: pxhost exports DLL"),
        (["frobnicate"], 2, "unknown command frobnicate"),
        (["load"], 2, "load takes one input file"),
        (["load", pal8, "--bogus"], 2, "unknown option --bogus"),
        (["load", pal8, "--raw"], 2, "--raw needs a value"),
        (["load", pal8, "--depth", "8"], 2, "belong to convert"),
        (["convert", pal8, "out.bmp"], 2, "convert needs --depth"),
        (["convert", pal8, "out.bmp", "--depth", "8x"], 2, "--depth 8x is not a number"),
        (["convert", pal8, "out.bmp", "--depth", "8", "--ppm", "x.ppm"], 2, "belong to load"),
        (["convert", pal8, "out.bmp", "--depth", "24", "--rgb"], 2, "--rgb serves --depth 15"),
        (["load", pal8, "--rgb"], 2, "belong to convert"),
        (["exports"], 2, "exports takes one DLL"),
        (["exports", "/no/such.dll"], 1, "cannot open /no/such.dll: No such file"),
        (["exports", not_pe], 1, "not a PE file: no MZ signature"),
        (["exports", truncated], 1, "truncated.dll: "),
        (["imports", not_pe], 1, "no MZ signature"),
        (["load", pal8, "--kernel", "/no/such/kernel.dll"], 1, "cannot open /no/such/kernel.dll"),
        (["load", pal8, "--kernel", "testkernel", "--plugin", not_pe], 1, "no MZ signature"),
        (["load", pal8, "--kernel", "testkernel", "--plugin", tool.fixture("fxlib.dll")], 1,
         "has no export _LoadBMP@8"),
        (["load", pal8, "--kernel", "testkernel", "--raw", "/no/such/dir/x.raw"], 2,
         "cannot write /no/such/dir/x.raw"),
        (["load", pal8, "--kernel", tool.fixture("fxrefuse.dll")], 1,
         "fxrefuse.dll: the entry routine refused DLL_PROCESS_ATTACH"),
        (["load", pal8, "--kernel", tool.fixture("fxlib.dll")], 3,
         "call of unbound import KERNEL32.dll!CreateFileA"),
        (["batch", "/no/such/list.txt"], 2, "cannot read /no/such/list.txt"),
        (["load", pal8, "--timeout", "soon"], 2, "--timeout soon is not a number of seconds"),
        # A plug-in that faults or never returns stops pxhost with a message and exit 3.
        (["load", "segv", "--plugin", tool.fixture("fxhostile.dll")], 3,
         "SIGSEGV, segmentation fault at EIP 0x"),
        (["load", "hang", "--plugin", tool.fixture("fxhostile.dll"), "--timeout", "1"], 3,
         "a call into DLL code did not return within 1 seconds"),
    ]
    for argv, status, message in cases:
        code, out, err = tool.run(*argv)
        label = "pxhost " + " ".join(os.path.basename(a) for a in argv)
        check(code == status, "%s: exit %d, expected %d (%s)" % (label, code, status, err.strip()))
        check(message in err, "%s: stderr lacks %r: %r" % (label, message, err))

    # An export that removes the wrong number of argument bytes: reported, exit status 3, and
    # pxhost's own stack is intact (it still prints the load line).
    code, out, err = tool.run("load", pal8, "--kernel", "testkernel",
                              "--plugin", tool.fixture("fxbadplugin.dll"))
    check(code == 3 and out == "status=2 width=0 height=0 bpp=0 checksum=00000000\n",
          "stack-breaking plug-in: exit %d, %r" % (code, out))
    check("_LoadBMP@8 removed 4 argument bytes, expected 8" in err,
          "stack-breaking plug-in: %r" % err)

    code, out, err = tool.run("--help")
    check(code == 0 and out.startswith("usage: pxhost exports DLL") and err == "",
          "--help: exit %d, %r" % (code, out[:40]))

    # A missing input is pixlet's answer (status 1), not a pxhost failure; pxhost adds a note.
    code, out, err = tool.run("load", "/no/such.bmp", "--kernel", "testkernel")
    check(code == 0 and out == "status=1 width=0 height=0 bpp=0 checksum=00000000\n",
          "load of a missing file: exit %d, %r" % (code, out))
    check("cannot read /no/such.bmp" in err, "load of a missing file: no note: %r" % err)
    # A batch line that does not run prints exit=N and the batch goes on.
    code, out, err = tool.run("batch", nested)
    check(code == 0 and out == "exit=2\nstatus=1 width=0 height=0 bpp=0 checksum=00000000\n",
          "nested batch: exit %d, %r" % (code, out))


def export_rows(out):
    rows = []
    for line in out.splitlines()[1:]:
        m = re.match(r"^ +(\d+)  0x([0-9A-F]{8})  (.*)$", line)
        check(m is not None, "export row %r" % line)
        if m:
            rows.append((int(m.group(1)), m.group(3)))
    return rows


def group_inspect(tool, args):
    code, out, _ = tool.run("exports", tool.fixture("testkernel.dll"))
    check(code == 0, "exports testkernel.dll: exit %d" % code)
    check(out.splitlines()[0].endswith(
        "testkernel.dll: module kernel32.dll, 6 exports, ordinal base 1"), out)
    check(export_rows(out) == list(enumerate(sorted(tool.codec_calls), 1)),
          "exports testkernel.dll: %r" % out)

    code, out, _ = tool.run("exports", tool.fixture("fxlib.dll"))
    rows = dict(export_rows(out))
    check(code == 0 and rows.get(7) == "(no name)" and rows.get(1) == "FxAdd" and len(rows) == 9,
          "exports fxlib.dll: %r" % out)

    code, out, _ = tool.run("exports", os.path.join(tool.bin, "pixlet.dll"))
    check(code == 0 and [n for _, n in export_rows(out)] ==
          ["_ConfigBMP@8", "_FreeBMP@4", "_LoadBMP@8", "_SaveBMP@12"], "exports pixlet.dll: %r" % out)

    for name, variant in (("subst-dos", "full"), ("subst-linux", "full"), ("subst-null", "null")):
        code, out, _ = tool.run("exports", os.path.join(tool.bin, name + ".dll"))
        rows = export_rows(out)
        names = [n for _, n in rows]
        expected = tool.exports[variant]
        check(code == 0 and names == expected
              and [o for o, _ in rows] == list(range(1, len(expected) + 1))
              and names == sorted(names, key=lambda n: n.encode()),
              "exports %s.dll: %d names, ordinals and byte order" % (name, len(rows)))

    code, out, _ = tool.run("imports", tool.fixture("fxuser.dll"))
    check(code == 0 and out.splitlines()[1:] == ["fxlib.dll", "  FxAdd", "  FxMissing",
                                                 "  #7 (by ordinal)"],
          "imports fxuser.dll: %r" % out)
    check(out.splitlines()[0].endswith("fxuser.dll: 3 imports from 1 module"), out)

    pixlet = os.path.join(tool.bin, "pixlet.dll")
    code, out, _ = tool.run("imports", pixlet)
    names = [l.strip() for l in out.splitlines()[2:]]
    check(code == 0 and out.splitlines()[1] == "KERNEL32.dll" and len(names) == len(tool.imports)
          and set(names) == tool.imports, "imports pixlet.dll: %r" % out)
    for kernel, unbound in (("subst-dos", {"ExitProcess"}), ("subst-linux", {"ExitProcess"}),
                            ("subst-null", {"ExitProcess", "ReadFile", "LocalAlloc", "LocalFree"})):
        code, out, _ = tool.run("imports", pixlet, "--kernel", kernel)
        marked = {l.split()[0] for l in out.splitlines() if l.endswith("(unbound)")}
        check(code == 0 and marked == unbound, "imports pixlet.dll --kernel %s: %r" % (kernel, marked))
        check(out.splitlines()[-1] == "%d of %d bound by %s (module kernel32.dll)"
              % (len(tool.imports) - len(unbound), len(tool.imports), kernel),
              "imports --kernel %s summary: %r" % (kernel, out))


SERVICE_LINE = re.compile(r"^trace:   int ([0-9A-F]{2})h eax=([0-9A-F]{8}) .* carry=([01])$")


def services(err):
    """The DOS-extender services listed under the kernel calls: (vector, eax, carry)."""
    return [(m.group(1), m.group(2), m.group(3))
            for m in map(SERVICE_LINE.match, err.splitlines()) if m]


def traced(err):
    calls = []
    for line in err.splitlines():
        if line.startswith("trace: ") and not line.startswith("trace:   "):
            m = TRACE_LINE.match(line)
            if check(m is not None, "trace line %r" % line):
                calls.append((m.group(1), m.group(2), int(m.group(3), 16), m.group(4)))
    return calls


def group_trace(tool, args):
    pal8 = suite_file(args, "g/pal8.bmp")
    _, plain, _ = tool.run("load", pal8, "--kernel", "testkernel")
    for kernel in ("testkernel", "subst-dos"):
        code, out, err = tool.run("load", pal8, "--kernel", kernel, "--trace")
        calls = traced(err)
        check(code == 0 and out == plain, "--trace under %s changes the output: %r" % (kernel, out))
        check(len(calls) >= 5 and {c[0] for c in calls} <= tool.codec_calls,
              "load under %s calls %s" % (kernel, [c[0] for c in calls]))
        check(calls and calls[0][0] == "CreateFileA" and '"%s"' % pal8 in calls[0][1],
              "first call under %s is not CreateFileA naming the file: %r" % (kernel, calls[:1]))
        check(all(c[3] is None for c in calls), "an unbalanced call under %s" % kernel)
        handle = calls[0][2]
        reads = [c for c in calls if c[0] == "ReadFile"]
        check(reads and all(c[1].startswith("0x%08X," % handle) for c in reads),
              "ReadFile under %s reads another handle than CreateFileA gave" % kernel)
        check([c[0] for c in calls].count("CloseHandle") == 1, "one CloseHandle under " + kernel)
        served = services(err)
        if kernel == "subst-dos":
            lines = err.splitlines()
            first = [i for i, l in enumerate(lines) if l.startswith("trace: CreateFileA")][0]
            check(SERVICE_LINE.match(lines[first + 1]) and
                  services(lines[first + 1])[0] == ("21", "00003D00", "0"),
                  "CreateFileA under subst-dos is not one DOS open: %r" % lines[first + 1:first + 2])
            check(len(served) == len(calls) and ("31", "0000FF11", "0") in served and
                  ("21", "00003E00", "0") in served, "DOS services under subst-dos: %r" % served)
        else:
            check(served == [], "DOS services listed under %s" % kernel)

        code, out, err = tool.run("convert", pal8, os.path.join(tool.work, kernel + "-t.bmp"),
                                  "--depth", "8", "--headers", "--palette", "--pad",
                                  "--kernel", kernel, "--trace")
        names = [c[0] for c in traced(err)]
        check(code == 0 and out.startswith("save=0\n") and "WriteFile" in names and
              set(names) <= tool.codec_calls, "convert --trace under %s: %r %r" % (kernel, out, names))

    # The entry routine under a substitute: GetVersion, then HeapCreate fails, result 0; the
    # exports work all the same.
    for kernel in ("subst-linux", "subst-dos"):
        code, out, err = tool.run("load", pal8, "--kernel", kernel, "--entry", "--trace")
        calls = traced(err)
        check(out.splitlines()[0] == "entry=0", "--entry under %s: %r" % (kernel, out))
        check([(c[0], c[1], c[2]) for c in calls[:2]] ==
              [("GetVersion", "", 0x104), ("HeapCreate", "0x00000000, 0x00001000, 0x00000000", 0)],
              "entry calls under %s: %r" % (kernel, calls[:3]))
        check({c[0] for c in calls[2:]} <= tool.codec_calls, "calls after the entry under " + kernel)
    code, out, _ = tool.run("load", pal8, "--kernel", "subst-dos", "--entry")
    check(code == 0 and out.splitlines()[1:] == plain.splitlines(),
          "the load after a failed entry routine: %r" % out)
    code, out, _ = tool.run("load", pal8, "--kernel", "subst-linux")
    check(code == 0 and out == "status=4 width=0 height=0 bpp=0 checksum=00000000\n",
          "subst-linux gives no memory: %r" % out)

    # subst-null: CreateFileA gives handle 0, then the unbound ReadFile stops pxhost.
    code, out, err = tool.run("load", pal8, "--kernel", "subst-null", "--trace")
    calls = traced(err)
    check(code == 3 and out == "", "subst-null: exit %d, %r" % (code, out))
    check("subst-null.dll does not export (a call stops pxhost): ExitProcess LocalAlloc "
          "LocalFree ReadFile" in err, "subst-null: unbound list: %r" % err)
    check("call of unbound import KERNEL32.dll!ReadFile" in err, "subst-null: trap: %r" % err)
    check([(c[0], c[2]) for c in calls] == [("CreateFileA", 0)], "subst-null calls %r" % calls)


def batch(runner, tool_path, listing, *options):
    argv = ([runner] if runner else []) + [tool_path, "batch", listing] + list(options)
    proc = subprocess.run(argv, capture_output=True, timeout=900)
    return proc.returncode, proc.stdout.decode("latin-1").splitlines()


def group_wine(tool, args):
    with open(suite_file(args, "g/pal8.bmp"), "rb") as f:
        pal8 = f.read()
    with open(suite_file(args, "g/rgb24.bmp"), "rb") as f:
        rgb24 = f.read()
    inputs = []
    for group in "gqb":
        folder = suite_file(args, group)
        inputs += [os.path.join(folder, n) for n in sorted(os.listdir(folder)) if n.endswith(".bmp")]
    # Files cut inside the palette and inside the rows: what is not in the file stays unread.
    inputs += [tool.scratch("cut-palette.bmp", pal8[:500]), tool.scratch("cut-rows8.bmp", pal8[:5000]),
               tool.scratch("cut-rows24.bmp", rgb24[:20000]), tool.scratch("cut-header.bmp", pal8[:30])]
    sources = [suite_file(args, r) for r in ("g/pal8.bmp", "g/pal8os2.bmp", "g/pal8topdown.bmp",
                                              "g/pal8w126.bmp", "g/rgb24.bmp", "q/pal8offs.bmp")]
    sources += [inputs[-2], inputs[-3]]
    conversions = ["--depth 8", "--depth 8 --headers --palette --pad", "--depth 8 --pad --invert",
                   "--depth 15 --headers --pad", "--depth 15 --flip", "--depth 24 --headers",
                   "--depth 16 --headers --palette", "--depth 0x1000F --headers --pad"]

    runs = {}  # tool label -> (exit status, lines, output folder)
    for label in ("wine", "testkernel", "subst-dos"):
        out_dir = os.path.join(tool.work, "out-" + label)
        shutil.rmtree(out_dir, ignore_errors=True)
        os.makedirs(out_dir)
        commands = []
        for n, path in enumerate(inputs):
            commands.append("load %s" % path)
            commands.append("load %s --flip --invert --raw %s/%d.raw --ppm %s/%d.ppm"
                            % (path, out_dir, n, out_dir, n))
        for n, path in enumerate(sources):
            for m, conversion in enumerate(conversions):
                commands.append("convert %s %s/c%d-%d.bmp %s" % (path, out_dir, n, m, conversion))
        listing = os.path.join(tool.work, "batch-%s.txt" % label)
        with open(listing, "w") as f:
            f.write("\n".join(commands) + "\n")
        if label == "wine":
            runs[label] = batch(args.wine_run, os.path.join(tool.bin, "pxwin.exe"), listing) + (out_dir,)
        else:
            runs[label] = batch(None, tool.pxhost, listing, "--kernel", label) + (out_dir,)
        check(runs[label][0] == 0, "%s batch: exit %d" % (label, runs[label][0]))

    wine_lines = runs["wine"][1]
    check(len(wine_lines) == 2 * len(inputs) + 2 * len(sources) * len(conversions),
          "pxwin printed %d lines" % len(wine_lines))
    check(all(LOAD_LINE.match(l) or re.match(r"^save=[01]$", l) for l in wine_lines),
          "pxwin printed something else than load and save lines")
    check(any(l.startswith("status=0") for l in wine_lines), "pxwin loaded nothing")
    wine_dir = runs["wine"][2]
    for label in ("testkernel", "subst-dos"):
        lines, out_dir = runs[label][1], runs[label][2]
        for n, (here, there) in enumerate(zip(lines, wine_lines)):
            check(here == there, "%s line %d: %r, pxwin %r" % (label, n + 1, here, there))
        check(len(lines) == len(wine_lines), "%s: %d lines, pxwin %d" % (label, len(lines), len(wine_lines)))
        written = sorted(os.listdir(wine_dir))
        check(sorted(os.listdir(out_dir)) == written, "%s wrote other files than pxwin" % label)
        check(len(written) > 40, "pxwin wrote only %d files" % len(written))
        for name in written:
            mine, theirs = os.path.join(out_dir, name), os.path.join(wine_dir, name)
            if not os.path.exists(mine):
                continue
            with open(mine, "rb") as a, open(theirs, "rb") as b:
                same = a.read() == b.read()
            if label == "subst-dos" and name.endswith(".bmp") and not same:
                # The extender does not clear memory: padding and the palette's fourth bytes
                # may differ, but the file must read back the same.
                _, back = tool.run("load", mine, "--kernel", "testkernel")[:2]
                _, ref = tool.run("load", theirs, "--kernel", "testkernel")[:2]
                same = back == ref and os.path.getsize(mine) == os.path.getsize(theirs)
            check(same, "%s: %s differs from pxwin's" % (label, name))


def group_colours(tool, args):
    from PIL import Image
    source = suite_file(args, "g/rgb24.bmp")
    with Image.open(source) as image:
        want = image.convert("RGB")
    for depth, tolerance in (("15", (8, 8, 8)), ("16", (8, 4, 8))):
        for kernel in ("subst-dos", "testkernel"):
            out = os.path.join(tool.work, "rgb-%s-%s.bmp" % (depth, kernel))
            code, text, err = tool.run("convert", source, out, "--depth", depth, "--headers",
                                       "--pad", "--rgb", "--kernel", kernel)
            label = "convert --depth %s --rgb under %s" % (depth, kernel)
            plain = tool.run("load", source, "--kernel", kernel)[1]
            check(text.endswith(plain), "%s: load line %r, plain load %r" % (label, text, plain))
            if not check(code == 0 and text.startswith("save=0\n"),
                         "%s: exit %d, %r %r" % (label, code, text, err)):
                continue
            with Image.open(out) as image:
                got = image.convert("RGB")
            check(got.size == want.size, "%s: size %s" % (label, got.size))
            worst = [0, 0, 0]
            for a, b in zip(got.getdata(), want.getdata()):
                for i in range(3):
                    worst[i] = max(worst[i], abs(a[i] - b[i]))
            check(all(w < t for w, t in zip(worst, tolerance)),
                  "%s: colours off by up to %s (red, green, blue)" % (label, worst))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("group", choices=["usage", "inspect", "trace", "colours", "wine"])
    parser.add_argument("--pxhost", required=True)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--wine-run")
    parser.add_argument("--suite")
    parser.add_argument("--codec-calls", required=True, help="the codec's kernel calls, a,b,...")
    parser.add_argument("--imports", required=True, help="every name pixlet.dll imports")
    parser.add_argument("--full-exports", required=True, help="subst-linux's and subst-dos's")
    parser.add_argument("--null-exports", required=True, help="subst-null's")
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    tool = Tool(args)
    globals()["group_" + args.group](tool, args)
    print("%s: %s" % (args.group, "%d failures" % len(failures) if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
