/*
 * Chooses the 256 colours of a world and encodes an indexed image as a PNG through libpng.
 * WritePng converts the palette, opens the output file and calls Encode, whose compressed bytes
 * reach that file through WriteData. An error inside libpng lands in OnError, which keeps the text
 * in the shared PngSink and jumps back into Encode; WritePng then abandons the file. Otherwise it
 * commits it.
 */
#include "render/png_output.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <vector>

#include "colour/colour.h"
#include "common/output_file.h"

namespace render {

namespace {

// One pointer to this struct serves libpng both as I/O pointer and as error pointer, so it must
// outlive the Encode call.
struct PngSink {
    common::OutputFile* out;
    std::string message;  // libpng's own complaint, if any
};

void WriteData(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    sink->out->Write(reinterpret_cast<const char*>(data), length);
}

// Passing a flush function, even an empty one, keeps libpng from its default, which would treat
// the I/O pointer as a FILE.
void FlushData(png_structp) {}

// libpng requires that an error handler does not return, hence the jump at the end.
void OnError(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    sink->message = message ? message : "PNG error";
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// Everything libpng needs is prepared before its jump buffer is set, so
// that a jump back skips no destructor.  Rows are enlarged one at a time
// into `row`, which holds one output row.
bool Encode(PngSink& sink, const Image& image, int scale, std::vector<png_byte>& row,
            const png_color* colours, const std::function<void(double)>& progress) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, OnError, OnWarning);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    const auto factor = static_cast<std::size_t>(scale);
    const auto width = static_cast<std::size_t>(image.width);
    png_set_write_fn(png, &sink, WriteData, FlushData);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width * factor),
                 static_cast<png_uint_32>(static_cast<std::size_t>(image.height) * factor), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_PLTE(png, info, colours, 256);
    png_write_info(png, info);
    for (std::size_t y = 0; y < static_cast<std::size_t>(image.height); ++y) {
        const std::uint8_t* source = &image.pixels[y * width];
        // Dividing by factor repeats each source pixel: with factor 3, output columns 0 to 2 read
        // source 0 and columns 3 to 5 read source 1.
        for (std::size_t x = 0; x < row.size(); ++x) row[x] = source[x / factor];
        for (std::size_t copy = 0; copy < factor; ++copy) png_write_row(png, row.data());
        if (progress && (y & 63) == 0)
            progress(static_cast<double>(y) / static_cast<double>(image.height));
    }
    if (progress) progress(1.0);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

Palette WorldPalette(const world::World& w) {
    Palette palette{};
    if (w.palette_loaded) {
        bool six_bit = true;
        for (const auto& entry : w.palette)
            for (std::uint8_t level : entry)
                if (level > 63) six_bit = false;
        // Adding 31 before the division rounds to the nearest level: 32 gives (8160 + 31) / 63 =
        // 130, and 63 gives 255.
        for (std::size_t i = 0; i < palette.size(); ++i)
            for (std::size_t c = 0; c < 3; ++c)
                palette[i][c] = six_bit ? static_cast<std::uint8_t>((w.palette[i][c] * 255 + 31) / 63)
                                        : w.palette[i][c];
        return palette;
    }
    const auto& builtin = colour::DefaultPalette();
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const scene::Float3& f = builtin[i];
        palette[i] = {static_cast<std::uint8_t>(std::lround(f.x * 255.0f)),
                      static_cast<std::uint8_t>(std::lround(f.y * 255.0f)),
                      static_cast<std::uint8_t>(std::lround(f.z * 255.0f))};
    }
    return palette;
}

bool WritePng(const Image& image, const Palette& palette, int scale, const std::string& path,
              std::string& error, const std::function<void(double)>& progress) {
    // A scale of 0 would make Encode divide by zero when it enlarges a row.
    if (scale < 1) scale = 1;
    std::vector<png_byte> row(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(scale));
    png_color colours[256];
    for (std::size_t i = 0; i < 256; ++i) colours[i] = {palette[i][0], palette[i][1], palette[i][2]};

    common::OutputFile out;
    if (!out.Open(path)) {
        error = out.ErrorText();
        return false;
    }
    PngSink sink{&out, {}};
    if (!Encode(sink, image, scale, row, colours, progress)) {
        out.Abandon();
        // Encode can also fail without OnError having run, when libpng cannot allocate its
        // structures; the general text covers that case.
        error = path + ": " + (sink.message.empty() ? std::string("cannot encode the PNG") : sink.message);
        return false;
    }
    if (!out.Commit()) {
        error = out.ErrorText();
        return false;
    }
    return true;
}

}  // namespace render
