#!/usr/bin/python3
"""Writes the damaged pictures that pxhost must refuse with a message and exit status 4:
files of every format it reads besides BMP, cut, with wrong checksums, or declaring sizes
beyond the pixel cap. Valid files come from Pillow; each damage is one edit of them.

  make_corpus.py DIR
"""
import io
import struct
import sys
import zlib

from PIL import Image


def picture(mode="RGB", size=(24, 16)):
    im = Image.new(mode, size)
    im.putdata([((x * 10) % 256, (y * 15) % 256, (x * y) % 256)[:len(mode)] if mode != "L" else (x * 10) % 256
                for y in range(size[1]) for x in range(size[0])])
    return im


def encoded(im, fmt, **options):
    out = io.BytesIO()
    im.save(out, fmt, **options)
    return out.getvalue()


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def main(folder):
    png = encoded(picture(), "PNG")
    jpeg = encoded(picture(), "JPEG")
    progressive = encoded(picture(), "JPEG", progressive=True)
    gif = encoded(picture().convert("P"), "GIF")
    tiff = encoded(picture(), "TIFF")
    webp = encoded(picture(), "WEBP", lossless=True)
    pgm = encoded(picture("L"), "PPM")
    files = {
        "png-bad-ihdr-crc.png": png[:29] + bytes([png[29] ^ 1]) + png[30:],
        "png-bad-idat-crc.png": png[:-16] + bytes([png[-16] ^ 0x55]) + png[-15:],
        "png-cut-in-idat.png": png[:len(png) // 2],
        "png-no-idat.png": png[:33] + png_chunk(b"IEND", b""),
        # 100000 x 100000 pixels in a valid header: refused by the cap before any row.
        "png-bomb.png": png[:8] + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 100000, 100000, 8, 2, 0, 0, 0)) + png[33:],
        "jpeg-cut.jpg": jpeg[:len(jpeg) * 2 // 3],
        "jpeg-header-only.jpg": jpeg[:200],
        "jpeg-progressive-cut.jpg": progressive[:len(progressive) // 2],
        "gif-no-frame.gif": gif[:13 + 3 * (2 << (gif[10] & 7))] + b";",
        "gif-cut-in-frame.gif": gif[:len(gif) - 20],
        "gif-huge-screen.gif": gif[:6] + struct.pack("<HH", 65535, 65535) + gif[10:],
        "tiff-cut.tif": tiff[:len(tiff) // 2],
        "tiff-bad-ifd.tif": tiff[:4] + struct.pack("<I", 0x7FFFFFF0) + tiff[8:],
        "webp-cut.webp": webp[:len(webp) // 2],
        "webp-bad-chunk.webp": webp[:12] + b"XXXX" + webp[16:],
        "pgm-cut.pgm": pgm[:len(pgm) - 30],
        "pgm-huge.pgm": b"P5\n100000 100000\n255\n" + bytes(16),
        "pam-bad-depth.pam": b"P7\nWIDTH 2\nHEIGHT 2\nDEPTH 9\nMAXVAL 255\nENDHDR\n" + bytes(36),
        "ppm-bad-maxval.ppm": b"P6\n2 2\n0\n" + bytes(12),
    }
    for name, data in files.items():
        with open("%s/%s" % (folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
