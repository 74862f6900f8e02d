// The plug-in scanner reads what its worker process sends back, and a worker that
// crashed half-way or was replaced by another program can send anything: it must
// neither crash the host nor find a plug-in that does not read back as itself.
#include "FuzzSupport.h"
#include "checks/OutsideInputChecks.h"

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    using fuzz_support::block;
    fuzz_support::writeSeeds ({ block ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<LIST>\n  <PLUGIN name=\"Echo &amp; Co\" format=\"VST3\" category=\"Fx\" "
                                       "manufacturer=\"Maker\" version=\"1.0\" file=\"/usr/lib/vst3/Echo.vst3\" uniqueId=\"1a2b3c4d\" "
                                       "isInstrument=\"0\" fileTime=\"18c5a7b2e10\" infoUpdateTime=\"18c5a7b2e10\" numInputs=\"2\" "
                                       "numOutputs=\"2\" isShell=\"0\" hasARAExtension=\"0\" uid=\"5e6f7a8b\"/>\n</LIST>\n"),
                                block ("<LIST/>"),
                                block ("QmScannerReady") });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (const auto broken = outside_input_checks::scanReply (data, size); broken.isNotEmpty())
        fuzz_support::fail (broken);

    return 0;
}
