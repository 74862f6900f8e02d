/*
 * Builds an image whose pixels live in an anonymous memory mapping that the software renderer
 * draws into. create() maps the memory and hands it to a pixel data object, which owns it until
 * the last image referring to it is gone. If the size is empty, the mapping fails or the platform
 * has none, create() returns a cleared native image instead.
 */
#include "ZeroPageImage.h"

#include <cstring>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <sys/mman.h>
#endif

namespace zero_page_image
{
namespace
{
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
class MappedPixelData final : public juce::ImagePixelData
{
public:
    MappedPixelData (int w, int h, void* mapped, size_t mappedBytes)
        : juce::ImagePixelData (juce::Image::ARGB, w, h), data (static_cast<juce::uint8*> (mapped)), bytes (mappedBytes)
    {
    }

    ~MappedPixelData() override { munmap (data, bytes); }

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override
    {
        sendDataChangeMessage();
        return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (*this));
    }

    void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode mode) override
    {
        // In a 100 by 50 image a row is 400 bytes, so x = 10, y = 2 starts at byte 840 and leaves
        // 19160 bytes to the end.
        const auto offset = (size_t) x * pixelStride + (size_t) y * lineStride();
        bitmap.data = data + offset;
        bitmap.size = (size_t) height * lineStride() - offset;
        bitmap.pixelFormat = pixelFormat;
        bitmap.lineStride = (int) lineStride();
        bitmap.pixelStride = (int) pixelStride;

        if (mode != juce::Image::BitmapData::readOnly)
            sendDataChangeMessage();
    }

    juce::ImagePixelData::Ptr clone() override
    {
        // The copy is an ordinary software image, left uncleared because every row is overwritten,
        // and filled row by row because its line stride may differ.
        auto copy = juce::Image (juce::Image::ARGB, width, height, false, juce::SoftwareImageType());
        const juce::Image::BitmapData to (copy, juce::Image::BitmapData::writeOnly);

        for (int y = 0; y < height; ++y)
            std::memcpy (to.getLinePointer (y), data + (size_t) y * lineStride(), (size_t) width * pixelStride);

        return copy.getPixelData();
    }

    std::unique_ptr<juce::ImageType> createType() const override { return std::make_unique<juce::SoftwareImageType>(); }

private:
    static constexpr size_t pixelStride = 4;
    size_t lineStride() const noexcept { return pixelStride * (size_t) juce::jmax (1, width); }

    juce::uint8* data;
    size_t bytes;
};
#endif
} // namespace

juce::Image create (int width, int height)
{
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    if (width > 0 && height > 0)
    {
        // Widened before multiplying so that a large picture does not overflow int; the 4 must
        // match pixelStride.
        const auto bytes = (size_t) width * (size_t) height * 4;

        // Fresh anonymous pages read as zero, which in ARGB is transparent black.
        if (auto* mapped = mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0); mapped != MAP_FAILED)
            return juce::Image (juce::ImagePixelData::Ptr (new MappedPixelData (width, height, mapped, bytes)));
    }
#endif

    return juce::Image (juce::Image::ARGB, width, height, true, juce::NativeImageType());
}
} // namespace zero_page_image
