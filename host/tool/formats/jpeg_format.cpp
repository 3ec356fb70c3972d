// JPEG through libjpeg(-turbo). Its errors end in error_exit, which jumps back to the one
// setjmp of each function; a warning of damage (a file cut short, corrupt data) is refused as
// well, since libjpeg would otherwise fill the rest of the picture with grey and call it read.
// jpeglib.h uses size_t and FILE without including their headers.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
// jerror.h after jpeglib.h, which it needs.
#include <jerror.h>
#include <new>

#include "formats.h"

namespace pxtool {

namespace {

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char why[JMSG_LENGTH_MAX] = {};
};

void OnErrorExit(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->why);
    std::longjmp(error->jump, 1);
}

void OnMessage(j_common_ptr info, int level) {
    // A warning means damaged data (a file cut short, a corrupt segment), except stray bytes
    // between segments, which some writers leave and which lose nothing.
    if (level < 0 && info->err->msg_code != JWRN_EXTRANEOUS_DATA) OnErrorExit(info);
}

void SetUpErrors(JpegError& error) {
    jpeg_std_error(&error.manager);
    error.manager.error_exit = OnErrorExit;
    error.manager.emit_message = OnMessage;
}

// Adobe's CMYK JPEGs store the inks inverted (255 is no ink), which every writer of them does.
void CmykToRgb(const uint8_t* cmyk, uint8_t* rgb, std::size_t count, bool inverted) {
    for (std::size_t i = 0; i < count; ++i, cmyk += 4, rgb += 3) {
        unsigned c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        rgb[0] = uint8_t((c * k + 127) / 255);
        rgb[1] = uint8_t((m * k + 127) / 255);
        rgb[2] = uint8_t((y * k + 127) / 255);
    }
}

bool Decode(jpeg_decompress_struct& info, const ReadLimits& limits, Picture& picture,
            std::vector<uint8_t>& cmykRow, std::string& why) {
    why = CheckSize(info.image_width, info.image_height, limits);
    if (!why.empty()) return false;
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    const bool grey = info.jpeg_color_space == JCS_GRAYSCALE;
    info.out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_RGB;
    picture.Allocate(int32_t(info.image_width), int32_t(info.image_height),
                     grey ? Layout::kGrey : Layout::kRgb);
    if (cmyk) cmykRow.resize(std::size_t(info.image_width) * 4);
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
        uint8_t* row = picture.Row(int32_t(info.output_scanline));
        JSAMPROW into = cmyk ? cmykRow.data() : row;
        jpeg_read_scanlines(&info, &into, 1);
        if (cmyk) CmykToRgb(cmykRow.data(), row, info.image_width, info.saw_Adobe_marker);
    }
    jpeg_finish_decompress(&info);
    return true;
}

}  // namespace

bool ReadJpeg(const uint8_t* data, std::size_t size, const ReadLimits& limits, Picture& picture,
              std::string& why) {
    jpeg_decompress_struct info;
    JpegError error;
    SetUpErrors(error);
    info.err = &error.manager;
    std::vector<uint8_t> cmykRow;
    cmykRow.reserve(1);
    volatile bool ok = false;
    if (setjmp(error.jump) == 0) {
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
        jpeg_read_header(&info, TRUE);
        try {
            ok = Decode(info, limits, picture, cmykRow, why);
        } catch (const std::bad_alloc&) {
            why = "not enough memory";
        }
    } else {
        why = error.why;
    }
    jpeg_destroy_decompress(&info);
    if (!ok) picture = Picture{};
    return ok;
}

bool WriteJpeg(const Picture& source, const WriteOptions& options, std::vector<uint8_t>& out,
               std::string& why) {
    // JPEG holds no alpha and no palette: grey stays grey, everything else becomes RGB.
    const Picture picture = WithoutAlpha(source);
    const bool grey = picture.layout == Layout::kGrey;
    const std::vector<uint8_t> samples = grey ? picture.pixels : ToRgb(picture);
    const std::size_t rowBytes = std::size_t(picture.width) * (grey ? 1 : 3);
    jpeg_compress_struct info;
    JpegError error;
    SetUpErrors(error);
    info.err = &error.manager;
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    volatile bool ok = false;
    if (setjmp(error.jump) == 0) {
        jpeg_create_compress(&info);
        jpeg_mem_dest(&info, &buffer, &length);
        info.image_width = JDIMENSION(picture.width);
        info.image_height = JDIMENSION(picture.height);
        info.input_components = grey ? 1 : 3;
        info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_set_defaults(&info);
        if (options.quality >= 0) jpeg_set_quality(&info, options.quality, TRUE);
        jpeg_start_compress(&info, TRUE);
        while (info.next_scanline < info.image_height) {
            JSAMPROW row = const_cast<JSAMPROW>(samples.data() + info.next_scanline * rowBytes);
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
        ok = true;
    } else {
        why = error.why;
    }
    jpeg_destroy_compress(&info);
    if (ok) out.assign(buffer, buffer + length);
    std::free(buffer);
    return ok;
}

}  // namespace pxtool
