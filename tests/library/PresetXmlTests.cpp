/*
 * Saves presets into a temporary data folder, reads them back and compares what was stored, with
 * the xmllint tool judging the files in two of the three tests. The first test uses a hand-built
 * tree, the second a single effect whose file is respelled by hand, and the third goes through the
 * internal effects by id, each saved alone and then in a host's first slot. Loads can finish after
 * the call that starts them, so the tests wait for the loader or run the message loop before
 * looking at results.
 */
#include "toplevel/BrindlexProcessor.h"
#include "effects/EffectFactory.h"
#include "effects/eq/GraphicEQProcessor.h"
#include "hosting/EffectsHost.h"
#include "hosting/PluginEffect.h"
#include "library/PresetFiles.h"
#include "parameters/MidiParam.h"
#include "parameters/MySharedData.h"
#include "base/SharedConstants.h"
#include "support/MessageLoop.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

#include <cmath>

namespace preset_xml_tests
{
// Preset files are XML that any strict reader takes: every name is a legal XML
// name, whatever the parameters of the effects in the chain are called, and
// files written before names were escaped still load.

namespace
{
/** xmllint's verdict on a file: empty when it reads it as well-formed XML. */
juce::String strictReaderComplaints (const juce::File& file)
{
    // Any output counts as a complaint, even with exit code 0, so a mere warning fails the check
    // too. A silent exit code of 1 still gives " (exit 1)", never an empty string.
    juce::ChildProcess lint;

    if (! lint.start (juce::StringArray { "xmllint", "--noout", file.getFullPathName() },
                      juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return "xmllint could not be started";

    // The output is drained before the wait, since a child that has filled its pipe blocks until
    // someone reads it and would not exit.
    const auto output = lint.readAllProcessOutput();
    lint.waitForProcessToFinish (30000);
    return lint.getExitCode() == 0 && output.isEmpty() ? juce::String() : output + " (exit " + juce::String (lint.getExitCode()) + ")";
}

class PresetXml : public testing_support::TempDataFolderTest
{
protected:
    juce::File write (const juce::String& text)
    {
        const auto file = SharedConstants::testsFolder().getChildFile ("check.fx");
        file.getParentDirectory().createDirectory();
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    }
};

TEST_F (PresetXml, NamesXmlCannotHoldAreWrittenEscapedAndReadBackAsTheyWere)
{
    // The names cover a leading digit, hyphen and dot, a colon, letters outside ASCII, and two
    // that contain something like an escape themselves. "_x0030_" must come back as those seven
    // characters, not as "0".
    const juce::String names[] { "0Band21", "30Band20000", "-lead", ".dot", "pack:name", "_x0030_", "plain",
                                 juce::String (juce::CharPointer_UTF8 ("Ünïcode")), "a_x12_b" };

    juce::ValueTree preset ("Preset");

    for (const auto& name : names)
    {
        preset.setProperty (name, "value of " + name, nullptr);
        juce::ValueTree child (name);
        child.setProperty ("value", 0.25, nullptr);
        preset.appendChild (child, nullptr);
    }

    // The byte 0x01 is not a legal XML character, so raw bytes need an encoding; the checks below
    // want them back as binary data, not as text.
    juce::MemoryBlock blob ("\x01\x02\x03", 3);
    preset.setProperty ("state", blob, nullptr);

    const auto file = write (presetFileText (preset));
    EXPECT_EQ (strictReaderComplaints (file), juce::String());

    const auto xml = juce::XmlDocument::parse (file);
    ASSERT_NE (xml, nullptr);
    const auto back = presetTreeFromXml (*xml);

    for (const auto& name : names)
    {
        EXPECT_EQ (back.getProperty (name).toString(), "value of " + name) << name;
        EXPECT_DOUBLE_EQ ((double) back.getChildWithName (name).getProperty ("value"), 0.25) << name;
    }

    ASSERT_NE (back.getProperty ("state").getBinaryData(), nullptr);
    EXPECT_EQ (*back.getProperty ("state").getBinaryData(), blob);
}

TEST_F (PresetXml, AFileWrittenTheOldWayStillLoadsItsValues)
{
    // Element names that start with a digit, as the graphic equaliser's bands were written.
    GraphicEQProcessor older (31);
    int bandIndex = -1;

    for (int i = 0; i < older.getNumParams() && bandIndex < 0; ++i)
        if (juce::CharacterFunctions::isDigit (older.getParam (i)->getIdentifier().toString()[0]))
            bandIndex = i;

    ASSERT_GE (bandIndex, 0) << "a band named from its number";
    older.getParam (bandIndex)->setValueInternal (0.3f);
    older.getMetaTree().setProperty ("name", "Old Way", nullptr);
    ASSERT_TRUE (older.writePresetFile().wasOk());

    const auto file = findPresetFile (older.getName(), "Old Way");
    ASSERT_TRUE (file.existsAsFile());

    // Back to the form files had before: "_x0030_Band21" was "0Band21".
    juce::String oldText;
    const auto text = file.loadFileAsString();

    // Undoes the escapes for digits. In "_x0030_" the first five characters match "_x003", offset
    // 5 holds the digit "0" and offset 6 the closing underscore, so "0" is written and i moves on
    // by 7. Other text is copied one character at a time.
    for (int i = 0; i < text.length();)
    {
        if (text.substring (i).startsWith ("_x003") && text[i + 6] == '_')
        {
            oldText << text[i + 5];
            i += 7;
            continue;
        }

        oldText << text[i++];
    }

    // Without this check the test could pass on a file that still has the escaped names.
    ASSERT_TRUE (oldText.contains ("<0Band"));
    ASSERT_TRUE (file.replaceWithText (oldText));

    // A second processor loads the file, so the 0.3 can't simply be left over from the one that
    // saved it. The same constructor argument keeps bandIndex meaningful for both.
    GraphicEQProcessor reader (31);
    reader.loadPreset ("Old Way", true);
    ASSERT_TRUE (reader.waitForLoader (10000));
    EXPECT_TRUE (testing_support::runMessageLoopUntil ([&] { return std::abs (reader.getParam (bandIndex)->getValue() - 0.3f) < 1.0e-5f; }, 10000))
        << reader.getParam (bandIndex)->getValue();
}

/** A top-level processor whose first slot holds each built-in effect in turn. */
class EveryEffectInAChain : public testing_support::TempDataFolderTest
{
protected:
    void SetUp() override
    {
        TempDataFolderTest::SetUp();
        // Fetched after the base class has set up. The old rate is kept for TearDown, because
        // other holders of the same object would otherwise go on seeing 48000.
        shared = getSharedData();
        oldRate = shared->deviceSetup.sampleRate;
        shared->deviceSetup.sampleRate = 48000.0;
    }

    void TearDown() override
    {
        shared->deviceSetup.sampleRate = oldRate;
        TempDataFolderTest::TearDown();
    }

    std::shared_ptr<MySharedData> shared;
    double oldRate = 0.0;
};

TEST_F (EveryEffectInAChain, EveryPresetItWritesIsReadByAStrictXmlReaderAndLoadsBack)
{
    BrindlexProcessor top;
    top.setUsesDefaultPreset (false);
    top.setEffectsHostMode (true);
    top.waitForLoader (5000);
    auto* chain = top.getExistingEffectsHost();
    ASSERT_NE (chain, nullptr);

    int checked = 0;

    for (int id = 0; id < 256; ++id)
    {
        const auto made = createInternalPlugin (id);

        if (made == nullptr)
            continue;

        const auto effectName = made->getName();

        // The effect's own preset.
        made->getMetaTree().setProperty ("name", "Alone " + juce::String (id), nullptr);
        ASSERT_TRUE (made->writePresetFile().wasOk()) << "effect " << id;
        const auto alone = findPresetFile (effectName, "Alone " + juce::String (id));
        ASSERT_TRUE (alone.existsAsFile()) << "effect " << id;
        EXPECT_EQ (strictReaderComplaints (alone), juce::String()) << "effect " << id << " alone";

        juce::PluginDescription description;

        for (const auto& d : shared->knownPlugins.getTypes())
            if (d.category == "Native" && d.uniqueId == id)
                description = d;

        // Only what the slot's chooser offers goes into a chain.
        if (description.uniqueId != id)
            continue;

        chain->getSlot (0)->setDescription (description, true);

        // The slot may still hold the previous round's effect, so a loaded plugin isn't enough and
        // the name has to match as well. The order matters: a null slot or module ends the chain
        // of checks before it is used. The preset is written only once the processor is no longer
        // busy.
        const auto loaded = [&]
        {
            auto slot = chain->getSlot (0);
            return slot != nullptr && slot->hasPluginLoaded() && chain->getEffect (0)->getNativeModule() != nullptr
                   && chain->getEffect (0)->getNativeModule()->getName() == effectName && ! top.isBusy();
        };
        ASSERT_TRUE (testing_support::runMessageLoopUntil (loaded, 10000)) << "effect " << id;

        const auto name = "Chain " + juce::String (id);
        top.getMetaTree().setProperty ("name", name, nullptr);
        ASSERT_TRUE (testing_support::runMessageLoopUntil ([&] { return top.writePresetFile().wasOk(); }, 10000)) << "effect " << id;

        const auto file = findPresetFile (top.getName(), name);
        ASSERT_TRUE (file.existsAsFile()) << "effect " << id;
        EXPECT_EQ (strictReaderComplaints (file), juce::String()) << "effect " << id;

        const auto back = readPresetFile (file);
        EXPECT_TRUE (back.isValid()) << "effect " << id;
        EXPECT_EQ (back.getProperty ("name").toString(), name) << "effect " << id;
        ++checked;
    }

    // Keeps the test from passing because the loop skipped nearly everything; an effect counts
    // only after its chain preset was written and read.
    EXPECT_GE (checked, 20);
}
} // namespace

} // namespace preset_xml_tests
