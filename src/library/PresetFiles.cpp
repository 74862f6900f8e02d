/*
 * Reads, writes, finds and names ".fx" preset files. On the way out a ValueTree becomes XML whose
 * names are escaped to plain ASCII, and on the way in the same escapes are read back, so
 * escapeXmlName and unescapeXmlName must stay each other's inverse. The lookups walk a processor's
 * folder under the preset roots and compare whole file names without regard to case.
 * choosePresetSaveName builds on these lookups: it cleans what was typed and then asks the files
 * on disk whether the name already belongs to another preset.
 */
#include "PresetFiles.h"

#include "base/CheckedXml.h"
#include "base/PresetNaming.h"
#include "base/SafeFiles.h"
#include "base/SharedConstants.h"
#include "online/API_Adaptor.h"

static_assert (maxPresetFileBytes == API_Adaptor::maxPresetDownloadBytes, "a preset that can be downloaded can be read");

juce::String makeLegalPathComponent (const juce::String& name)
{
    // Separators turn into "_" first, because createLegalFileName would drop them and "a/b" would
    // become the same folder as "ab".
    const auto legal = juce::File::createLegalFileName (name.replaceCharacters ("/\\", "__")).trim();
    // As a child path "." would mean the folder itself and ".." its parent, so both count as no
    // name.
    return legal == "." || legal == ".." ? juce::String() : legal;
}

juce::ValueTree readPresetFile (const juce::File& file)
{
    // Checked before parsing, so that an oversized file gets its own log line and is not reported
    // as unreadable.
    if (const auto size = file.getSize(); size > maxPresetFileBytes)
    {
        juce::Logger::writeToLog ("Preset file larger than " + juce::String (maxPresetFileBytes / (1024 * 1024))
                                  + " MB, not read and left in place: " + file.getFullPathName());
        return {};
    }

    // A root element without attributes counts as unreadable too: the caller gets an invalid tree,
    // not an empty preset.
    if (auto xml = CheckedXml::parse (file, maxPresetFileBytes); xml != nullptr && xml->getNumAttributes() > 0)
        return presetTreeFromXml (*xml);

    juce::Logger::writeToLog ("Preset file not readable, left in place: " + file.getFullPathName());
    return {};
}

juce::File findPresetFile (const juce::String& processorName, const juce::String& presetName)
{
    const auto display = makeDisplayName (presetName);
    const auto wanted = display + ".fx";
    const auto folderName = makeLegalPathComponent (processorName);

    if (folderName.isEmpty() || display.isEmpty())
        return {};

    // The user's folder comes first, and one match there ends the search: an older user file wins
    // over a newer all-users file. Modification times are compared within one root only.
    for (const auto& base : { SharedConstants::userPresetsFolder(), SharedConstants::commonPresetsFolder() })
    {
        juce::File newest;
        juce::Time newestTime;

        SafeFiles::walkFiles (base.getChildFile (folderName), "*.fx", SafeFiles::presetWalkDepth(), [&] (const juce::File& file)
        {
            if (file.existsAsFile() && (file.getFileName().equalsIgnoreCase (wanted) || makeDisplayName (file.getFileNameWithoutExtension()).equalsIgnoreCase (display)))
            {
                // The first match is taken whatever its time. After that a file must be strictly
                // newer, so of two files with equal times the one met first stays.
                if (const auto time = file.getLastModificationTime(); newest == juce::File() || time > newestTime)
                {
                    newest = file;
                    newestTime = time;
                }
            }

            return true;
        });

        if (newest.existsAsFile())
            return newest;
    }

    return {};
}

namespace
{
/** A name as a file stem that shows the same in every list, or empty. */
juce::String cleanPresetName (const juce::String& displayName)
{
    auto name = displayName;

    // Each step can change what the others see ("a/.b" -> "A .b" -> "A B"): repeat until nothing moves.
    for (int round = 0; round < 8; ++round)
    {
        // Separators become blanks here, not "_" as in makeLegalPathComponent, because the result
        // is also the name shown to the user.
        auto next = makeDisplayName (juce::File::createLegalFileName (name.replaceCharacters ("/\\", "  ")).trim());

        // Dots and blanks are stripped in one loop, since removing one can uncover the other, as
        // in ". .a".
        while (next.startsWithChar ('.') || next.startsWithChar (' '))
            next = next.substring (1);

        next = next.trim();

        // The cut can fall right after a word and leave a blank at the end, hence the second trim.
        if (next.length() > maxPresetNameLength)
            next = next.substring (0, maxPresetNameLength).trim();

        if (next == name)
            break;

        name = next;
    }

    return name == "." || name == ".." ? juce::String() : name;
}

/** What the user typed for the preset in a file, or its name for files saved before that was kept. */
juce::String typedNameInFile (const juce::File& file)
{
    if (file.getSize() > maxPresetFileBytes)
        return {};

    juce::XmlDocument document (file);
    // Passing true parses the outer element alone. Its attributes are enough here, so the preset's
    // children are not built.
    const auto root = document.getDocumentElement (true);

    if (root == nullptr)
        return {};

    // Read without unescaping: the property name holds only letters and a "_" that starts no
    // escape, so escapeXmlName writes it unchanged.
    const auto typed = root->getStringAttribute (PresetSaveName::typedProperty);
    return makeDisplayName (typed.isNotEmpty() ? typed : root->getStringAttribute ("name"));
}

} // namespace

