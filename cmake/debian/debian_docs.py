#!/usr/bin/env python3
"""Writes the Debian package's documents from the repository's own:

  debian_docs.py changelog CHANGELOG.md OUT MAINTAINER  changelog.Debian.gz: one entry per
      "## VERSION (YYYY-MM-DD)" section, its bullets as the entry's items
  debian_docs.py copyright LICENSE OUT CONTACT          the machine-readable copyright file
  debian_docs.py gzip FILE OUT                          FILE compressed as Debian wants

Both are reproducible: the same input gives the same bytes.
"""
import datetime
import email.utils
import gzip
import re
import sys
import textwrap

FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"


def sections(markdown):
    """(version, date, [item text]) for each released section, newest first."""
    found = []
    for block in re.split(r"^## ", markdown, flags=re.M)[1:]:
        heading, _, body = block.partition("\n")
        match = re.fullmatch(r"(\d+\.\d+\.\d+) \((\d{4})-(\d\d)-(\d\d)\)", heading.strip())
        if not match:
            sys.exit(f"debian_docs.py: the heading '## {heading}' is not '## X.Y.Z (YYYY-MM-DD)'")
        items = [" ".join(item.split()) for item in re.split(r"^- ", body, flags=re.M)[1:]]
        if not items:
            # A section of prose only (the first release) is one item.
            items = [" ".join(body.split())]
        found.append((match.group(1), datetime.date(*map(int, match.groups()[1:])), items))
    if not found:
        sys.exit("debian_docs.py: no '## X.Y.Z (YYYY-MM-DD)' section")
    return found


def changelog(markdown, maintainer):
    out = []
    for version, date, items in sections(markdown):
        out.append(f"pixlet ({version}-1) unstable; urgency=medium\n\n")
        for item in items:
            # Markdown's code quotes stay: they are plain characters in a changelog.
            out.append(textwrap.fill(item, width=78, initial_indent="  * ",
                                     subsequent_indent="    ", break_on_hyphens=False))
            out.append("\n")
        moment = datetime.datetime(date.year, date.month, date.day, 12, 0,
                                   tzinfo=datetime.timezone.utc)
        out.append(f"\n -- {maintainer}  {email.utils.format_datetime(moment)}\n\n")
    return "".join(out).rstrip("\n") + "\n"


def copyright_file(license_text, contact):
    holder = re.search(r"^Copyright \(c\) (.+)$", license_text, flags=re.M)
    if not holder or not license_text.startswith("MIT License"):
        sys.exit("debian_docs.py: LICENSE is not the MIT licence with a copyright line")
    body = license_text.split("\n", 1)[1].strip("\n")
    # The licence text, each line indented, blank lines as " .".
    indented = "\n".join(" " + line if line.strip() else " ." for line in body.split("\n"))
    return (f"Format: {FORMAT}\nUpstream-Name: pixlet\nUpstream-Contact: {contact}\n\n"
            f"Files: *\nCopyright: {holder.group(1)}\nLicense: Expat\n{indented}\n")


def write_gzip(out, data):
    """Best compression, no name and no time stamp in the header."""
    with open(out, "wb") as f:
        with gzip.GzipFile(filename="", mode="wb", fileobj=f, compresslevel=9, mtime=0) as z:
            z.write(data)


def main():
    kind, source, out = sys.argv[1:4]
    who = sys.argv[4] if len(sys.argv) > 4 else ""
    with open(source, encoding="utf-8") as f:
        text = f.read()
    if kind == "changelog":
        write_gzip(out, changelog(text, who).encode())
    elif kind == "gzip":
        write_gzip(out, text.encode())
    elif kind == "copyright":
        with open(out, "w", encoding="utf-8") as f:
            f.write(copyright_file(text, who))
    else:
        sys.exit(f"debian_docs.py: unknown kind {kind}")


if __name__ == "__main__":
    main()
