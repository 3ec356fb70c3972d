// The reference decoder the tests compare pixels with, and the reader of the suite's PNG pictures.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_PNG
#include <stb/stb_image.h>
