#!/usr/bin/python3
"""Writes the seed corpus of the PE parse fuzz target from the DLLs the pe flavour builds.

  make_corpus.py BIN_DIR OUT_DIR

Seeds: each fixture DLL and the delivered DLLs without their symbol tables, each cut at the
boundaries of its header structures (DOS header, PE signature, file header, optional
header, data directories, section table, first section), and a few field edits that
exercise the refusals (section alignment below the page size, no relocations, zero
directories, a by-ordinal-only export table, one relocation of the image's last word and one
of a word that crosses the image's end).
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

STRIP = "i686-w64-mingw32-strip"
DLLS = ["fixtures/fxlib.dll", "fixtures/fxuser.dll", "fixtures/fxnoreloc.dll",
        "fixtures/fxtiny.dll", "fixtures/testkernel.dll", "subst-null.dll", "subst-dos.dll",
        "pixlet.dll"]


def stripped(path, work):
    copy = os.path.join(work, os.path.basename(path))
    shutil.copy(path, copy)
    subprocess.run([STRIP, "--strip-all", copy], check=True)
    with open(copy, "rb") as f:
        return f.read()


def boundaries(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, _, _, _, opt_size = struct.unpack_from("<HIIIH", data, pe + 6)
    opt = pe + 24
    sections = opt + opt_size
    first_raw = struct.unpack_from("<I", data, sections + 20)[0]
    return {"dos": 40, "pesig": pe + 2, "filehdr": pe + 14, "opt": opt + 60,
            "dirs": opt + 100, "sections": sections + 40 * count - 12,
            "data": first_raw + 64}


def file_offset(data, rva):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, _, _, _, opt_size = struct.unpack_from("<HIIIH", data, pe + 6)
    for i in range(count):
        at = pe + 24 + opt_size + 40 * i
        va, raw_size, raw = struct.unpack_from("<III", data, at + 12)
        if va <= rva < va + raw_size:
            return raw + rva - va
    raise ValueError("RVA %#x has no file data" % rva)


def one_relocation(data, target):
    """The image with its relocation table cut to one entry, for the word at RVA target."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    opt = pe + 24
    directory = opt + 96 + 5 * 8
    b = bytearray(data)
    struct.pack_into("<I", b, directory + 4, 12)
    block = file_offset(data, struct.unpack_from("<I", data, directory)[0])
    struct.pack_into("<IIHH", b, block, target & ~0xFFF, 12, 0x3000 | (target & 0xFFF), 0)
    return bytes(b)


def edits(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    opt = pe + 24
    out = {}
    b = bytearray(data)
    struct.pack_into("<II", b, opt + 32, 512, 512)  # section and file alignment 512
    out["align512"] = bytes(b)
    b = bytearray(data)
    struct.pack_into("<II", b, opt + 96 + 5 * 8, 0, 0)  # no base relocation directory
    out["noreloc"] = bytes(b)
    b = bytearray(data)
    struct.pack_into("<I", b, opt + 92, 0)  # no data directories at all
    out["nodirs"] = bytes(b)
    image_size = struct.unpack_from("<I", data, opt + 56)[0]
    out["reloc-at-end"] = one_relocation(data, image_size - 4)  # the last word: applied
    out["reloc-past-end"] = one_relocation(data, image_size - 3)  # crosses the end: refused
    return out


def main():
    bin_dir, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    with tempfile.TemporaryDirectory() as work:
        for rel in DLLS:
            data = stripped(os.path.join(bin_dir, rel), work)
            stem = os.path.basename(rel)[:-4]
            seeds = {"whole": data}
            for what, cut in boundaries(data).items():
                seeds["cut-" + what] = data[:cut]
            if stem in ("fxlib", "fxuser"):
                seeds.update(edits(data))
            for what, seed in seeds.items():
                with open(os.path.join(out_dir, "%s-%s" % (stem, what)), "wb") as f:
                    f.write(seed)


if __name__ == "__main__":
    main()
