/*
 * Parses a value tree from bytes in one forward pass. The entry points share read(), which runs
 * one Reader from offset 0 and gives an invalid tree after any failure. Reader::tree() reads a
 * type name, the properties and then the child trees by calling itself; each property goes through
 * name(), var() and keep() before makeTree() builds the node. These steps advance the same pos, so
 * they must run in the order of the stream, and a false from one of them ends the whole parse.
 */
#include "TreeStreams.h"

#include "TreeProperties.h"
#include "Utf8Text.h"

#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>

namespace TreeStreams
{
namespace
{
/** The framework's markers of a value's kind in the stream form. */
enum Marker : juce::uint8
{
    intMarker = 1,
    trueMarker = 2,
    falseMarker = 3,
    doubleMarker = 4,
    stringMarker = 5,
    int64Marker = 6,
    arrayMarker = 7,
    binaryMarker = 8
};

/** Walks the stream form once, checking each count against the bytes left and
    building as it goes. */
class Reader
{
public:
    Reader (const juce::uint8* bytes, size_t size, const Limits& l) : data (bytes), end (size), limits (l) {}

    bool tree (juce::ValueTree& result, int depth)
    {
        juce::Identifier type;
        int numProperties = 0;

        if (depth > limits.maxDepth || ! name (type) || ! compressedInt (numProperties) || numProperties < 0)
            return false;

        // Every property takes at least three bytes, so the count cannot outgrow the data.
        std::vector<TreeProperties::Property> properties;
        // Takes the smaller of the claim and what the bytes could hold: a claim of 1,000,000 with
        // 30 bytes left reserves 10 entries. The loop below still runs by the claim and fails once
        // the bytes run out.
        properties.reserve ((size_t) juce::jmin (numProperties, (int) ((end - pos) / 3)));
        Offsets seen;

        for (int i = 0; i < numProperties; ++i)
        {
            juce::Identifier key;
            juce::var value;

            // The value's depth starts at 0 again, so arrays inside a value are limited on their
            // own and not by how deep this tree lies.
            if (! name (key) || ! var (value, 0))
                return false;

            keep (properties, seen, key, std::move (value));
        }

        int numChildren = 0;

        if (! compressedInt (numChildren) || numChildren < 0 || (size_t) numChildren > end - pos)
            return false;

        // Has to wait for the last property, since until then keep() may still replace an earlier
        // value.
        result = TreeProperties::makeTree (type, properties);

        for (int i = 0; i < numChildren; ++i)
        {
            juce::ValueTree child;

            // The child continues with the same pos and names. A failure here leaves result with
            // some children attached, which read() then drops.
            if (! tree (child, depth + 1))
                return false;

            result.appendChild (child, nullptr);
        }

        return true;
    }

    bool atEnd() const noexcept { return pos == end; }

private:
    using Offsets = std::unordered_map<const void*, size_t>;

    /** The framework's comparison of two values (var::operator==, loose about kinds),
        without handing two empty blocks' null data to memcmp. Arrays compare element by
        element as the framework's do, the second array's element first. */
    static bool isEqual (const juce::var& a, const juce::var& b)
    {
        if (const auto* x = a.getBinaryData())
            if (const auto* y = b.getBinaryData())
                return x->getSize() == y->getSize() && (x->isEmpty() || *x == *y);

        if (const auto* x = a.getArray())
        {
            if (const auto* y = b.getArray())
            {
                if (x->size() != y->size())
                    return false;

                for (int i = 0; i < x->size(); ++i)
                    if (! isEqual (y->getReference (i), x->getReference (i)))
                        return false;

                return true;
            }
        }

        return a.equals (b);
    }

    /** The framework's test for a property's new value being the same as its old one. */
    static bool isSame (const juce::var& a, const juce::var& b)
    {
        // Kinds are compared at the top level only: an array holding 1 and one holding 1.0 count
        // as the same, and the value already kept stays.
        return a.hasSameTypeAs (b) && isEqual (a, b);
    }

