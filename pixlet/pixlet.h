/* pixlet: a BMP codec plug-in (PE32 i386 DLL, module name "pixlet.dll").
 *
 * A host loads pixlet.dll and calls its four stdcall exports, which the DLL exports only under
 * their decorated names (see the PIXLET_EXPORT_* strings). This header serves C and C++ hosts
 * on Windows and on 32-bit Linux (through a PE loader), and the codec's own native build. */
#ifndef PIXLET_H
#define PIXLET_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) || defined(__i386__)
#  if defined(_MSC_VER)
#    define PIXLET_CALL __stdcall
#  else
#    define PIXLET_CALL __attribute__((stdcall))
#  endif
#else
#  define PIXLET_CALL /* 64-bit native builds have one calling convention */
#endif

/* A Windows host that links the import library (libpixlet.dll.a, or the pixlet.lib made from
 * pixlet.def) calls the four functions through its import table; the DLL's own build defines
 * PIXLET_BUILD_DLL. */
#if defined(_WIN32) && !defined(PIXLET_BUILD_DLL)
#  define PIXLET_IMPORT __declspec(dllimport)
#else
#  define PIXLET_IMPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The image descriptor, owned by the host and filled in place by LoadBMP. */
typedef struct BMPImage {
    uint8_t* pixels; /* height rows of width pixels, row 0 first, no row padding */
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel; /* 8 or 24 after a load (32 with BMP_OPT_READ_ALPHA); a save
                             target's low 16 bits: the output depth */
    int32_t status;       /* outcome of the last LoadBMP into this descriptor */
    uint8_t palette[768]; /* 256 entries of red, green, blue */
} BMPImage;

#if UINTPTR_MAX == 0xFFFFFFFFu
#  ifdef __cplusplus
static_assert(sizeof(BMPImage) == 788, "BMPImage is 788 bytes");
static_assert(offsetof(BMPImage, palette) == 20, "palette follows status");
#  else
_Static_assert(sizeof(BMPImage) == 788, "BMPImage is 788 bytes");
_Static_assert(offsetof(BMPImage, palette) == 20, "palette follows status");
#  endif
#endif

/* Status codes (BMPImage.status after LoadBMP). */
enum {
    BMP_OK = 0,           /* the image was loaded */
    BMP_ERR_OPEN = 1,     /* the file could not be opened */
    BMP_ERR_FORMAT = 2,   /* not a BMP file this codec reads, impossible dimensions, or a
                             Huffman code that does not exist */
    BMP_ERR_DEPTH = 3,    /* a bit count other than 8 or 24 (1, 2, 4, 8, 16, 24, 32, 64 with
                             BMP_OPT_READ_EXTENDED) */
    BMP_ERR_MEMORY = 4,   /* the kernel library gave no memory */
    BMP_ERR_READ = 5,     /* reading the file failed (with BMP_OPT_CHECK_LENGTH: the file ends
                             before the rows or the stream its headers promise) */
    BMP_ERR_TOO_LARGE = 6 /* width x height exceeds the BMP_OPT_MAX_PIXELS limit; nothing
                             was allocated */
};

/* Option codes for ConfigBMP. Every option is off (0) when the library is loaded; any nonzero
 * value turns one on. */
