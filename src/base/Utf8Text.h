#pragma once

#include <cstddef>

/** True when numBytes bytes are well-formed UTF-8 with no zero byte: every
    character in its shortest form, no surrogate, nothing above U+10FFFF, no
    sequence cut short. The framework's own check lets through lone continuation
    bytes and overlong forms, which its text then reads differently from the
    bytes (one decodes to "/", another to a zero), and a file name or a tree
    name made of them is no longer what the bytes said. */
bool isWellFormedUtf8 (const char* bytes, std::size_t numBytes) noexcept;
