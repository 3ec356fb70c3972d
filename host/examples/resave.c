/* resave IN.bmp OUT.bmp DEPTH: a Windows host of pixlet.dll that links its import library
 * (libpixlet.dll.a, or pixlet.lib made from pixlet.def) and calls the exports by name, with no
 * GetProcAddress. It loads IN.bmp with the extended reading and saves it as a standard BMP
 * file at DEPTH bits (8 for an 8-bit image; 15, 16 or 24 for a 24-bit one), in true colours,
 * with the extended writer, whose headers count the row padding.
 * The file is C and C++ alike. Exit status: 0 saved, 1 bad arguments, 2 refused, 3 not saved. */
#include <stdio.h>
#include <stdlib.h>

#include "pixlet.h"

/* A loaded 24-bit pixel holds blue first, as in the file; the 15- and 16-bit writer takes the
 * first byte as red. */
static void SwapRedAndBlue(BMPImage* image) {
    uint8_t* p = image->pixels;
    uint8_t* end = p + (size_t)image->width * (size_t)image->height * 3;
    for (; p != end; p += 3) {
        const uint8_t first = p[0];
        p[0] = p[2];
        p[2] = first;
    }
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: resave IN.bmp OUT.bmp DEPTH\n");
        return 1;
    }
    const int depth = atoi(argv[3]);
    static BMPImage image; /* 788 bytes, zeroed */
    ConfigBMP(BMP_OPT_READ_EXTENDED, 1);
    LoadBMP(argv[1], &image);
    printf("%s: status=%d width=%d height=%d bpp=%d\n", argv[1], (int)image.status,
           (int)image.width, (int)image.height, (int)image.bitsPerPixel);
    if (image.status != BMP_OK) return 2;

    static BMPImage target;
    target.width = image.width;
    target.height = image.height;
    target.bitsPerPixel = depth;
    ConfigBMP(BMP_OPT_WRITE_HEADERS, 1);
    ConfigBMP(BMP_OPT_WRITE_PALETTE, 1);
    ConfigBMP(BMP_OPT_PAD_ROWS, 1);
    ConfigBMP(BMP_OPT_WRITE_EXTENDED, 1);
    const int swap = image.bitsPerPixel == 24 && (depth == 15 || depth == 16);
    if (swap) SwapRedAndBlue(&image);
    const int failed = SaveBMP(argv[2], &image, &target);
    printf("%s: save=%d\n", argv[2], (int)failed);
    FreeBMP(&image);
    return failed ? 3 : 0;
}
