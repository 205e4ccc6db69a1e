// stb_image_write's code (Debian's libstb-dev header), for the fixtures and
// fuzz seeds that need a BMP, PNG or JPEG of known pixels.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>
