#!/usr/bin/env python3
"""Writes png_streams.h for png_test.cpp: zlib streams made by Python's zlib and by a small
bit writer (blocks of every type, and streams broken in one named way each), and PNG files
of every colour type and depth, valid or broken in one named way each. The expected results
live in the test's tables; the pixels of valid pictures come from a reference decoder.

usage: png_streams.py <output header>"""
import struct
import sys
import zlib


def pattern(n, seed):
    """The test model's Pattern(n, seed) (tests/support/bmp_model.h)."""
    x = (seed * 2654435761 + 12345) & 0xFFFFFFFF
    out = bytearray(n)
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (x >> 16) & 0xFF
    return bytes(out)


# ---- deflate data written bit by bit (RFC 1951) ----

class Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, count):  # least significant bit first
        self.acc |= value << self.n
        self.n += count
        while self.n >= 8:
            self.out.append(self.acc & 0xFF)
            self.acc >>= 8
            self.n -= 8

    def code(self, code, length):  # Huffman codes go most significant bit first
        self.put(int(format(code, '0%db' % length)[::-1], 2) if length else 0, length)

    def done(self):
        if self.n:
            self.out.append(self.acc & 0xFF)
        self.acc = self.n = 0
        return bytes(self.out)


def canonical(lengths):
    """Symbol -> (code, length) for the canonical code of `lengths`."""
    counts = [0] * 16
    for n in lengths:
        if n:
            counts[n] += 1
    code, nxt = 0, [0] * 16
    for n in range(1, 16):
        code = (code + counts[n - 1]) << 1
        nxt[n] = code
    codes = {}
    for s, n in enumerate(lengths):
        if n:
            codes[s] = (nxt[n], n)
            nxt[n] += 1
    return codes


FIXED_LITLEN = [8] * 144 + [9] * 112 + [7] * 24 + [8] * 8
LENGTH_BASE = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83,
               99, 115, 131, 163, 195, 227, 258]
LENGTH_EXTRA = [0] * 8 + [1] * 4 + [2] * 4 + [3] * 4 + [4] * 4 + [5] * 4 + [0]
DIST_BASE = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025,
             1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577]
