"""The Python twin of bmp_model.h, for scripts that write BMP files: a file as its fields,
laid out byte by byte. Field names and defaults follow the C++ model's Bmp."""
import struct

FILE_HEADER_SIZE = 14
CORE_HEADER = 12
OS2_SHORT_HEADER = 16
INFO_HEADER = 40
INFO_V2_HEADER = 52
INFO_V3_HEADER = 56
OS2_HEADER = 64
V4_HEADER = 108

RGB, RLE8, RLE4, BITFIELDS, JPEG, PNG, ALPHA_BITFIELDS = range(7)


class Bmp:
    """build() lays the fields out as Bmp::Build() does: the file header, the header of
    `header_size` bytes (masks from 52 bytes, the colour-space type from 108, zeros to its
    size), masks after a 40-byte header with compression 3 or 6, the palette (3-byte entries
    after a core header, else 4), `gap` bytes of `gap_byte`, the pixel data (`stream` as it
    stands when not empty, else `rows` padded to the stride), then `trailer`."""

    def __init__(self, **fields):
        self.signature = b"BM"
        self.header_size = INFO_HEADER
        self.width = 1
        self.height = 1
        self.planes = 1
        self.bit_count = 24
        self.compression = RGB
        self.size_image = 0
        self.pels_per_meter = 2835
        self.clr_used = 0
        self.clr_important = 0
        self.masks = (0, 0, 0, 0)  # red, green, blue, alpha
        self.colour_space = 0x73524742  # 'sRGB'
        self.masks_after_header = True
        self.off_bits = None  # None: where the pixel data begins
        self.file_size = None  # None: the file's length
        self.palette = []  # (blue, green, red) entries written to the file
        self.reserved_byte = 0x77
        self.gap = 0
        self.gap_byte = 0xDD
        self.pad_byte = 0xEE
        self.rows = b""  # stored rows, unpadded, back to back, in file order
        self.stream = b""  # when not empty: the pixel data as it stands
        self.trailer = b""
        for name, value in fields.items():
            if not hasattr(self, name):
                raise AttributeError("Bmp has no field %s" % name)
            setattr(self, name, value)

    def entry_size(self):
        return 3 if self.header_size == CORE_HEADER else 4

    def row_bytes(self):
        return (self.bit_count * self.width + 7) // 8

    def stride(self):
        return (self.bit_count * self.width + 31) // 32 * 4

    def trailing_mask_bytes(self):
        if (self.header_size != INFO_HEADER or not self.masks_after_header or
                self.compression not in (BITFIELDS, ALPHA_BITFIELDS)):
            return 0
        return 16 if self.compression == ALPHA_BITFIELDS else 12

    def pixel_offset(self):
        return (FILE_HEADER_SIZE + self.header_size + self.trailing_mask_bytes() +
                len(self.palette) * self.entry_size() + self.gap)

    def build(self):
        u32 = lambda v: struct.pack("<I", v & 0xFFFFFFFF)
        u16 = lambda v: struct.pack("<H", v & 0xFFFF)
        off_bits = self.pixel_offset() if self.off_bits is None else self.off_bits
        b = bytearray(self.signature[:2] + u32(0) + u32(0) + u32(off_bits) + u32(self.header_size))
        if self.header_size == CORE_HEADER:
            b += u16(self.width) + u16(self.height) + u16(self.planes) + u16(self.bit_count)
        else:
            b += u32(self.width) + u32(self.height) + u16(self.planes) + u16(self.bit_count)
            if self.header_size > OS2_SHORT_HEADER:
                b += (u32(self.compression) + u32(self.size_image) + u32(self.pels_per_meter) +
                      u32(self.pels_per_meter) + u32(self.clr_used) + u32(self.clr_important))
            if self.header_size >= INFO_V2_HEADER and self.header_size != OS2_HEADER:
                b += u32(self.masks[0]) + u32(self.masks[1]) + u32(self.masks[2])
                if self.header_size >= INFO_V3_HEADER:
                    b += u32(self.masks[3])
                if self.header_size >= V4_HEADER:
                    b += u32(self.colour_space)
            end = FILE_HEADER_SIZE + self.header_size
            b = b[:end] + bytes(max(0, end - len(b)))
        if self.trailing_mask_bytes():
            for m in self.masks[:self.trailing_mask_bytes() // 4]:
                b += u32(m)
        for colour in self.palette:
            b += bytes(colour)
            if self.entry_size() == 4:
                b.append(self.reserved_byte)
        b += bytes([self.gap_byte]) * self.gap
        if self.stream:
            b += self.stream
        else:
            n, pad = self.row_bytes(), self.stride() - self.row_bytes()
            for at in range(0, len(self.rows) - n + 1 if n else 0, n or 1):
                b += self.rows[at:at + n] + bytes([self.pad_byte]) * pad
        b += self.trailer
        b[2:6] = u32(len(b) if self.file_size is None else self.file_size)
        return bytes(b)
