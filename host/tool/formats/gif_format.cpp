// GIF through giflib: the first frame, on the logical screen (outside the frame: the
// transparent colour when the frame has one, the background colour otherwise).
#include <gif_lib.h>

#include <cstring>
#include <new>

#include "formats.h"

namespace pxtool {

namespace {

// A read position over the whole file in memory; `at` never passes `size`, which keeps the
// subtraction in ReadBytes from wrapping.
struct GifSource {
    const uint8_t* data;
    std::size_t size, at;
};

// The read callback given to giflib. Near the end it returns fewer bytes than asked (10 when 255
// are wanted and 10 are left), which giflib takes as a failed read.
int ReadBytes(GifFileType* gif, GifByteType* into, int length) {
    auto* source = static_cast<GifSource*>(gif->UserData);
    const std::size_t left = source->size - source->at;
    const std::size_t n = length < 0 ? 0 : std::size_t(length) < left ? std::size_t(length) : left;
    std::memcpy(into, source->data + source->at, n);
    source->at += n;
    return int(n);
}

std::string Reason(const char* what, int error) {
    const char* text = GifErrorString(error);
    return std::string(what) + ": " + (text != nullptr ? text : "unknown error");
}

// Walks the records in file order up to the first picture. A transparent index set by an extension
// on the way is handed to ReadImage, since the control block comes before the picture it
// describes. The handle stays the caller's to close.
class FirstFrame {
public:
    FirstFrame(GifFileType* gif, const ReadLimits& limits) : gif_(gif), limits_(limits) {}

    bool Read(Picture& picture, std::string& why) {
        int transparent = -1;
        for (;;) {
            GifRecordType type;
            if (DGifGetRecordType(gif_, &type) == GIF_ERROR) {
                why = Reason("the file ends or is damaged before its first picture", gif_->Error);
                return false;
            }
            if (type == TERMINATE_RECORD_TYPE) {
                why = "the file holds no picture";
                return false;
            }
            if (type == EXTENSION_RECORD_TYPE) {
                if (!ReadExtension(transparent, why)) return false;
                continue;
            }
            if (type == IMAGE_DESC_RECORD_TYPE) return ReadImage(transparent, picture, why);
        }
    }

private:
    bool ReadExtension(int& transparent, std::string& why) {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif_, &code, &block) == GIF_ERROR) {
            why = Reason("a damaged extension", gif_->Error);
            return false;
        }
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
            GraphicsControlBlock control;
            // The first byte of a block is its length and the data follows it. The index comes
            // back as -1 when the block names no transparent colour.
            if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
                transparent = control.TransparentColor;
            }
        }
        // The remaining sub-blocks must be read to the end, where giflib sets the pointer to null;
        // otherwise the next record would be sought in the middle of this extension.
        while (block != nullptr) {
            if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR) {
                why = Reason("a damaged extension", gif_->Error);
                return false;
            }
        }
        return true;
    }

    bool ReadImage(int transparent, Picture& picture, std::string& why) {
        if (DGifGetImageDesc(gif_) == GIF_ERROR) {
            why = Reason("a damaged image descriptor", gif_->Error);
            return false;
        }
        const GifImageDesc& frame = gif_->Image;
        const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif_->SColorMap;
        if (map == nullptr || map->ColorCount < 1) {
            why = "the picture has no colour table";
            return false;
        }
        // A screen smaller than its first frame (some writers leave it 0) takes the frame's size.
        const int64_t right = int64_t(frame.Left) + frame.Width;
        const int64_t bottom = int64_t(frame.Top) + frame.Height;
        // With a screen of 0 and a frame 100 wide at left 10, the width is 110, so the frame fits
        // with its offset.
        const int64_t width = gif_->SWidth >= right ? gif_->SWidth : right;
        const int64_t height = gif_->SHeight >= bottom ? gif_->SHeight : bottom;
        // Checked before Allocate, so that a size over the limits costs no memory.
        why = CheckSize(uint64_t(width), uint64_t(height), limits_);
        if (!why.empty()) return false;
        if (frame.Width < 1 || frame.Height < 1) {
            why = "the first frame is empty";
            return false;
        }
        picture.Allocate(int32_t(width), int32_t(height), Layout::kPalette);
        // All 256 entries exist while the pixels are filled in, so an index from 0 to 255 can be
        // written without a further test.
        picture.palette.assign(256, Colour{});
        for (int i = 0; i < map->ColorCount && i < 256; ++i) {
            const GifColorType& c = map->Colors[i];
            picture.palette[i] = Colour{c.Red, c.Green, c.Blue, 255};
        }
        // A background index outside the table falls back to 0.
        int fill = gif_->SBackGroundColor < map->ColorCount ? gif_->SBackGroundColor : 0;
        if (transparent >= 0 && transparent < 256) {
            picture.palette[transparent].a = 0;
            fill = transparent;
        }
        std::memset(picture.pixels.data(), fill, picture.pixels.size());
        std::vector<GifPixelType> line(std::size_t(frame.Width));
        // Interlaced frames send every eighth row from 0, then from 4, every fourth from 2,
        // every second from 1.
        static const int kStart[] = {0, 4, 2, 1}, kStep[] = {8, 8, 4, 2};
        const int passes = frame.Interlace ? 4 : 1;
        // A 10-row interlaced frame arrives as rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9; a
        // plain one takes a single pass of step 1.
        for (int pass = 0; pass < passes; ++pass) {
            const int start = frame.Interlace ? kStart[pass] : 0;
            const int step = frame.Interlace ? kStep[pass] : 1;
            for (int y = start; y < frame.Height; y += step) {
                if (DGifGetLine(gif_, line.data(), frame.Width) == GIF_ERROR) {
                    why = Reason("the first frame is cut short or damaged", gif_->Error);
                    return false;
                }
                uint8_t* row = picture.Row(frame.Top + y) + frame.Left;
                for (int x = 0; x < frame.Width; ++x) {
                    // An index past the colour table would have no colour, so it takes the fill.
                    row[x] = line[x] < map->ColorCount ? line[x] : uint8_t(fill);
                }
            }
        }
        // The picture keeps only as many palette entries as the colour table has.
        picture.palette.resize(std::size_t(map->ColorCount < 256 ? map->ColorCount : 256));
        if (transparent >= int(picture.palette.size())) picture.palette.resize(transparent + 1);
        return true;
    }

    GifFileType* gif_;
    const ReadLimits& limits_;
};

}  // namespace

bool ReadGif(const uint8_t* data, std::size_t size, const ReadLimits& limits, Picture& picture,
             std::string& why) {
    GifSource source{data, size, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&source, ReadBytes, &error);
    if (gif == nullptr) {
        why = Reason("not a GIF file giflib reads", error);
        return false;
    }
    bool ok = false;
    // Caught here so that DGifCloseFile below still runs when memory gives out.
    try {
        ok = FirstFrame(gif, limits).Read(picture, why);
    } catch (const std::bad_alloc&) {
        why = "not enough memory";
    }
    DGifCloseFile(gif, &error);
    // A failure may come after some rows were decoded, so the partial picture is dropped.
    if (!ok) picture = Picture{};
    return ok;
}

}  // namespace pxtool
