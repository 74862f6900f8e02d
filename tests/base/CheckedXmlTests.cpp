/*
 * Writes XML texts, well-formed and broken, to a preset file in a temporary data folder and checks
 * whether readPresetFile takes or refuses each one. A table gives the text and the expected
 * answer, and one loop runs every row through caseOutcome, which is told which rows need a child
 * process because they could end or hang the one they run in.
 */
#include "base/CheckedXml.h"
#include "library/PresetFiles.h"
#include "support/ChildCase.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

#include <functional>

namespace checked_xml_tests
{
namespace
{
/** A preset file a pack or a download could bring, and whether the preset reader takes it. */
struct XmlCase
{
    const char* name;
    // A function, so that a text, such as the one with a hundred thousand elements, is built only
    // when its case runs.
    std::function<juce::String()> text;
    bool read;
    bool inChild; // could end the process without the first pass
};

juce::String presetWith (const juce::String& inside)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<Preset name=\"Warm &amp; Wide\" product_name=\"Brindlex\">\n" + inside + "</Preset>\n";
}

// The Preset element is itself the first level, so nested (3) puts two <a> elements inside it.
juce::String nested (int levels)
{
    return presetWith (juce::String::repeatedString ("<a>", levels - 1) + juce::String::repeatedString ("</a>", levels - 1));
}

class CheckedXmlFiles : public testing_support::TempDataFolderTest
{
};

TEST_F (CheckedXmlFiles, PresetFilesAreReadOnlyWhenPlainAndNeverEndTheProcess)
{
    // The first row shows that the wrapper from presetWith is accepted, so a refusal of a wrapped
    // text comes from what was added to it. The two rows around maxDepth pin the limit from both
    // sides. 99999999 lies above 1114111, the highest Unicode code point, and the entity opens
    // three elements at each use without closing them.
    const XmlCase table[] = {
        { "a preset as the program writes it", [] { return presetWith ("  <state gain=\"0.5\" mode='2'/>\n  <asset id=\"7\"/>\n"); }, true, false },
        { "comments, instructions, character data and references",
          [] { return "<!-- made by hand -->\n" + presetWith ("<?note x?><a t=\"&#x41;&#66;&lt;\">text &gt; <![CDATA[<not/>]]></a><!-- c -->"); },
          true, false },
        { "elements nested as deep as taken", [] { return nested (CheckedXml::maxDepth); }, true, false },
        { "elements nested one level deeper", [] { return nested (CheckedXml::maxDepth + 1); }, false, false },
        { "a hundred thousand nested elements", [] { return nested (100000); }, false, true },
        { "a hex reference at the very end, where the parser reads past the text",
          [] { return "<?xml version=\"1.0\"?><Preset name=\"x\">&#x"; }, false, true },
        { "a reference to a code the text cannot hold", [] { return presetWith ("<a v=\"&#99999999;\"/>"); }, false, false },
        { "an entity a document type defines",
          [] { return "<!DOCTYPE Preset [<!ENTITY e \"<a><a><a>\">]>\n" + presetWith ("&e;&e;"); }, false, false },
        { "an instruction inside an element before text, where the parser starts over for ever",
          [] { return presetWith ("<a><?pi x?> text</a>"); }, false, true },
        { "an instruction inside an element after text and a comment", [] { return presetWith ("<a>text<!-- c --><?pi x?>more</a>"); }, false, true },
        { "an instruction whose end seems to lie in its own opener, where the parser reads on to a later end and then text",
          [] { return presetWith ("<a><?><b/>?>text</a>"); }, false, true },
        { "an attribute without quotes", [] { return presetWith ("<a v=1/>"); }, false, false },
        { "a tag that never ends", [] { return presetWith ("<a v=\"1\""); }, false, false },
        { "an element never closed", [] { return "<Preset name=\"x\"><a>"; }, false, false },
        { "text in place of a document", [] { return "not xml at all"; }, false, false },
    };

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.name);
        const auto outcome = testing_support::caseOutcome (c.name, c.inChild, [&]
        {
            const auto file = dataFolder.getUserFolder().getChildFile ("Presets/Brindlex/Pack/Case.fx");
            file.getParentDirectory().createDirectory();
            // Every case uses the same path, so this replaces the text the case before it left
            // there.
            file.replaceWithText (c.text());
            // The answer is a word, so an outcome that is neither of the two fails whichever one
            // the row expects.
            return juce::String (readPresetFile (file).isValid() ? "read" : "refused");
        });

        // The same test body also runs in the child, where the comparison is left out; the parent
        // makes it with the outcome it got back.
        if (! testing_support::isChild())
        {
            EXPECT_EQ (outcome, juce::String (c.read ? "read" : "refused"));
        }
    }
}
} // namespace

} // namespace checked_xml_tests
