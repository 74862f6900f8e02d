// The checked XML reader takes preset files of packs and downloads, device settings
// and category files: what it lets through must be safe for the framework's parser,
// and what the product writes must be what it lets through.
#include "FuzzSupport.h"
#include "checks/OutsideInputChecks.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    using fuzz_support::block;
    fuzz_support::writeSeeds ({ block ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<Preset name=\"Warm &amp; Wide\" product_name=\"Brindlex\">\n"
                                       "  <state gain=\"0.5\" mode='2'/>\n  <asset id=\"7\"/>\n</Preset>\n"),
                                block ("<!-- c --><a t=\"&#x41;&#66;&lt;\">text &gt; <![CDATA[<not/>]]><?pi x?><b/></a>") });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (const auto broken = outside_input_checks::checkedXml (data, size); broken.isNotEmpty())
        fuzz_support::fail (broken);

    return 0;
}
