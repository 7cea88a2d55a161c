/*
 * Turns encoded images into premultiplied 32-bit pixels. Both entry points lay a decoder over the
 * caller's bytes and have each frame converted by read_pixels. For a GIF, decode_gif then builds
 * every frame on a canvas that carries over from one frame to the next; other formats give their
 * first frame alone. Finished pictures are shared through a cache that holds them weakly, so the
 * callers' pointers decide how long one lives. The cache has no lock and relies on calls from a
 * single thread.
 */
#include "pictures_wic.h"

#include "win32.h"

#include <objbase.h>
#include <propvarutil.h>
#include <wincodec.h>

#include <algorithm>
#include <map>
#include <string>

namespace ui::win32 {
namespace {

// A COM pointer that releases what it holds.
template <class T>
class Com {
public:
    Com() = default;
    // A copy would release the same reference twice.
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() {
        if (p_) p_->Release();
    }
    // For out parameters: the callee stores a pointer whose reference this object then owns. What
    // was held before is released first, so one object can be filled again.
    T** put() {
        if (p_) p_->Release();
        p_ = nullptr;
        return &p_;
    }
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// Created at the first call, and the result is kept even when it is null. COM must therefore be
// initialised on the thread before the first picture is decoded.
IWICImagingFactory* factory() {
    static IWICImagingFactory* f = [] {
        IWICImagingFactory* made = nullptr;
        CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                         reinterpret_cast<void**>(&made));
        return made;  // kept for the program's life
    }();
    return f;
}

// A decoder over the bytes (which must outlive it).
bool open_decoder(const std::vector<unsigned char>& bytes, Com<IWICStream>& stream, Com<IWICBitmapDecoder>& decoder) {
    IWICImagingFactory* f = factory();
    // The stream takes its length as a DWORD, so larger input is refused before the cast.
    if (!f || bytes.empty() || bytes.size() > 0x7FFFFFFF) return false;
    if (FAILED(f->CreateStream(stream.put()))) return false;
    // The stream reads the caller's bytes in place and makes no copy; the const_cast is there
    // because the parameter is not const.
    if (FAILED(stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), DWORD(bytes.size())))) return false;
    return SUCCEEDED(f->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnLoad, decoder.put()));
}

// The source's pixels as premultiplied BGRA.
bool read_pixels(IWICBitmapSource* source, Pixels& out) {
    Com<IWICFormatConverter> converter;
    if (FAILED(factory()->CreateFormatConverter(converter.put()))) return false;
    if (FAILED(converter->Initialize(source, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom)))
        return false;
    UINT w = 0, h = 0;
    // The limit also keeps the byte counts below within a UINT: 16384 * 16384 * 4 is 2^30.
    if (FAILED(converter->GetSize(&w, &h)) || w == 0 || h == 0 || w > 16384 || h > 16384) return false;
    out.size = {int(w), int(h)};
    out.bgra.assign(size_t(w) * h, 0);
    return SUCCEEDED(converter->CopyPixels(nullptr, w * 4, UINT(out.bgra.size() * 4),
                                           reinterpret_cast<BYTE*>(out.bgra.data())));
}

// An unsigned number of the frame's metadata at `query` ("/imgdesc/Left"); `fallback` without it.
UINT metadata_number(IWICMetadataQueryReader* reader, const wchar_t* query, UINT fallback) {
    // A null reader is allowed: callers pass on whatever their query for one left behind.
    if (!reader) return fallback;
    PROPVARIANT value;
    PropVariantInit(&value);
    UINT result = fallback;
    if (SUCCEEDED(reader->GetMetadataByName(query, &value))) {
        switch (value.vt) {
            case VT_UI1: result = value.bVal; break;
            case VT_UI2: result = value.uiVal; break;
            case VT_UI4: result = value.ulVal; break;
            case VT_BOOL: result = value.boolVal ? 1 : 0; break;
            // Values of other types leave the fallback in place.
            default: break;
        }
    }
    PropVariantClear(&value);
    return result;
}

bool is_gif(IWICBitmapDecoder* decoder) {
    GUID format{};
    return SUCCEEDED(decoder->GetContainerFormat(&format)) && IsEqualGUID(format, GUID_ContainerFormatGif);
}

// Draws a frame's pixels at (left, top) over the canvas (premultiplied "over").
void draw_over(Pixels& canvas, const Pixels& frame, int left, int top) {
    for (int y = 0; y < frame.size.height; ++y) {
        const int cy = top + y;
        // Parts of a frame that lie outside the canvas are dropped, so offsets from the file
        // cannot lead to a write beyond the pixels.
        if (cy < 0 || cy >= canvas.size.height) continue;
        for (int x = 0; x < frame.size.width; ++x) {
            const int cx = left + x;
            if (cx < 0 || cx >= canvas.size.width) continue;
            const uint32_t src = frame.bgra[size_t(y) * frame.size.width + x];
            const uint32_t alpha = src >> 24;
            uint32_t& dst = canvas.bgra[size_t(cy) * canvas.size.width + cx];
            if (alpha == 255) {
                dst = src;
            } else if (alpha != 0) {
                uint32_t out = 0;
                for (int shift = 0; shift < 32; shift += 8) {
                    const uint32_t d = (dst >> shift) & 0xFF, s = (src >> shift) & 0xFF;
                    // Each channel, alpha included, becomes s + d * (255 - alpha) / 255, the
                    // division rounded by shifts. With d 200, s 100 and alpha 128, v is 25400, the
                    // shifted term 100 and the result 200. The cap at 255 keeps a sum from
                    // spilling into the next channel.
                    const uint32_t v = d * (255 - alpha);
                    out |= std::min<uint32_t>(255, s + ((v + (v >> 8) + 0x80) >> 8)) << shift;
                }
                dst = out;
            }
        }
    }
}

