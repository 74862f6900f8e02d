// The web reply reader takes any bytes a server sends: it must neither crash nor
// run away, and whatever it lets through to the framework's parser must lie within
// its own limits (the parser recurses per level and the conversion names every
// array element), which is checked here on the parsed value itself.
#include "FuzzSupport.h"
#include "checks/OutsideInputChecks.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    using fuzz_support::block;
    fuzz_support::writeSeeds ({ block (R"({"id": 12, "name": "My Pack", "plugin": "Brindlex", "presets": ["One", "Two"]})"),
                                block (R"({"presets": [{"id": 1, "name": "A", "pack": "P"}], "pagination": {"page": 1, "pages": 3}})"),
                                block (R"([1, true, "s", null, 2.5, -3e4, {"": 1}, ['q', "\u00e9\n"]])"),
                                block (R"({"a": {"b": [[["deep"]]]}, "k": 1, "k": 2})") });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (const auto broken = outside_input_checks::webReply (data, size); broken.isNotEmpty())
        fuzz_support::fail (broken);

    return 0;
}
