// stb_image's code (Debian's libstb-dev header), built into the tool with
// only the readers whose pictures the window shows, from memory: BMP, PNG
// and JPEG. Built here rather than linked from libstb, so the fuzz build
// instruments it and no other format's reader is reachable.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#include <stb_image.h>
