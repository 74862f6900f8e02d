/*
 * Turns PNG or JPEG bytes in memory into an image, after checking the sides that the header
 * declares. decode first parses the header by hand, without calling either library, and goes on
 * only when both sides are from 1 to maxSide. The signature then selects the libpng or the libjpeg
 * route, and each route checks the sides again as its library reports them. Fatal libjpeg errors
 * come back through a long jump, so that route decodes into a plain byte buffer and builds the
 * image only afterwards.
 */
#include "PictureDecoder.h"

#include <csetjmp>
#include <cstring>

#include <png.h>
// jpeglib.h needs size_t and FILE declared first.
#include <cstdio>
#include <jpeglib.h>

namespace
{
uint32_t bigEndian32 (const uint8_t* p) noexcept
{
    // The casts come before the shifts because a first byte of 0x80 or more, shifted by 24, would
    // not fit a signed int. The bytes 00 00 02 80 give 640.
    return ((uint32_t) p[0] << 24) | ((uint32_t) p[1] << 16) | ((uint32_t) p[2] << 8) | (uint32_t) p[3];
}

int bigEndian16 (const uint8_t* p) noexcept
{
    return (p[0] << 8) | p[1];
}

bool isPng (const uint8_t* d, size_t size) noexcept
{
    static const uint8_t signature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };
    // The size test must stay first, as it keeps memcmp from reading past the end of short data.
    return size >= sizeof (signature) && std::memcmp (d, signature, sizeof (signature)) == 0;
}

bool isJpeg (const uint8_t* d, size_t size) noexcept
{
    return size >= 3 && d[0] == 0xff && d[1] == 0xd8 && d[2] == 0xff;
}

bool isStartOfFrame (uint8_t marker) noexcept
{
    // The three excluded codes lie in the same range but carry tables or are reserved, so they
    // hold no picture size.
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

std::optional<juce::Rectangle<int>> readPngSize (const uint8_t* d, size_t size)
{
    // 24 bytes are the 8 of the signature, 4 of chunk length, 4 of chunk type, then width at
    // offset 16 and height at offset 20.
    if (size < 24 || ! isPng (d, size) || std::memcmp (d + 12, "IHDR", 4) != 0)
        return {};

    // Sides past the int range count as the largest int: too large either way.
    const auto limit = (uint32_t) std::numeric_limits<int>::max();
    return juce::Rectangle<int> ((int) juce::jmin (bigEndian32 (d + 16), limit), (int) juce::jmin (bigEndian32 (d + 20), limit));
}

std::optional<juce::Rectangle<int>> readJpegSize (const uint8_t* d, size_t size)
{
    if (size < 4 || d[0] != 0xff || d[1] != 0xd8)
        return {};

    size_t pos = 2;

    // Walks from segment to segment. Four bytes are needed for a marker and its length; data that
    // ends earlier leaves the loop and yields nothing.
    while (pos + 4 <= size)
    {
        if (d[pos] != 0xff)
            return {};

        const auto marker = d[pos + 1];

        if (marker == 0xff) // fill byte
        {
            // Moves by one byte only, so that in FF FF C0 the second FF is read again as the start
            // of the marker.
            ++pos;
            continue;
        }

        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) // markers without a length
        {
            pos += 2;
            continue;
        }

        if (marker == 0xd9 || marker == 0xda) // end of image or scan data before any frame header
            return {};

        const auto length = (size_t) bigEndian16 (d + pos + 2);

        // The length counts its own two bytes, so anything below 2 is malformed.
        if (length < 2)
            return {};

        if (isStartOfFrame (marker))
        {
            // Up to the end of the width a frame header takes 9 bytes: marker 2, length 2,
            // precision 1, height 2, width 2. Height comes first in the data but second in the
            // rectangle.
            if (pos + 9 > size)
                return {};

            return juce::Rectangle<int> (bigEndian16 (d + pos + 7), bigEndian16 (d + pos + 5));
        }

        // The marker's two bytes are not part of the length: a segment of length 16 at position 2
        // puts the next marker at 20.
        pos += 2 + length;
    }

    return {};
}

bool isAcceptableSize (const std::optional<juce::Rectangle<int>>& declared) noexcept
{
    return declared.has_value() && declared->getWidth() > 0 && declared->getHeight() > 0
           && declared->getWidth() <= PictureDecoder::maxSide && declared->getHeight() <= PictureDecoder::maxSide;
}

