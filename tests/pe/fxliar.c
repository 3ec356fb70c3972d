/* Fixture plug-in with pixlet's four decorated exports, whose LoadBMP reports success with
 * a descriptor no image has: the file name picks which ("zero" 0 x 5, "huge" 65536 x 65536
 * at 24 bits, "negative" -4 x 3, "depth" 16 bits per pixel, anything else 2 x 2 without
 * pixels). A host must refuse each
 * before it sizes a buffer or a file from them. */
#include <stdint.h>

typedef struct {
    uint8_t* pixels;
    int32_t width, height, bitsPerPixel, status;
    uint8_t palette[768];
} Image;

static uint8_t pixels[12];

int __stdcall LiarEntry(void* module, uint32_t reason, void* reserved) {
    (void)module;
    (void)reserved;
    return reason == 1;
}

static int Contains(const char* text, const char* word) {
    for (; *text; ++text) {
        const char* a = text;
        const char* b = word;
        while (*a && *b && *a == *b) ++a, ++b;
        if (!*b) return 1;
    }
    return 0;
}

void __stdcall LiarLoad(const char* name, Image* image) {
    image->status = 0;
    image->bitsPerPixel = 24;
    image->pixels = pixels;
    if (Contains(name, "zero")) {
        image->width = 0, image->height = 5;
    } else if (Contains(name, "huge")) {
        image->width = 65536, image->height = 65536;
    } else if (Contains(name, "negative")) {
        image->width = -4, image->height = 3;
    } else if (Contains(name, "depth")) {
        image->width = 2, image->height = 2, image->bitsPerPixel = 16;
    } else {
        image->width = 2, image->height = 2, image->pixels = 0;
    }
}

int32_t __stdcall LiarSave(const char* name, const void* image, const void* target) {
    (void)name;
    (void)image;
    (void)target;
    return 1;
}

void* __stdcall LiarFree(void* image) {
    (void)image;
    return 0;
}

void __stdcall LiarConfig(uint32_t option, int32_t value) {
    (void)option;
    (void)value;
}