DIST_EXTRA = [0, 0, 0, 0] + [i // 2 for i in range(2, 28)]
CODE_LEN_ORDER = [16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15]


def put_items(bits, items, lit, dist):
    """items: ints (literals or raw symbols via ('sym', s)), ('match', length, distance),
    ('dsym', symbol) for a raw distance symbol after ('lsym', s)."""
    for item in items:
        if isinstance(item, int):
            bits.code(*lit[item])
        elif item[0] == 'sym':
            bits.code(*lit[item[1]])
        elif item[0] == 'dsym':
            bits.code(*dist[item[1]])
        elif item[0] == 'bits':
            bits.put(item[1], item[2])
        else:
            _, length, distance = item
            s = max(i for i in range(29) if LENGTH_BASE[i] <= length)
            bits.code(*lit[257 + s])
            bits.put(length - LENGTH_BASE[s], LENGTH_EXTRA[s])
            d = max(i for i in range(30) if DIST_BASE[i] <= distance)
            bits.code(*dist[d])
            bits.put(distance - DIST_BASE[d], DIST_EXTRA[d])


def fixed_block(bits, items, final=True):
    bits.put(1 if final else 0, 1)
    bits.put(1, 2)
    put_items(bits, items, canonical(FIXED_LITLEN), canonical([5] * 32))


def dynamic_block(bits, litlen, dist, items, final=True, hlit=None, hdist=None,
                  lengths_stream=None):
    """litlen, dist: code lengths. The code lengths are sent with symbols 0-15 only, unless
    `lengths_stream` gives the code length symbols (with repeat codes) itself."""
    cl_lengths = [5 if s in (16, 17, 18, 0, 1, 2) else 4 for s in range(19)]
    cl = canonical(cl_lengths)
    bits.put(1 if final else 0, 1)
    bits.put(2, 2)
    bits.put((hlit if hlit is not None else len(litlen)) - 257, 5)
    bits.put((hdist if hdist is not None else len(dist)) - 1, 5)
    bits.put(19 - 4, 4)
    for s in CODE_LEN_ORDER:
        bits.put(cl_lengths[s], 3)
    if lengths_stream is None:
        lengths_stream = [(n,) for n in litlen + dist]
    for entry in lengths_stream:
        bits.code(*cl[entry[0]])
        if entry[0] == 16:
            bits.put(entry[1] - 3, 2)
        elif entry[0] == 17:
            bits.put(entry[1] - 3, 3)
        elif entry[0] == 18:
            bits.put(entry[1] - 11, 7)
    put_items(bits, items, canonical(litlen), canonical(dist))


def zlib_wrap(deflate, raw, adler=None):
    return b'\x78\x9c' + deflate + struct.pack('>I', zlib.adler32(raw) if adler is None else adler)


def fixed_stream(items, raw):
    b = Bits()
    fixed_block(b, items + [('sym', 256)])
    return zlib_wrap(b.done(), raw)


def dynamic_stream(raw, litlen, dist, items, **kw):
    b = Bits()
    dynamic_block(b, litlen, dist, items, **kw)
    return zlib_wrap(b.done(), raw)


def deflate(raw, level=6, strategy=zlib.Z_DEFAULT_STRATEGY):
    c = zlib.compressobj(level, zlib.DEFLATED, -15, 9, strategy)
    return c.compress(raw) + c.flush()


def compress(raw, level=6, strategy=zlib.Z_DEFAULT_STRATEGY):
    return zlib_wrap(deflate(raw, level, strategy), raw)


# Literal/length lengths: a complete code over 'a', 'b', 'c', end of block and the length
# symbols 257 and 258; distance lengths: a complete code over distances 1 to 4.
LIT6 = [0] * 97 + [2, 3, 3] + [0] * 156 + [2, 3, 3]  # 'a' 'b' 'c' ... 256 257 258
DIST4 = [2, 2, 2, 2]


def inflate_cases():
    text = b'Every pixel of a picture, every row of a file. ' * 40
    valid = [
        ('stored', zlib_wrap(b'\x01' + struct.pack('<HH', len(text), len(text) ^ 0xFFFF) + text,
                             text), text),
        ('stored empty', zlib.compress(b'', 0), b''),
        ('fixed', compress(text, 6, zlib.Z_FIXED), text),
        ('dynamic', compress(text, 9), text),
        ('huffman only', compress(pattern(3000, 5), 6, zlib.Z_HUFFMAN_ONLY), pattern(3000, 5)),
        ('runs', compress(b'\x00' * 3000 + b'\x07' * 3, 6, zlib.Z_RLE), b'\x00' * 3000 + b'\x07' * 3),
        ('distance as far as the output', fixed_stream([97, 98, ('match', 3, 2)], b'ababa'),
         b'ababa'),
        ('length 258 at distance 1', fixed_stream([99, ('match', 258, 1)], b'c' * 259),
         b'c' * 259),
        ('one distance code of one bit',
         dynamic_stream(b'aaaa', LIT6, [1], [97, ('match', 3, 1), ('sym', 256)]), b'aaaa'),
        ('no distance codes',
         dynamic_stream(b'abc', LIT6, [0], [97, 98, 99, ('sym', 256)]), b'abc'),
        ('repeat codes',
         dynamic_stream(b'ab', LIT6, DIST4, [97, 98, ('sym', 256)],
                        lengths_stream=[(18, 97), (2,), (3,), (3,), (18, 138), (17, 10),
                                        (17, 8), (2,), (3,), (3,), (2,), (16, 3)]), b'ab'),
    ]
    # A stored block and a fixed one, then a dynamic one.
    b = Bits()
    b.put(0, 1)
    b.put(0, 2)
    b.done()
    stored = b.out + struct.pack('<HH', 3, 3 ^ 0xFFFF) + b'xyz'
    b = Bits()
    fixed_block(b, [97, ('match', 4, 4), ('sym', 256)], final=False)
    dynamic_block(b, LIT6, DIST4, [98, ('match', 3, 1), ('sym', 256)])
    valid.append(('stored, fixed, dynamic', zlib_wrap(bytes(stored) + b.done(), b'xyzaxyzabbbb'),
                  b'xyzaxyzabbbb'))

    def with_header(method, dictionary=False):
        flags = 0x20 if dictionary else 0
        flags += (31 - (method * 256 + flags) % 31) % 31
        return bytes([method, flags]) + deflate(text) + struct.pack('>I', zlib.adler32(text))

    broken = [
        ('method 7', with_header(0x77)),
        ('window of 64 KB', with_header(0x88)),
        ('check bits', b'\x78\x9d' + deflate(text) + struct.pack('>I', zlib.adler32(text))),
        ('preset dictionary', with_header(0x78, True)),
        ('block type 3', zlib_wrap(b'\x07\x00', b'')),
        ('stored length and complement', zlib_wrap(b'\x01\x03\x00\xfd\xff' + b'abc', b'abc')),
        ('literal/length 286', fixed_stream([97, ('sym', 286)], b'a')),
        ('literal/length 287', fixed_stream([('sym', 287)], b'')),
        ('distance 30', fixed_stream([97, ('sym', 257), ('dsym', 30)], b'a')),
        ('distance 31', fixed_stream([97, ('sym', 257), ('dsym', 31)], b'a')),
        ('distance before the start', fixed_stream([97, 98, ('match', 3, 3)], b'ab')),
        ('adler-32', zlib_wrap(deflate(text), text, adler=zlib.adler32(text) ^ 1)),
        ('287 literal/length codes', dynamic_stream(b'a', LIT6 + [0] * 28, DIST4, [97])),
        ('31 distance codes', dynamic_stream(b'a', LIT6, [5] * 31, [97])),
        ('over-subscribed code', dynamic_stream(b'a', LIT6[:257] + [2, 2, 3], DIST4, [97])),
        ('incomplete code', dynamic_stream(b'a', LIT6[:257] + [3, 4], DIST4, [97])),
        ('no end of block code',
         dynamic_stream(b'a', LIT6[:256] + [0, 2, 2], DIST4, [97])),
        ('the missing half of a one-bit code',
         dynamic_stream(b'aaaa', LIT6, [1], [97, ('sym', 257), ('bits', 1, 1)])),
        ('a distance with no distance codes',
         dynamic_stream(b'aaaa', LIT6, [0], [97, ('sym', 257), ('bits', 0, 2)])),
        ('repeat before any length',
         dynamic_stream(b'a', LIT6, DIST4, [97], lengths_stream=[(16, 3)])),
        ('repeat one past the last length',
         dynamic_stream(b'a', LIT6, DIST4, [97, ('sym', 256)],
                        lengths_stream=[(18, 97), (2,), (3,), (3,), (18, 138), (18, 18),
                                        (2,), (3,), (3,), (2,), (16, 4)])),
    ]
    return valid, broken


# ---- PNG files ----

SIGNATURE = b'\x89PNG\r\n\x1a\n'


def chunk(kind, data, crc_xor=0, length=None):
    return (struct.pack('>I', len(data) if length is None else length) + kind + data +
            struct.pack('>I', (zlib.crc32(kind + data) & 0xFFFFFFFF) ^ crc_xor))


def ihdr(width, height, depth, colour, interlace=0, compression=0, filtering=0):
    return chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, depth, colour, compression,
                                      filtering, interlace))


CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


def filtered(rows, bpp, first_filter=0, bad_filter_row=None):
    """Row y takes filter (first_filter + y) % 5, so a picture of 5 rows or more has all."""
    out, prev = bytearray(), bytes(len(rows[0]))
    for y, row in enumerate(rows):
        f = (first_filter + y) % 5
        out.append(5 if y == bad_filter_row else f)
        for i, x in enumerate(row):
            a = row[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            out.append((x - [0, a, b, (a + b) // 2, paeth(a, b, c)][f]) & 0xFF)
        prev = row
    return bytes(out)


def sample_rows(width, height, colour, depth, seed, entries, smooth=False):
    """Rows of samples packed at `depth`: the test pattern with every fourth pixel repeated
    (so that the compressors find matches), or with `smooth` slow gradients; palette indices
    stay below `entries`."""
    ch = CHANNELS[colour]
    n = ch * width
    top = (1 << depth) - 1 if colour != 3 else entries - 1
    source = pattern(n * height * 2, seed)
    rows = []
    for y in range(height):
        values = []
        for i in range(n):
            if smooth:
                grain = source[y * n + i] % 11
                values.append(((i // ch) * 3 + y * 5 + (i % ch) * 40 + grain) % 256)
                continue
            if i >= ch and (i // ch) % 4 == 1:
                values.append(values[i - ch])
                continue
            v = source[2 * (y * n + i)] << 8 | source[2 * (y * n + i) + 1]
            values.append(v % (top + 1))
        rows.append(values)
    return rows


def pack(values, depth):
    """One row of samples packed at `depth`, the first in the highest bits."""
    if depth == 16:
        return b''.join(struct.pack('>H', v) for v in values)
    if depth == 8:
        return bytes(values)
    bits = ''.join(format(v, '0%db' % depth) for v in values)
    bits += '0' * (-len(bits) % 8)
    return bytes(int(bits[i:i + 8], 2) for i in range(0, len(bits), 8))


# Adam7: start and step across, start and step down, for each of the seven passes.
ADAM7 = [(0, 8, 0, 8), (4, 8, 0, 8), (0, 4, 4, 8), (2, 4, 0, 4), (0, 2, 2, 4), (1, 2, 0, 2),
         (0, 1, 1, 2)]


def passes(values, ch, width, height, interlaced):
    """The rows of samples of each pass (one pass of every row when not interlaced)."""
    if not interlaced:
        return [values]
    out = []
    for x0, dx, y0, dy in ADAM7:
        xs, ys = range(x0, width, dx), range(y0, height, dy)
        if xs and ys:
            out.append([[v for x in xs for v in values[y][x * ch:(x + 1) * ch]] for y in ys])
    return out


STRATEGIES = [(6, zlib.Z_DEFAULT_STRATEGY), (6, zlib.Z_FIXED), (0, zlib.Z_DEFAULT_STRATEGY),
              (6, zlib.Z_HUFFMAN_ONLY), (9, zlib.Z_RLE)]


def png(width, height, colour, depth, seed=1, transparency=False, strategy=0, entries=None,
        idat_pieces=3, mutate=None, smooth=False, interlaced=False):
    """A PNG file; `mutate` (name) breaks it in one way."""
    entries = entries or (1 << depth if colour == 3 else 0)
    values = sample_rows(width, height, colour, depth, seed, entries or 1, smooth)
    rows = [pack(v, depth) for v in values]
    bpp = max(1, CHANNELS[colour] * depth // 8)
    raw = b''
    for k, rows_of_pass in enumerate(passes(values, CHANNELS[colour], width, height,
                                            interlaced)):
        packed = [pack(v, depth) for v in rows_of_pass]
        if mutate == 'too little image data':
            packed = packed[:-1]
        if mutate == 'too much image data':
            packed = packed + packed[:1]
        raw += filtered(packed, bpp, (seed + k) % 5, 1 if mutate == 'filter type 5' else None)
    level, kind = STRATEGIES[strategy % len(STRATEGIES)]
    data = compress(raw, level, kind)
    if mutate == 'zlib check bits':
        data = b'\x78\x9d' + data[2:]
    if mutate == 'adler-32':
        data = data[:-1] + bytes([data[-1] ^ 0x40])
    if mutate == 'bytes after the zlib stream':
        data = data + b'\x00\x01\x02'
    out = SIGNATURE if mutate != 'signature' else b'\x89PNG\r\n\x1a\x0b'
    header = {'interlace method 2': dict(interlace=2), 'compression method 1': dict(compression=1),
              'filter method 1': dict(filtering=1)}.get(mutate, dict(interlace=int(interlaced)))
    if mutate == 'IHDR of 12 bytes':
        out += chunk(b'IHDR', struct.pack('>IIBBBB', width, height, depth, colour, 0, 0))
    elif mutate == 'IHDR CRC':
        out += chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, depth, colour, 0, 0, 0), 1)
    else:
        out += ihdr(width, height, depth, colour, **header)
    if mutate == 'second IHDR':
        out += ihdr(width, height, depth, colour)
    out += chunk(b'tEXt', b'Comment\x00made for the tests')
    if mutate == 'unknown critical chunk':
        out += chunk(b'CRIT', b'x')
    if mutate == 'chunk type of digits':
        out += chunk(b'te1t', b'x')
    if mutate == 'ancillary chunk CRC':
        out += chunk(b'tIME', b'\x07\xea\x0c\x19\x0a\x00\x00', 0x100)
    if mutate == 'chunk length of 2^31':
        out += chunk(b'tEXt', b'', length=0x80000000)
    if mutate == 'chunk length of 2^31 - 1':
        out += chunk(b'tEXt', b'', length=0x7FFFFFFF)
    if mutate == 'PLTE in a grey picture':
        out += chunk(b'PLTE', b'\x00\x00\x00')
    palette = pattern(3 * entries, seed + 100)
    if colour in (3, 2, 6) and mutate != 'no PLTE':
        if mutate == 'tRNS before PLTE':
            out += chunk(b'tRNS', b'\x80')
        plte = palette if colour == 3 else pattern(12, 9)
        if mutate == 'PLTE of 4 bytes':
            plte = plte[:4]
        if mutate == 'PLTE of 257 entries':
            plte = pattern(771, 8)
        if mutate != 'PLTE after IDAT':
            out += chunk(b'PLTE', plte)
    if transparency or mutate in ('tRNS longer than the palette', 'tRNS of 6 bytes in grey',
                                  'tRNS in an RGBA picture'):
        if colour == 3:
            alpha = pattern(entries - 1 if entries > 1 else 1, seed + 7)
            if mutate == 'tRNS longer than the palette':
                alpha = pattern(entries + 1, 3)
            out += chunk(b'tRNS', alpha)
        elif colour == 0:
            key = rows_key(rows, depth, 1)
            out += chunk(b'tRNS', key if mutate != 'tRNS of 6 bytes in grey' else key * 3)
        else:
            out += chunk(b'tRNS', rows_key(rows, depth, 3))
    pieces = 0 if mutate == 'no IDAT' else max(1, min(idat_pieces, len(data)))
    cuts = [len(data) * k // max(pieces, 1) for k in range(pieces + 1)]
    for k in range(pieces):
        out += chunk(b'IDAT', data[cuts[k]:cuts[k + 1]], 1 if mutate == 'IDAT CRC' else 0)
        if k == 0 and pieces > 1:
            out += chunk(b'IDAT', b'')  # an empty one between
            if mutate == 'IDAT split by another chunk':
                out += chunk(b'tEXt', b'a\x00b')
    if mutate == 'PLTE after IDAT':
        out += chunk(b'PLTE', palette)
    out += chunk(b'zTXt', b'k\x00\x00' + zlib.compress(b'after the data'))
    if mutate == 'IEND with data':
        out += chunk(b'IEND', b'\x00')
    else:
        out += chunk(b'IEND', b'', 1 if mutate == 'IEND CRC' else 0)
    return out


def rows_key(rows, depth, channels):
    """The first pixel's samples as a tRNS key (2 bytes a sample)."""
    row = rows[0]  # packed
    if depth == 16:
        return row[:2 * channels]
    if depth == 8:
        return b''.join(struct.pack('>H', v) for v in row[:channels])
    return struct.pack('>H', row[0] >> (8 - depth))


def pictures():
    combos = [(0, 1), (0, 2), (0, 4), (0, 8), (0, 16), (2, 8), (2, 16), (3, 1), (3, 2), (3, 4),
              (3, 8), (4, 8), (4, 16), (6, 8), (6, 16)]
    out = []
    for k, (colour, depth) in enumerate(combos):
        for transparency in (False, True):
            if transparency and colour in (4, 6):
                continue
            width, height = 13 + k % 4, 7
            entries = {1: 2, 2: 3, 4: 11, 8: 200}[depth] if colour == 3 else None
            name = 'colour type %d, %d bits%s' % (colour, depth, ', tRNS' if transparency else '')
            out.append((name, colour, depth, transparency, width, height,
                        png(width, height, colour, depth, k + 1, transparency, k + transparency,
                            entries)))
    # Adam7: passes of every size, empty ones included.
    for colour, depth, transparency, width, height in [(3, 2, True, 13, 7), (0, 16, True, 9, 3),
                                                       (2, 8, False, 1, 1), (6, 16, False, 5, 9),
                                                       (0, 1, False, 17, 11), (2, 8, True, 3, 2)]:
        name = 'colour type %d, %d bits%s, %d x %d, interlaced' % (
            colour, depth, ', tRNS' if transparency else '', width, height)
        out.append((name, colour, depth, transparency, width, height,
                    png(width, height, colour, depth, width + depth, transparency, width,
                        {2: 3}.get(depth) if colour == 3 else None, interlaced=True)))
    # Larger: many staging buffers and inflate windows.
    out.append(('colour type 2, 8 bits, 600 x 100', 2, 8, False, 600, 100,
                png(600, 100, 2, 8, 5, strategy=0, idat_pieces=1, smooth=True)))
    return out


BROKEN = ['signature', 'IHDR of 12 bytes', 'IHDR CRC', 'second IHDR', 'interlace method 2',
          'compression method 1', 'filter method 1', 'unknown critical chunk',
          'chunk type of digits', 'ancillary chunk CRC', 'chunk length of 2^31',
          'chunk length of 2^31 - 1', 'no PLTE',
          'PLTE of 4 bytes', 'PLTE of 257 entries', 'PLTE after IDAT', 'tRNS before PLTE',
          'tRNS longer than the palette', 'IDAT CRC', 'IDAT split by another chunk', 'no IDAT',
          'IEND CRC', 'IEND with data', 'filter type 5', 'too little image data',
          'too much image data', 'zlib check bits', 'adler-32', 'bytes after the zlib stream']


def broken_pngs():
    out = [(name, png(9, 6, 3, 4, 2, mutate=name)) for name in BROKEN]
    out += [('PLTE in a grey picture', png(9, 6, 0, 8, mutate='PLTE in a grey picture')),
            ('tRNS of 6 bytes in grey', png(9, 6, 0, 8, mutate='tRNS of 6 bytes in grey')),
            ('tRNS in an RGBA picture', png(9, 6, 6, 8, mutate='tRNS in an RGBA picture')),
            ('palette of 16 bits', png(9, 6, 0, 16)[:8] + ihdr(9, 6, 16, 3) +
             png(9, 6, 0, 16)[33:]),
            ('colour type 5', png(9, 6, 0, 8)[:8] + ihdr(9, 6, 8, 5) + png(9, 6, 0, 8)[33:])]
    # Headers of pictures too large to hold; a BMP header of the same size goes with each.
    for name, width, height, depth, colour in [('65535 x 65535 at 64 bits', 65535, 65535, 16, 6),
                                               ('2^31 - 1 x 1 at 64 bits', 0x7FFFFFFF, 1, 16, 6),
                                               ('16384 x 16384 at 8 bits', 16384, 16384, 8, 0)]:
        out.append((name, SIGNATURE + ihdr(width, height, depth, colour) +
                    chunk(b'IDAT', zlib.compress(b'\x00' * 9)) + chunk(b'IEND', b'')))
    return out


def c_bytes(data):
    lines = []
    for i in range(0, len(data), 24):
        lines.append('    ' + ', '.join('0x%02x' % b for b in data[i:i + 24]) + ',')
    return '\n'.join(lines) if data else '    0'


def c_string(text):
    return '"' + text.replace('\\', '\\\\').replace('"', '\\"') + '"'


def main():
    valid, broken = inflate_cases()
    parts = ['// Written by tests/native/png_streams.py at build time; do not edit.',
             '#pragma once', '#include <stddef.h>', '#include <stdint.h>', '',
             'namespace pngstreams {', '',
             'struct Inflated { const char* name; const uint8_t* zlib; size_t zlibSize; '
             'const uint8_t* raw; size_t rawSize; };',
             'struct Stream { const char* name; const uint8_t* bytes; size_t size; };',
             'struct Picture { const char* name; int colourType; int depth; bool transparency; '
             'int width; int height; const uint8_t* png; size_t size; };', '']
    arrays = []

    def array(prefix, index, data):
        name = '%s%d' % (prefix, index)
        arrays.append('static const uint8_t %s[] = {\n%s\n};' % (name, c_bytes(data)))
        return name

    rows = []
    for i, (name, z, raw) in enumerate(valid):
        rows.append('    {%s, %s, %d, %s, %d},' % (c_string(name), array('kZ', i, z), len(z),
                                                   array('kRaw', i, raw), len(raw)))
    table = ['static const Inflated kInflated[] = {'] + rows + ['};']
    rows = ['    {%s, %s, %d},' % (c_string(name), array('kBad', i, z), len(z))
            for i, (name, z) in enumerate(broken)]
    table += ['static const Stream kBrokenStreams[] = {'] + rows + ['};']
    # Too long to list: Pattern(20000, 3) sixteen times, then Pattern(5000, 4).
    long_stream = compress(pattern(20000, 3) * 16 + pattern(5000, 4), 9)
    table += ['static const Stream kLongDistances = {"long distances", %s, %d};' % (
        array('kLong', 0, long_stream), len(long_stream))]
    rows = []
    for i, (name, colour, depth, transparency, w, h, data) in enumerate(pictures()):
        rows.append('    {%s, %d, %d, %s, %d, %d, %s, %d},' % (
            c_string(name), colour, depth, 'true' if transparency else 'false', w, h,
            array('kPng', i, data), len(data)))
    table += ['static const Picture kPictures[] = {'] + rows + ['};']
    rows = ['    {%s, %s, %d},' % (c_string(name), array('kBadPng', i, data), len(data))
            for i, (name, data) in enumerate(broken_pngs())]
    table += ['static const Stream kBrokenPngs[] = {'] + rows + ['};']
    text = '\n'.join(parts + arrays + [''] + table + ['', '}  // namespace pngstreams', ''])
    with open(sys.argv[1], 'w') as f:
        f.write(text)


if __name__ == '__main__':
    main()
