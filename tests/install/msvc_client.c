/* A Windows host as MSVC builds one: compiled for i686-pc-windows-msvc (as C and as C++) and
 * linked by lld-link against the pixlet.lib made from the installed pixlet.def. It has no C
 * runtime, so it takes no arguments: it loads in.bmp, saves it as out.bmp at 16 bits in true
 * colours, and returns 0 for a save, 10 + the status for a refused load, 2 for a failed save. */
#include "pixlet.h"

static BMPImage image, target; /* zeroed, without a memset the runtime would supply */

#ifdef __cplusplus
extern "C"
#endif
    int __stdcall client_main(void* environment) {
    (void)environment;
    ConfigBMP(BMP_OPT_READ_EXTENDED, 1);
    LoadBMP("in.bmp", &image);
    if (image.status != BMP_OK) return 10 + image.status;
    /* The 15- and 16-bit writer takes the first byte of a pixel as red. */
    for (int32_t i = 0; i < image.width * image.height * 3; i += 3) {
        const uint8_t blue = image.pixels[i];
        image.pixels[i] = image.pixels[i + 2];
        image.pixels[i + 2] = blue;
    }
    target.width = image.width;
    target.height = image.height;
    target.bitsPerPixel = 16;
    ConfigBMP(BMP_OPT_WRITE_HEADERS, 1);
    ConfigBMP(BMP_OPT_PAD_ROWS, 1);
    ConfigBMP(BMP_OPT_WRITE_EXTENDED, 1);
    const int32_t failed = SaveBMP("out.bmp", &image, &target);
    FreeBMP(&image);
    return failed ? 2 : 0;
}
