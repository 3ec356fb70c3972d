// stb_image (Debian's libstb-dev), compiled in as the decoder a user might pick instead.
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
