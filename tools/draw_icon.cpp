// Draws the page's SVG icon as a square PNG of the given size, for the desktop's icon theme.
// Usage: quillcase_draw_icon <icon.svg> <pixels> <out.png>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "glib_util/glib_handle.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s <icon.svg> <pixels> <out.png>\n", argv[0]);
    return 2;
  }
  const int size = std::atoi(argv[2]);
  if (size <= 0) {
    std::fprintf(stderr, "bad size: %s\n", argv[2]);
    return 2;
  }
  quillcase::GErrorHandle error;
  const quillcase::GObjectHandle<GdkPixbuf> pixbuf(
      gdk_pixbuf_new_from_file_at_scale(argv[1], size, size, FALSE, error.out()));
  if (!pixbuf || !gdk_pixbuf_save(pixbuf.get(), argv[3], "png", error.out(), nullptr)) {
    std::fprintf(stderr, "cannot draw %s at %d pixels into %s: %s\n", argv[1], size, argv[3],
                 error ? error.get()->message : "unknown error");
    return 1;
  }
  return 0;
}
