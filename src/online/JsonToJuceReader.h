#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

/** Turns a JSON reply into a ValueTree by one fixed rule, which decides how every
    web reply looks to the rest of the program:

    - object: its properties are visited from the last to the first; an array or
      object value becomes a child named after the key (converted recursively),
      anything else a property of that name holding the parsed value;
    - array: element i becomes a child "array" or "object" (converted recursively)
      or, for a plain value, the text property "i";
    - a top-level array fills the given tree itself.

    Every non-empty key names its property or child as it is (spaces, dots and
    all); empty keys are skipped, and nesting deeper than maxDepth levels of
    children is left out, so a hostile reply can neither make invalid trees nor
    exhaust the stack.

    Each conversion constructs a reader on the calling thread, calls parse() and
    drops it; the thread is only used by callers that start it to convert the
    held value into the target under the optional lock.
*/
class JsonToJuceReader : public juce::Thread,
                         public juce::ChangeBroadcaster
{
public:
    JsonToJuceReader();
    ~JsonToJuceReader() override;

    /** Makes tree the target, parses text and converts it into tree. Returns false,
        leaving tree unchanged, when the text is not a JSON object or array. */
    bool parse (const juce::String& text, juce::ValueTree tree);

    /** The object rule; false when value is neither an object nor an array. */
    bool convertObject (const juce::var& value, juce::ValueTree tree);

    /** The array rule; always true. */
    bool convertArray (const juce::var& value, juce::ValueTree tree);

    /** Converts value into target, holding lock when one is set. */
    void run() override;

    /** Levels of children the conversion creates at most. */
    static constexpr int maxDepth = 64;

    /** Texts nested deeper than this are not parsed at all: the framework's parser
        recurses once per level. */
    static constexpr int maxParseNesting = 256;

    /** True when brackets outside strings nest deeper than limit. */
    static bool nestsDeeperThan (const juce::String& text, int limit);

    juce::CriticalSection* lock = nullptr;
    juce::ValueTree target;
    juce::String text;
    juce::var value;

private:
    juce::String emptyKeyStandIn; // what empty keys became for the parser
    /** Checks the nesting and, given emptyKey, puts it in place of empty keys. */
    static juce::String prepareForParsing (const juce::String& json, int nestingLimit, juce::String* emptyKey, bool& tooDeep);

    bool convertObjectAt (const juce::var& value, juce::ValueTree& tree, int depth);
    void convertArrayAt (const juce::var& value, juce::ValueTree& tree, int depth);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JsonToJuceReader)
};