juce::File findUserPresetFileNamed (const juce::String& processorName, const juce::String& name)
{
    const auto folderName = makeLegalPathComponent (processorName);
    const auto folder = SharedConstants::userPresetsFolder().getChildFile (folderName);

    // An empty folder name has to stop here, because getChildFile with an empty text gives the
    // presets folder itself and the walk would cover other processors' presets.
    if (folderName.isEmpty() || name.isEmpty() || ! folder.isDirectory())
        return {};

    // Names come from saved state: compared as whole names, never used as a pattern.
    const auto wanted = name + ".fx";
    juce::File found;

    SafeFiles::walkFiles (folder, "*", SafeFiles::presetWalkDepth(), [&] (const juce::File& file)
    {
        if (! file.getFileName().equalsIgnoreCase (wanted))
            return true;

        found = file;
        return false;
    });

    return found;
}

// Leaves name empty when nothing usable was typed or the processor has no legal folder name, so
// callers must check name before saving. Saving again under the same typed name gives the same
// file name, which is how a preset is replaced.
PresetSaveName choosePresetSaveName (const juce::String& processorName, const juce::String& typedName)
{
    PresetSaveName choice;
    choice.typed = makeDisplayName (typedName).trim();
    const auto clean = cleanPresetName (choice.typed);

    if (clean.isEmpty() || makeLegalPathComponent (processorName).isEmpty())
        return choice;

    // A file that is too large or does not parse yields an empty typed name, which differs from
    // the non-empty choice.typed. It therefore counts as another preset and is not overwritten.
    const auto holdsAnotherPreset = [&] (const juce::String& candidate)
    {
        const auto file = findUserPresetFileNamed (processorName, candidate);
        return file.existsAsFile() && ! typedNameInFile (file).equalsIgnoreCase (choice.typed);
    };

    choice.name = clean;

    for (int n = 2; holdsAnotherPreset (choice.name); ++n)
    {
        const auto suffix = " " + juce::String (n);
        // The stem is shortened to make room for the number: with " 2" it keeps at most 126
        // characters, so the whole stays within 128. The number is added to clean, not to the
        // previous candidate, giving "Name 2", "Name 3" and not "Name 2 3".
        choice.name = clean.substring (0, maxPresetNameLength - suffix.length()).trim() + suffix;
    }

    if (choice.name == choice.typed)
        return choice;

    // At least one reason is found below: a name that differs from the typed one was either
    // changed by the cleaning or given a number.
    juce::StringArray reasons;

    if (choice.typed.length() > maxPresetNameLength)
        reasons.add ("names are cut at " + juce::String (maxPresetNameLength) + " characters");
    else if (clean != choice.typed)
        reasons.add ("a file name cannot hold all the characters typed");

    if (choice.name != clean)
        reasons.add ("\"" + clean + "\" is another preset");

    choice.notice = "Saved as \"" + choice.name + "\": " + reasons.joinIntoString ("; ");
    return choice;
}

namespace
{
/** A character a name keeps as it is: plain ASCII that every reader takes in a name
    (the framework's own reader takes no letters beyond ASCII in names). */
bool isPlainNameChar (juce::juce_wchar c, bool atStart) noexcept
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')
        return true;

    // XML allows digits, "-" and "." in a name but not as its first character, so "2nd" is written
    // as "_x0032_nd".
    return ! atStart && ((c >= '0' && c <= '9') || c == '-' || c == '.');
}

bool isHexDigit (juce::juce_wchar c) noexcept
{
    return juce::CharacterFunctions::getHexDigitValue (c) >= 0;
}

/** The number of hex digits of an escape "_xHHHH_" (or "_xHHHHHH_") at index i; 0 when there is none. */
int escapeDigitsAt (const juce::String& text, int i)
{
    if (i + 2 > text.length() || text[i] != '_' || text[i + 1] != 'x')
        return 0;

    int digits = 0;

    // Counts at most six digits, and the closing "_" must follow directly. "_x0041_" gives 4,
    // while "_x00411_" has five digits and is ordinary text.
    while (digits < 6 && i + 2 + digits < text.length() && isHexDigit (text[i + 2 + digits]))
        ++digits;

    return (digits == 4 || digits == 6) && text[i + 2 + digits] == '_' ? digits : 0;
}

bool isEscapeAt (const juce::String& text, int i) { return escapeDigitsAt (text, i) > 0; }

