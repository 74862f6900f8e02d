#pragma once

#include <juce_core/juce_core.h>

#include <ostream>

// Readable test failure messages for framework types.
namespace juce
{
inline void PrintTo (const File& file, std::ostream* os) { *os << "File(\"" << file.getFullPathName() << "\")"; }
inline void PrintTo (const String& text, std::ostream* os) { *os << "\"" << text << "\""; }
inline void PrintTo (const StringArray& items, std::ostream* os) { *os << "[" << items.joinIntoString (" | ") << "]"; }
} // namespace juce
