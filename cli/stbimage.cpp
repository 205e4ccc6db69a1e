// stb_image's code (Debian's libstb-dev header), built into the tool with
// its BMP reader only (PNG and JPEG are read by libpng and libjpeg-turbo),
// from memory. Built here rather than linked from libstb, so the fuzz build
// instruments it and no other format's reader is reachable.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb_image.h>