juce::Image decodePng (const void* data, size_t size)
{
    // The simplified reader catches libpng's errors itself and reports them as 0.
    png_image image;
    // libpng expects the whole structure zeroed apart from the version.
    std::memset (&image, 0, sizeof (image));
    image.version = PNG_IMAGE_VERSION;

    if (png_image_begin_read_from_memory (&image, data, size) == 0)
        return {};

    if (image.width == 0 || image.height == 0 || image.width > (png_uint_32) PictureDecoder::maxSide
        || image.height > (png_uint_32) PictureDecoder::maxSide)
    {
        // Needed on this early exit because the begin call has allocated reader state;
        // png_image_finish_read releases it itself.
        png_image_free (&image);
        return {};
    }

    image.format = PNG_FORMAT_BGRA; // the byte order of the framework's ARGB pixels here
    juce::Image result (juce::Image::ARGB, (int) image.width, (int) image.height, false);

    {
        // Read access is needed too, since the loop below reads back what libpng wrote.
        const juce::Image::BitmapData bitmap (result, juce::Image::BitmapData::readWrite);

        if (png_image_finish_read (&image, nullptr, bitmap.data, bitmap.lineStride, nullptr) == 0)
            return {};

        // libpng delivers straight alpha while PixelARGB holds premultiplied colour, so a channel
        // of 255 at alpha 128 has to drop to about half.
        for (int y = 0; y < bitmap.height; ++y)
            for (int x = 0; x < bitmap.width; ++x)
                reinterpret_cast<juce::PixelARGB*> (bitmap.getPixelPointer (x, y))->premultiply();
    }

    return result;
}

struct JpegErrors
{
    // Must stay the first member: jpegFatal casts the pointer to the manager back to the whole
    // structure.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jpegFatal (j_common_ptr info)
{
    // libjpeg must not continue after a fatal error.
    std::longjmp (reinterpret_cast<JpegErrors*> (info->err)->jump, 1);
}

// Replaces libjpeg's default, which prints messages to stderr.
void jpegMessage (j_common_ptr) {}

/** Plain C-style decoding, so that the jump skips no destructors: rows go into rgb. */
bool decodeJpegInto (const unsigned char* data, unsigned long size, std::vector<uint8_t>& rgb, int& width, int& height)
{
    jpeg_decompress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error (&errors.manager);
    errors.manager.error_exit = jpegFatal;
    errors.manager.output_message = jpegMessage;

    // Returns 0 when first called. A fatal error in a later libjpeg call lands here again with 1,
    // and the decoder is released in this one place. The jump must be set before the first call
    // that can fail.
    if (setjmp (errors.jump) != 0)
    {
        jpeg_destroy_decompress (&info);
        return false;
    }

    jpeg_create_decompress (&info);
    jpeg_mem_src (&info, data, size);

    if (jpeg_read_header (&info, TRUE) != JPEG_HEADER_OK || info.image_width == 0 || info.image_height == 0
        || info.image_width > (JDIMENSION) PictureDecoder::maxSide || info.image_height > (JDIMENSION) PictureDecoder::maxSide)
    {
        jpeg_destroy_decompress (&info);
        return false;
    }

    // Must be set between reading the header, which fills in the defaults, and starting the
    // decompression, which uses it.
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress (&info);
    width = (int) info.output_width;
    height = (int) info.output_height;

    if (info.output_components != 3)
    {
        jpeg_destroy_decompress (&info);
        return false;
    }

    // At the largest accepted size this is 8192 * 8192 * 3 bytes, or 192 MiB.
    rgb.assign ((size_t) width * (size_t) height * 3, 0);

    while (info.output_scanline < info.output_height)
    {
        // jpeg_read_scanlines advances output_scanline, so the row pointer is worked out afresh on
        // each pass.
        JSAMPROW row = rgb.data() + (size_t) info.output_scanline * (size_t) width * 3;
        jpeg_read_scanlines (&info, &row, 1);
    }

    jpeg_finish_decompress (&info);
    jpeg_destroy_decompress (&info);
    return true;
}

juce::Image decodeJpeg (const void* data, size_t size)
{
    std::vector<uint8_t> rgb;
    int width = 0, height = 0;

    if (! decodeJpegInto (static_cast<const unsigned char*> (data), (unsigned long) size, rgb, width, height))
        return {};

    juce::Image result (juce::Image::RGB, width, height, false);
    const juce::Image::BitmapData bitmap (result, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < height; ++y)
    {
        // Buffer rows are packed without padding, whereas the image has its own line stride, hence
        // the pixel-by-pixel copy.
        const auto* src = rgb.data() + (size_t) y * (size_t) width * 3;

        for (int x = 0; x < width; ++x, src += 3)
            reinterpret_cast<juce::PixelRGB*> (bitmap.getPixelPointer (x, y))->setARGB (0xff, src[0], src[1], src[2]);
    }

    return result;
}
} // namespace

namespace PictureDecoder
{
std::optional<juce::Rectangle<int>> readDeclaredSize (const void* data, size_t size)
{
    const auto* d = static_cast<const uint8_t*> (data);

    if (d == nullptr)
        return {};

    // Data that fails the PNG test falls through to the JPEG parser, which has its own signature
    // check.
    if (auto png = readPngSize (d, size))
        return png;

    return readJpegSize (d, size);
}

juce::Image decode (const void* data, size_t size)
{
    const auto* d = static_cast<const uint8_t*> (data);

    if (d == nullptr || ! isAcceptableSize (readDeclaredSize (data, size)))
        return {};

    if (isPng (d, size))
        return decodePng (data, size);

    if (isJpeg (d, size))
        return decodeJpeg (data, size);

    return {};
}
} // namespace PictureDecoder
