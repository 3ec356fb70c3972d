#!/usr/bin/env python3
"""The manual pages and the bash completion against what the programs say of themselves.

Every option and command that `pxhost --help` and `pxwin --help` name is in their manual page
(host/man/) and every option a page describes is in the usage, so a page cannot fall behind
the command line, and each page's title names the programs' version; the completion (host/completion/pxhost.bash) offers exactly pxhost's
commands and options, and for each word the kind of file it takes.

  manual_test.py --pxhost P --pxwin P.exe --wine-run WINE_RUN --source SOURCE --work WORK
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

OPTION = re.compile(r"(?<![\w-])(--?[a-z][a-z-]*)")
failures = []


def check(ok, message):
    if not ok:
        failures.append(message)


def usage_of(command):
    result = subprocess.run(command + ["--help"], capture_output=True, text=True, timeout=120)
    if result.returncode != 0 or "usage:" not in result.stdout:
        sys.exit(f"{command} --help: exit status {result.returncode}: {result.stderr}")
    return result.stdout


def commands_in(usage, name):
    """The commands the usage's synopsis lines name: 'NAME word ...' and '| word ...'."""
    found = set()
    for line in usage.splitlines():
        match = re.match(rf"\s*(?:usage:)?\s*{name} ([a-z]+)\b(?!:)(.*)", line)
        if match:
            found.add(match.group(1))
            found.update(re.findall(r"\| ([a-z]+) ", match.group(2)))
    return found


def page_text(path):
    """The roff source with its escapes for minus and fonts removed."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return re.sub(r"\\f[BIRP]", "", text.replace("\\-", "-"))


def page_commands(text):
    """The items of the COMMANDS section: '.TP' followed by '.B word'."""
    section = text.partition(".SH COMMANDS")[2].partition(".SH ")[0]
    return set(re.findall(r"^\.TP\n\.B ([a-z]+)$", section, flags=re.M))


def check_page(program, usage, page, all_commands_listed, version):
    text = page_text(page)
    title = re.search(r'^\.TH \S+ 1 \S+ "pixlet ([^"]+)"', text, flags=re.M)
    check(title and title.group(1) == version,
          f"{page}: the title names pixlet {title and title.group(1)}, {program} is {version}")
    in_usage = set(OPTION.findall(usage))
    in_page = set(OPTION.findall(text))
    for option in sorted(in_usage - in_page):
        check(False, f"{page}: {program} --help names {option}, the page does not")
    for option in sorted(in_page - in_usage):
        check(False, f"{page}: the page names {option}, {program} --help does not")
    commands = commands_in(usage, program)
    check(commands, f"{program} --help: no commands found")
    if all_commands_listed:
        listed = page_commands(text)
        check(listed == commands,
              f"{page}: COMMANDS lists {sorted(listed)}, --help names {sorted(commands)}")
    else:
        for command in sorted(commands):
            check(re.search(rf"^\.BR? {command}\b", text, flags=re.M),
                  f"{page}: {program} --help names the command {command}, the page does not")
    return commands, in_usage


def complete(script, words, cwd):
    """What the completion offers for the last of `words` (the words before it typed)."""
    shell_words = " ".join("'" + w.replace("'", "'\\''") + "'" for w in words)
    program = (f"source '{script}'; COMP_WORDS=({shell_words}); COMP_CWORD={len(words) - 1}; "
               "_pxhost; printf '%s\\n' \"${COMPREPLY[@]}\"")
    result = subprocess.run(["bash", "-c", program], capture_output=True, text=True, cwd=cwd,
                            timeout=60)
    if result.returncode != 0:
        sys.exit(f"completion of {words}: exit status {result.returncode}: {result.stderr}")
    return set(filter(None, result.stdout.split("\n")))


def check_completion(script, commands, options, work):
    first = complete(script, ["pxhost", ""], work)
    check(first - {"--version", "--help"} == commands,
          f"completion offers the commands {sorted(first)}, --help names {sorted(commands)}")
    offered = complete(script, ["pxhost", "load", "-"], work) | {
        w for w in first if w.startswith("-")}
    check(offered == options, f"completion offers the options {sorted(offered)}, "
          f"--help names {sorted(options)}")

    # The kinds of file each word takes, in a folder of one file of each kind.
    os.makedirs(os.path.join(work, "sub"))
    for name in ["a.bmp", "B.BMP", "c.png", "d.dll", "e.txt", "f.gif"]:
        open(os.path.join(work, name), "wb").close()
    cases = [
        (["pxhost", "load", ""], {"a.bmp", "B.BMP", "c.png", "f.gif", "sub"}),
        (["pxhost", "load", "a.bmp", "--kernel", ""],
         {"subst-dos", "subst-linux", "subst-null", "testkernel", "d.dll", "sub"}),
        (["pxhost", "load", "--kernel", "subst-l"], {"subst-linux"}),
        (["pxhost", "convert", ""], {"a.bmp", "B.BMP", "c.png", "f.gif", "sub"}),
        (["pxhost", "convert", "a.bmp", "--depth", "16", ""], {"a.bmp", "B.BMP", "c.png", "sub"}),
        (["pxhost", "convert", "a.bmp", "x.bmp", "--depth", ""], {"1", "4", "8", "15", "16", "24", "32"}),
        (["pxhost", "exports", ""], {"d.dll", "sub"}),
        (["pxhost", "batch", ""], {"a.bmp", "B.BMP", "c.png", "d.dll", "e.txt", "f.gif", "sub"}),
        (["pxhost", "info", "a.bmp", ""],
         {"a.bmp", "B.BMP", "c.png", "d.dll", "e.txt", "f.gif", "sub"}),
        (["pxhost", "convert", "a.bmp", "x.jpg", "--quality", ""], set()),
        (["pxhost", "gallery", ""], {"sub"}),
        (["pxhost", "load", "a.bmp", "--fill", ""], set()),
    ]
    for words, expected in cases:
        got = complete(script, words, work)
        check(got == expected, f"completion of {words}: {sorted(got)}, expected {sorted(expected)}")


def main():
    parser = argparse.ArgumentParser()
    for name in ["pxhost", "pxwin", "wine-run", "source", "work"]:
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    args.source = os.path.abspath(args.source)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    man = os.path.join(args.source, "host", "man")
    version = subprocess.run([args.pxhost, "--version"], capture_output=True, text=True,
                             timeout=60).stdout.split("\n")[0].removeprefix("pxhost ")
    commands, options = check_page("pxhost", usage_of([args.pxhost]),
                                   os.path.join(man, "pxhost.1"), True, version)
    check_page("pxwin", usage_of([args.wine_run, args.pxwin]), os.path.join(man, "pxwin.1"),
               False, version)
    check_completion(os.path.join(args.source, "host", "completion", "pxhost.bash"), commands,
                     options, args.work)
    for failure in failures:
        print("FAIL:", failure)
    if failures:
        return 1
    print(f"manual pages and completion: {len(commands)} commands, {len(options)} options")
    return 0


if __name__ == "__main__":
    sys.exit(main())
