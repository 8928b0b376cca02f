// PNG pictures: the raster of a snapshot, encoded by libpng.
#include <png.h>

#include <stdexcept>
#include <string>

#include "kestrel/capture/output_file.h"
#include "kestrel/capture/pictures.h"
#include "kestrel/capture/raster.h"

namespace kestrel {

void WritePng(const std::filesystem::path& path, const ScreenCells& cells, std::uint8_t border,
              const PsfFont& font, int cell_width, LinkAtPath link) {
  // Blinking cells in their visible phase.
  Frame frame;
  frame.cells = cells;
  frame.border = border;
  Raster raster(font, cell_width);
  raster.Draw(frame);
  const int width = raster.width(), height = raster.height();
  const std::uint8_t* pixels = raster.pixels().data();
  // The PNG is made in memory and written whole, so that a failure to write names its reason.
  std::string encoded;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    throw std::runtime_error("cannot write " + path.string() + ": out of memory");
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("cannot write " + path.string() + ": the PNG encoder failed");
  }
  png_set_write_fn(
      png, &encoded,
      [](png_structp p, png_bytep data, png_size_t length) {
        static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<char*>(data), length);
      },
      nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_filler(png, 0, PNG_FILLER_AFTER);  // the raster's alpha bytes are not written
  for (int y = 0; y < height; ++y)
    png_write_row(png, pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  WriteWholeFile(path, encoded, link);
}

}  // namespace kestrel