enum {
    BMP_OPT_FLIP = 4,           /* reverse the row order between file and memory */
    BMP_OPT_INVERT_PALETTE = 5, /* complement palette components on read and write */
    BMP_OPT_WRITE_HEADERS = 6,  /* SaveBMP writes the file and info headers (and masks) */
    BMP_OPT_WRITE_PALETTE = 7,  /* SaveBMP writes the palette of 8-bit output */
    BMP_OPT_PAD_ROWS = 8,       /* SaveBMP pads rows to the 4-byte stride */
    /* LoadBMP also reads what later BMP writers produce: info headers of 16, 52, 56, 64, 108
     * and 124 bytes; 1-, 2- and 4-bit rows, RLE8 and RLE4 streams and OS/2 Huffman 1D streams
     * (the fax code of 1-bit rows, white runs index 0), delivered as 8-bit palette indices
     * (pixels a stream leaves unset are index 0); 16- and 32-bit rows, BI_RGB or with bit-field
     * masks, delivered as 24-bit blue, green, red with each field scaled to 8 bits as
     * round(v * 255 / (2^n - 1)) and alpha dropped; OS/2 RLE24 streams as 24-bit pixels;
     * 64-bit rows (s2.13 linear values, each colour clamped to 0..1 and brought to 8-bit sRGB
     * by the standard transfer curve); top-down files of every uncompressed form; an embedded
     * PNG stream (BI_PNG, bottom-up, its size the header's; interlaced or not) as 8-bit
     * indices for palette and grey pictures, else 24-bit (32-bit with BMP_OPT_READ_ALPHA where
     * it has alpha or tRNS). Still refused: embedded JPEG pixels, top-down streams, unusable
     * masks (BMP_ERR_FORMAT). With it off, LoadBMP reads only uncompressed 8- and 24-bit rows
     * after a 40- or 12-byte header. */
    BMP_OPT_READ_EXTENDED = 9,
    /* With BMP_OPT_READ_EXTENDED: a file whose format carries alpha (bit fields with an alpha
     * mask that is one run of bits inside the pixel: BI_ALPHABITFIELDS, or BI_BITFIELDS in a
     * header of 56 bytes or more; 64-bit rows) loads as 32 bits per pixel: blue, green, red,
     * alpha, the alpha field scaled as the colours (64-bit: clamped to 0..1 and scaled
     * linearly, round(a * 255 / 8192)). Every other file, BI_RGB 32-bit rows whatever their
     * fourth byte holds included, loads exactly as with the option off. */
    BMP_OPT_READ_ALPHA = 10,
    /* SaveBMP also writes: 1- and 4-bit files from an 8-bit source whose indices all fit (2 or
     * 16 palette entries, biClrUsed 0; an index that does not fit: SaveBMP returns 1 before
     * any file exists); 32-bit files from a 32-bit source (blue, green, red, alpha) or a
     * 24-bit one (alpha 255), with a 124-byte header, BI_BITFIELDS, masks 00FF0000 0000FF00
     * 000000FF FF000000 and colour space sRGB; 24-, 16- (5-6-5) and 15-bit (5-5-5) files from
     * a 32-bit source, alpha dropped, each colour in its own field (a 24-bit source keeps the
     * default packing, its first byte in the red field). As by default, the header fields
     * describe the whole file whichever pieces options 6 to 8 leave out: bfOffBits counts the
     * masks and the palette. With this option biSizeImage is the pixel data as written (the
     * rows, padded or not as BMP_OPT_PAD_ROWS says, or the RLE stream) and bfSize is bfOffBits
     * + biSizeImage, so a file with headers and palette is exactly bfSize long. (With it off,
     * biSizeImage is width x height x bytes per pixel, the padding left out.) */
    BMP_OPT_WRITE_EXTENDED = 11,
    /* LoadBMP refuses with BMP_ERR_READ a file that ends before the last pixel row its
     * headers promise, and an RLE stream that ends before its end of bitmap or a Huffman
     * stream before its last row. With it off such a file loads, the missing pixels 0. */
    BMP_OPT_CHECK_LENGTH = 12,
    /* The value, taken as unsigned, is the largest width x height LoadBMP allocates for (0: no
     * limit); a larger image gives BMP_ERR_TOO_LARGE after the headers are read and checked
     * and before anything is allocated, so only `status` changes. */
    BMP_OPT_MAX_PIXELS = 13,
    /* With BMP_OPT_WRITE_EXTENDED: 8- and 4-bit output is an RLE8 or RLE4 stream (BI_RLE8,
     * BI_RLE4; 256 or 16 palette entries): encoded runs and absolute runs, an end of line after
     * every row and an end of bitmap after the last; BMP_OPT_PAD_ROWS does not apply. A row is
     * never longer than its repeats written as encoded runs alone. The stream is encoded
     * once into a block of 2 x width x height bytes and more (room for the longest stream);
     * without that memory, twice: once to measure it for the headers, which come first, once
     * as it is written. */
    BMP_OPT_WRITE_RLE = 14
};

/* Decorated export names, for GetProcAddress or a PE loader's export lookup. */
#define PIXLET_EXPORT_CONFIGBMP "_ConfigBMP@8"
#define PIXLET_EXPORT_FREEBMP "_FreeBMP@4"
#define PIXLET_EXPORT_LOADBMP "_LoadBMP@8"
#define PIXLET_EXPORT_SAVEBMP "_SaveBMP@12"

typedef void(PIXLET_CALL* LoadBMPProc)(const char* fileName, BMPImage* image);
/* SaveBMP(fileName, image, target) writes a file of target->width x target->height pixels at
 * the depth in target's low 16 bits and returns 0 on success, 1 on any failure.
 * Precondition: image->pixels holds at least target->width x target->height pixels at
 * image->bitsPerPixel, in unpadded rows as LoadBMP delivers them. SaveBMP reads that many
 * from the source's buffer and checks only that the pointer is not null; the source's own
 * width and height are not read, so a target larger than the source reads past its buffer. */
typedef int32_t(PIXLET_CALL* SaveBMPProc)(const char* fileName, const BMPImage* image,
                                          const BMPImage* target);
typedef void*(PIXLET_CALL* FreeBMPProc)(BMPImage* image);
typedef void(PIXLET_CALL* ConfigBMPProc)(uint32_t option, int32_t value);

/* Declarations for code linked with the codec itself (the DLL, its native build, or a host
 * linking an import library). Hosts that load the DLL at run time use the Proc types. */
PIXLET_IMPORT void PIXLET_CALL LoadBMP(const char* fileName, BMPImage* image);
PIXLET_IMPORT int32_t PIXLET_CALL SaveBMP(const char* fileName, const BMPImage* image,
                                          const BMPImage* target);
PIXLET_IMPORT void* PIXLET_CALL FreeBMP(BMPImage* image);
PIXLET_IMPORT void PIXLET_CALL ConfigBMP(uint32_t option, int32_t value);

#ifdef __cplusplus
}
#endif

#endif /* PIXLET_H */