    /** A name given again takes its new value where the name first stood (unless the
        value is the same, as the framework has it). Short lists are searched; longer
        ones keep their names' places in seen. */
    static void keep (std::vector<TreeProperties::Property>& properties, Offsets& seen, const juce::Identifier& key, juce::var&& value)
    {
        constexpr size_t searchedUpTo = 16;
        // Identifiers with the same text share one pooled string, so the address alone tells names
        // apart and no text has to be hashed.
        const auto* address = key.getCharPointer().getAddress();

        if (properties.size() < searchedUpTo)
        {
            for (auto& p : properties)
            {
                if (p.name == key)
                {
                    if (! isSame (p.value, value))
                        p.value = std::move (value);

                    return;
                }
            }
        }
        else
        {
            // Runs for the first property that finds 16 already kept. Those were only searched, so
            // their places 0 to 15 enter the map now.
            if (seen.empty())
                for (size_t i = 0; i < properties.size(); ++i)
                    seen.emplace (properties[i].name.getCharPointer().getAddress(), i);

            if (const auto found = seen.find (address); found != seen.end())
            {
                if (auto& kept = properties[found->second].value; ! isSame (kept, value))
                    kept = std::move (value);

                return;
            }

            // The place is the size before the push_back() below, so a 17th name is entered with
            // 16.
            seen.emplace (address, properties.size());
        }

        properties.push_back ({ key, std::move (value) });
    }

    /** A non-empty UTF-8 text ended by a zero byte, made an identifier once per different text. */
    bool name (juce::Identifier& result)
    {
        const auto start = pos;

        while (pos < end && data[pos] != 0)
            ++pos;

        // Fails when no zero byte came before the end, or no text before the zero.
        if (pos >= end || pos == start)
            return false;

        // Views the input without a copy, as do the keys of names, so the bytes must stay in place
        // while the Reader is in use.
        const std::string_view text (reinterpret_cast<const char*> (data + start), pos - start);
        ++pos;

        if (const auto known = names.find (text); known != names.end())
        {
            result = known->second;
            return true;
        }

        // Only a text not met before gets here, so a repeated name takes no further place under
        // maxNames and is not checked again.
        if ((int) names.size() >= limits.maxNames || ! isWellFormedUtf8 (text.data(), text.size()))
            return false;

        result = juce::Identifier (juce::String::fromUTF8 (text.data(), (int) text.size()));
        names.emplace (text, result);
        return true;
    }

    // Reads a size byte, whose low seven bits count the bytes that follow and whose top bit makes
    // the number negative, then the number itself, lowest byte first. The hex bytes 82 2c 01 give
    // -300, and a single 00 gives 0.
    bool compressedInt (int& value)
    {
        if (pos >= end)
            return false;

        const auto sizeByte = data[pos++];
        const auto numBytes = (size_t) (sizeByte & 0x7f);

        if (numBytes > 4 || numBytes > end - pos)
            return false;

        juce::uint32 v = 0;

        for (size_t i = 0; i < numBytes; ++i)
            v |= (juce::uint32) data[pos++] << (8 * i);

        // Keeps the cast and the negation below within the range of int.
        if (v > (juce::uint32) std::numeric_limits<int>::max())
            return false;

        value = (sizeByte & 0x80) != 0 ? -(int) v : (int) v;
        return true;
    }

    // Reads a size, a marker and the payload; the size counts the marker too. The hex bytes 01 05
    // 01 2a 00 00 00 announce five bytes, marker 1 and a four-byte int, and give 42. On success
    // pos stands right after the value.
    bool var (juce::var& result, int depth)
    {
        int numBytes = 0;

        if (depth > limits.maxDepth || ! compressedInt (numBytes) || numBytes < 0 || (size_t) numBytes > end - pos)
            return false;

        // A size of 0 comes without a marker and leaves result as it was passed in, which is void
        // for the fresh var each caller hands over.
        if (numBytes == 0)
            return true;

        const auto valueEnd = pos + (size_t) numBytes;
        const auto marker = data[pos++];
        const auto length = (size_t) numBytes - 1;
        const auto* bytes = data + pos;

        // The framework reads fixed-size values by their marker, not by the length given.
        const size_t fixedSize = marker == intMarker ? 4 : (marker == doubleMarker || marker == int64Marker) ? 8
                               : (marker == trueMarker || marker == falseMarker) ? 0 : length;

        // Without this, an int that claims two bytes would still be read as four, past its own end
        // and perhaps past the end of the data.
        if (length != fixedSize)
            return false;

        switch (marker)
        {
            case intMarker:    result = (int) juce::ByteOrder::littleEndianInt (bytes); break;
            case int64Marker:  result = (juce::int64) juce::ByteOrder::littleEndianInt64 (bytes); break;
            case trueMarker:   result = true; break;
            case falseMarker:  result = false; break;

            case doubleMarker:
            {
                const auto raw = juce::ByteOrder::littleEndianInt64 (bytes);
                double d;
                // Carries the bits over unchanged; assigning raw to d would convert the number
                // instead.
                std::memcpy (&d, &raw, sizeof (d));
                result = d;
                break;
            }

            case stringMarker:
            {
                // The framework's text ends at its first zero byte.
                const auto* zero = static_cast<const juce::uint8*> (std::memchr (bytes, 0, length));
                const auto textLength = zero != nullptr ? (size_t) (zero - bytes) : length;

                if (! isWellFormedUtf8 (reinterpret_cast<const char*> (bytes), textLength))
                    return false;

                result = juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes), (int) textLength);
                break;
            }