// Makes the part of the rectangle that lies on the canvas fully transparent.
void clear_area(Pixels& canvas, int left, int top, int width, int height) {
    for (int y = std::max(0, top); y < std::min(canvas.size.height, top + height); ++y)
        for (int x = std::max(0, left); x < std::min(canvas.size.width, left + width); ++x)
            canvas.bgra[size_t(y) * canvas.size.width + x] = 0;
}

void decode_gif(IWICBitmapDecoder* decoder, UINT count, WicPicture& picture) {
    Com<IWICMetadataQueryReader> global;
    decoder->GetMetadataQueryReader(global.put());
    Pixels canvas;
    // A missing screen size reads as 0, and the first frame's size then takes its place.
    canvas.size = {int(metadata_number(global.get(), L"/logscrdesc/Width", 0)),
                   int(metadata_number(global.get(), L"/logscrdesc/Height", 0))};
    for (UINT i = 0; i < count; ++i) {
        Com<IWICBitmapFrameDecode> frame;
        // A frame that fails ends the loop, but the frames before it are kept.
        if (FAILED(decoder->GetFrame(i, frame.put()))) break;
        Pixels pixels;
        if (!read_pixels(frame.get(), pixels)) break;
        Com<IWICMetadataQueryReader> meta;
        frame->GetMetadataQueryReader(meta.put());
        const int left = int(metadata_number(meta.get(), L"/imgdesc/Left", 0));
        const int top = int(metadata_number(meta.get(), L"/imgdesc/Top", 0));
        const UINT delay = metadata_number(meta.get(), L"/grctlext/Delay", 0);  // hundredths
        const UINT disposal = metadata_number(meta.get(), L"/grctlext/Disposal", 0);
        if (canvas.size.width <= 0 || canvas.size.height <= 0) canvas.size = pixels.size;
        if (canvas.bgra.empty()) canvas.bgra.assign(size_t(canvas.size.width) * canvas.size.height, 0);
        // Copied before the frame is drawn, because disposal 3 brings this state back.
        const Pixels before = canvas;
        draw_over(canvas, pixels, left, top);
        // Stored after drawing and before disposal, which only changes what the next frame is
        // drawn on. If frame 1 has disposal 3, it shows over frame 0, and frame 2 starts again
        // without it.
        picture.frames.push_back(canvas);
        picture.sizes.push_back(canvas.size);
        // A delay of 12 hundredths is 120 ms; anything below kShortestFrameMs is raised to it.
        picture.delays_ms.push_back(std::max(int(delay) * 10, kShortestFrameMs));
        if (disposal == 2) clear_area(canvas, left, top, pixels.size.width, pixels.size.height);  // to the background
        if (disposal == 3) canvas = before;                                                       // to the previous
    }
}

}  // namespace

std::shared_ptr<const WicPicture> decode_wic_picture(const std::vector<unsigned char>& bytes) {
    // Shared by the sprites that show a picture while any does (all the balloons of one letter).
    static std::map<std::vector<unsigned char>, std::weak_ptr<const WicPicture>> cache;
    // The key is the whole content, so equal bytes from different vectors find the same picture.
    // An entry whose picture has gone is decoded anew and overwritten below.
    if (auto hit = cache.find(bytes); hit != cache.end()) {
        if (auto alive = hit->second.lock()) return alive;
    }
    Com<IWICStream> stream;
    Com<IWICBitmapDecoder> decoder;
    if (!open_decoder(bytes, stream, decoder)) return nullptr;
    UINT count = 0;
    if (FAILED(decoder->GetFrameCount(&count)) || count == 0) return nullptr;
    auto picture = std::make_shared<WicPicture>();
    if (is_gif(decoder.get())) {
        decode_gif(decoder.get(), count, *picture);
    } else {
        Com<IWICBitmapFrameDecode> frame;
        Pixels pixels;
        if (SUCCEEDED(decoder->GetFrame(0, frame.put())) && read_pixels(frame.get(), pixels)) {
            picture->sizes.push_back(pixels.size);
            // A still gets a delay too, so that sizes, delays and frames keep the same length.
            picture->delays_ms.push_back(kShortestFrameMs);
            picture->frames.push_back(std::move(pixels));
        }
    }
    // Failures are not cached; the next call with these bytes tries again.
    if (picture->frames.empty()) return nullptr;
    // Each key is a full copy of an image's bytes, so the entries of pictures no longer in use are
    // dropped whenever a new one is added.
    std::erase_if(cache, [](const auto& entry) { return entry.second.expired(); });
    cache[bytes] = picture;
    return picture;
}

// Decodes anew at each call, without the cache. A GIF's first frame comes in its own size, not
// placed on the logical screen.
Pixels decode_still(const std::vector<unsigned char>& bytes) {
    Pixels out;
    Com<IWICStream> stream;
    Com<IWICBitmapDecoder> decoder;
    Com<IWICBitmapFrameDecode> frame;
    if (open_decoder(bytes, stream, decoder) && SUCCEEDED(decoder->GetFrame(0, frame.put()))) read_pixels(frame.get(), out);
    return out;
}

}  // namespace ui::win32
