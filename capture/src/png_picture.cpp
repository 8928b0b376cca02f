// PNG pictures: the raster of a snapshot, encoded by libpng. The library is loaded when the
// first PNG is written, so that a run that writes none does not load it at start-up; on Windows
// it is linked into the program, which then runs alone.
#ifndef _WIN32
#include <dlfcn.h>
#endif
#include <png.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrel/capture/aspect.h"
#include "kestrel/capture/output_file.h"
#include "kestrel/capture/pictures.h"
#include "kestrel/capture/raster.h"
#include "kestrel/pc/cp437.h"
#include "stretch.h"

namespace kestrel {
namespace {

// The libpng functions the encoder calls, from the library of the headers' version.
struct PngLibrary {
  decltype(&png_create_write_struct) create_write_struct = nullptr;
  decltype(&png_create_info_struct) create_info_struct = nullptr;
  decltype(&png_destroy_write_struct) destroy_write_struct = nullptr;
  decltype(&png_set_longjmp_fn) set_longjmp_fn = nullptr;
  decltype(&png_set_write_fn) set_write_fn = nullptr;
  decltype(&png_get_io_ptr) get_io_ptr = nullptr;
  decltype(&png_set_IHDR) set_IHDR = nullptr;
  decltype(&png_write_info) write_info = nullptr;
  decltype(&png_set_filler) set_filler = nullptr;
  decltype(&png_write_row) write_row = nullptr;
  decltype(&png_write_end) write_end = nullptr;
  std::string problem;  ///< why it could not be loaded; empty when it was
};

#ifndef _WIN32
#define KESTREL_STRING(x) #x
#define KESTREL_NAME(dll, so) "libpng" KESTREL_STRING(dll) ".so." KESTREL_STRING(so)
constexpr const char* kPngLibrary = KESTREL_NAME(PNG_LIBPNG_VER_DLLNUM, PNG_LIBPNG_VER_SONUM);
#undef KESTREL_NAME
#undef KESTREL_STRING
#endif

const PngLibrary& Png() {
  static PngLibrary png;
  static std::once_flag loaded;
  std::call_once(loaded, [] {
#ifdef _WIN32
    png.create_write_struct = &png_create_write_struct;
    png.create_info_struct = &png_create_info_struct;
    png.destroy_write_struct = &png_destroy_write_struct;
    png.set_longjmp_fn = &png_set_longjmp_fn;
    png.set_write_fn = &png_set_write_fn;
    png.get_io_ptr = &png_get_io_ptr;
    png.set_IHDR = &png_set_IHDR;
    png.write_info = &png_write_info;
    png.set_filler = &png_set_filler;
    png.write_row = &png_write_row;
    png.write_end = &png_write_end;
#else
    // Kept loaded for the rest of the process.
    void* const library = ::dlopen(kPngLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* error = ::dlerror();
      png.problem = error != nullptr ? error : std::string(kPngLibrary) + " cannot be loaded";
      return;
    }
    const auto find = [&](auto& function, const char* name) {
      function =
          reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(library, name));
      if (function == nullptr && png.problem.empty())
        png.problem = std::string(kPngLibrary) + " has no " + name;
    };
    find(png.create_write_struct, "png_create_write_struct");
    find(png.create_info_struct, "png_create_info_struct");
    find(png.destroy_write_struct, "png_destroy_write_struct");
    find(png.set_longjmp_fn, "png_set_longjmp_fn");
    find(png.set_write_fn, "png_set_write_fn");
    find(png.get_io_ptr, "png_get_io_ptr");
    find(png.set_IHDR, "png_set_IHDR");
    find(png.write_info, "png_write_info");
    find(png.set_filler, "png_set_filler");
    find(png.write_row, "png_write_row");
    find(png.write_end, "png_write_end");
#endif
  });
  return png;
}

}  // namespace

void WritePng(const std::filesystem::path& path, const ScreenCells& cells, std::uint8_t border,
              const PsfFont& font, int cell_width, LinkAtPath link, Aspect aspect) {
  // Blinking cells in their visible phase.
  Frame frame;
  frame.cells = cells;
  frame.border = border;
  Raster raster(font, cell_width);
  raster.Draw(frame);
  const PictureSize size = PngSize(aspect, raster.width(), raster.height());
  const int width = size.width, height = size.height;
  // Stretched to the aspect, or the raster's own pixels.
  std::vector<std::uint8_t> stretched;
  if (height != raster.height())
    stretched = StretchRows(raster.pixels(), raster.width(), raster.height(), height);
  // The PNG is made in memory and written whole, so that a failure to write names its reason.
  const PngLibrary& lib = Png();
  if (!lib.problem.empty())
    throw std::runtime_error("cannot write " + SafeText(path.string(), 200) + ": " + lib.problem);
  std::string encoded;
  png_structp png = lib.create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? lib.create_info_struct(png) : nullptr;
  if (info == nullptr) {
    lib.destroy_write_struct(&png, nullptr);
    throw std::runtime_error("cannot write " + SafeText(path.string(), 200) + ": out of memory");
  }
  // What png_jmpbuf does, through the loaded library.
  if (setjmp(*lib.set_longjmp_fn(png, longjmp, sizeof(jmp_buf)))) {
    lib.destroy_write_struct(&png, &info);
    throw std::runtime_error("cannot write " + SafeText(path.string(), 200) +
                             ": the PNG encoder failed");
  }
  lib.set_write_fn(
      png, &encoded,
      [](png_structp p, png_bytep data, png_size_t length) {
        static_cast<std::string*>(Png().get_io_ptr(p))
            ->append(reinterpret_cast<char*>(data), length);
      },
      nullptr);
  lib.set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  lib.write_info(png, info);
  lib.set_filler(png, 0, PNG_FILLER_AFTER);  // the raster's alpha bytes are not written
  for (int y = 0; y < height; ++y) {
    lib.write_row(png, (stretched.empty() ? raster.pixels().data() : stretched.data()) +
                           static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4);
  }
  lib.write_end(png, nullptr);
  lib.destroy_write_struct(&png, &info);
  WriteWholeFile(path, encoded, link);
}

}  // namespace kestrel