            case binaryMarker:
                result = juce::MemoryBlock (bytes, length);
                break;

            case arrayMarker:
            {
                // Its elements must fill exactly its bytes.
                Reader inner (data, valueEnd, limits);
                // The inner reader starts after the marker and ends at valueEnd, so no element can
                // read into the next property.
                inner.pos = pos;
                int numElements = 0;

                // An element takes at least its size byte, so this also bounds the storage
                // reserved below.
                if (! inner.compressedInt (numElements) || numElements < 0 || (size_t) numElements > valueEnd - inner.pos)
                    return false;

                juce::Array<juce::var> elements;
                elements.ensureStorageAllocated (numElements);

                for (int i = 0; i < numElements; ++i)
                {
                    juce::var element;

                    if (! inner.var (element, depth + 1))
                        return false;

                    elements.add (std::move (element));
                }

                if (inner.pos != valueEnd)
                    return false;

                result = std::move (elements);
                break;
            }

            default:
                break; // a kind the framework does not know reads as nothing
        }

        // Moves past the whole value, which also skips the payload of an unknown marker.
        pos = valueEnd;
        return true;
    }

    const juce::uint8* data;
    // One past the last byte. pos never goes beyond it, so end - pos cannot wrap around.
    size_t end;
    size_t pos = 0;
    const Limits& limits;
    std::unordered_map<std::string_view, juce::Identifier> names;
};

bool isRegularFile (const juce::File& file)
{
    // stat() follows links, so a link to a regular file passes.
    struct stat info {};
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}
} // namespace

namespace
{
juce::ValueTree read (const void* data, size_t numBytes, const Limits& limits, bool wholeData)
{
    if (data == nullptr || numBytes == 0)
        return {};

    Reader reader (static_cast<const juce::uint8*> (data), numBytes, limits);
    juce::ValueTree tree;

    if (! reader.tree (tree, 0) || (wholeData && ! reader.atEnd()))
        return {};

    return tree;
}
} // namespace

juce::ValueTree readTree (const void* data, size_t numBytes, const Limits& limits)
{
    return read (data, numBytes, limits, true);
}

juce::ValueTree readLeadingTree (const void* data, size_t numBytes, const Limits& limits)
{
    return read (data, numBytes, limits, false);
}

bool isCompleteTreeStream (const void* data, size_t numBytes, const Limits& limits)
{
    // Builds the whole tree just to test it, so a caller that wants the tree as well should call
    // readTree() and test the result.
    return readTree (data, numBytes, limits).isValid();
}

juce::ValueTree readTreeFile (const juce::File& file, juce::int64 maxBytes, const Limits& limits)
{
    // Has to come before the stream is opened, because opening a pipe can already wait.
    if (! isRegularFile (file) || file.getSize() > maxBytes)
        return {};

    juce::FileInputStream in (file);

    if (! in.openedOk())
        return {};

    juce::MemoryBlock data;

    // Asks for one byte more than allowed, so a file that grew after the size check shows up as
    // too large instead of being cut off.
    if ((juce::int64) in.readIntoMemoryBlock (data, (ssize_t) maxBytes + 1) > maxBytes)
        return {};

    return readTree (data.getData(), data.getSize(), limits);
}
} // namespace TreeStreams