juce::String escapeChar (juce::juce_wchar c)
{
    // Four digits reach up to 0xffff and six cover the rest: ":" gives "_x003A_" and the code
    // 1F600 gives "_x01F600_".
    return "_x" + juce::String::toHexString ((int) c).paddedLeft ('0', c > 0xffff ? 6 : 4).toUpperCase() + "_";
}

juce::String escapeXmlName (const juce::String& name)
{
    juce::String out;
    int i = 0;

    for (auto p = name.getCharPointer(); ! p.isEmpty(); ++i)
    {
        const auto c = p.getAndAdvance();

        // Escaping the "_" of a sequence already in the name keeps the way back exact: "_x0041_"
        // is written as "_x005F_x0041_" and reads back as "_x0041_", not as "A".
        if (! isPlainNameChar (c, i == 0) || (c == '_' && isEscapeAt (name, i)))
            out << escapeChar (c);
        else
            out << juce::String::charToString (c);
    }

    return out;
}

juce::String unescapeXmlName (const juce::String& name)
{
    if (! name.contains ("_x"))
        return name;

    juce::String out;

    for (int i = 0; i < name.length();)
    {
        if (const auto digits = escapeDigitsAt (name, i); digits > 0)
        {
            out << juce::String::charToString ((juce::juce_wchar) name.substring (i + 2, i + 2 + digits).getHexValue32());
            // Skips the digits and the three characters around them, "_", "x" and the closing "_".
            // The decoded character is not looked at again, so a decoded "_" cannot start a new
            // escape.
            i += digits + 3;
        }
        else
        {
            out << juce::String::charToString (name[i]);
            ++i;
        }
    }

    return out;
}

std::unique_ptr<juce::XmlElement> toEscapedXml (const juce::ValueTree& tree)
{
    auto xml = std::make_unique<juce::XmlElement> (escapeXmlName (tree.getType().toString()));

    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto key = tree.getPropertyName (i).toString();
        const auto& value = tree.getProperty (tree.getPropertyName (i));

        // The framework's own form for binary values, "base64:" before the name, escaped like any ":".
        if (const auto* block = value.getBinaryData())
            xml->setAttribute (escapeXmlName ("base64:" + key), block->toBase64Encoding());
        else
            xml->setAttribute (escapeXmlName (key), value.toString());
    }

    // addChildElement takes ownership of the raw pointer, hence the release.
    for (const auto& child : tree)
        xml->addChildElement (toEscapedXml (child).release());

    return xml;
}
} // namespace

juce::String presetFileText (const juce::ValueTree& preset)
{
    return toEscapedXml (preset)->toString();
}

juce::ValueTree presetTreeFromXml (const juce::XmlElement& xml)
{
    // Text between elements has no tag to make a tree from. The invalid tree returned here is
    // skipped by the parent's loop below.
    if (xml.isTextElement())
        return {};

    juce::ValueTree tree (unescapeXmlName (xml.getTagName()));

    for (int i = 0; i < xml.getNumAttributes(); ++i)
    {
        const auto name = unescapeXmlName (xml.getAttributeName (i));
        const auto& text = xml.getAttributeValue (i);

        // If the text does not decode, control falls through and the property is kept as text
        // under its full name, prefix included, so nothing is lost.
        if (name.startsWith ("base64:"))
        {
            if (juce::MemoryBlock block; block.fromBase64Encoding (text))
            {
                tree.setProperty (name.substring (7), juce::var (block), nullptr);
                continue;
            }
        }

        // Values come back as text whatever type they had when written, except the binary ones
        // handled above. Callers convert numbers on reading.
        tree.setProperty (name, text, nullptr);
    }

    for (const auto* child : xml.getChildIterator())
        if (auto childTree = presetTreeFromXml (*child); childTree.isValid())
            tree.appendChild (childTree, nullptr);

    return tree;
}

namespace
{
void dumpTreeInto (juce::String& text, const juce::ValueTree& tree, int depth)
{
    const auto indent = juce::String::repeatedString ("  ", depth);
    text << indent << "<" << tree.getType().toString() << ">\n";

    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto key = tree.getPropertyName (i);
        const auto& value = tree.getProperty (key);
        text << indent << "  " << key.toString() << " [isObject: " << (value.isObject() ? 1 : 0) << "] = " << value.toString() << "\n";
    }

    for (const auto& child : tree)
        dumpTreeInto (text, child, depth + 1);

    text << indent << "</" << tree.getType().toString() << ">\n";
}
} // namespace

bool dumpTreeAsText (const juce::ValueTree& tree, const juce::File& file, int depth)
{
    // Built whole and appended once: one write instead of one per line.
    juce::String text;
    dumpTreeInto (text, tree, juce::jmax (0, depth));
    // The dump is built with "\n", and appendText turns each into CR LF. The two false arguments
    // ask for UTF-8 without a byte order mark.
    return file.appendText (text, false, false, "\r\n");
}
