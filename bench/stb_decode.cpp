// stb_decode FILE: the whole-process baseline of a pxhost load, a program that decodes one
// image with stb_image's stbi_load and prints its size, as a small tool built on it would.
#include <cstdio>

#include <stb_image.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: stb_decode FILE\n");
        return 2;
    }
    int width = 0, height = 0, channels = 0;
    unsigned char* pixels = stbi_load(argv[1], &width, &height, &channels, 0);
    if (pixels == nullptr) {
        std::fprintf(stderr, "stb_decode: %s: %s\n", argv[1], stbi_failure_reason());
        return 4;
    }
    std::printf("%s: width=%d height=%d channels=%d\n", argv[1], width, height, channels);
    stbi_image_free(pixels);
    return 0;
}
