#pragma once

#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include <vector>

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

    Before the framework's parser sees a text, one pass over it reads the same
    tokens the parser would read (strings in either quote, escapes, numbers, the
    words) and refuses the text when it nests deeper than maxParseNesting (the
    parser recurses once per level), holds more than maxValues values, an array of
    more than maxArrayValues plain values or more than maxKeys different keys (each
    new name costs the framework a walk over every name it knows). A refused text
    converts to nothing, as text that is not JSON does; getRefusal() says why.
    Within those bounds reading and converting take time linear in the text.

    Each conversion constructs a reader on the calling thread, calls read() (a new
    tree) or parse() (a given tree) and drops it; the thread is only used by callers
    that start it to convert the held value into the target under the optional lock.
*/
class JsonToJuceReader : public juce::Thread,
                         public juce::ChangeBroadcaster
{
public:
    JsonToJuceReader();
    ~JsonToJuceReader() override;

    /** Makes tree the target, parses text and converts it into tree. Returns false,
        leaving tree unchanged, when the text is not a JSON object or array or is
        refused. Plain values of a top-level array go into the existing tree one by
        one, which the framework allows only at a cost growing with their square:
        read() makes a new tree in one step. */
    bool parse (const juce::String& text, juce::ValueTree tree);

    /** A new tree of the given type holding the converted text; a tree with nothing
        in it when the text is not a JSON object or array or is refused. */
    juce::ValueTree read (const juce::String& text, const juce::Identifier& type);

    /** Why the last text given to parse() or read() was not converted; empty when it was. */
    const juce::String& getRefusal() const noexcept { return refusal; }

    /** The object rule; false when value is neither an object nor an array. */
    bool convertObject (const juce::var& value, juce::ValueTree tree);

    /** The array rule; always true. */
    bool convertArray (const juce::var& value, juce::ValueTree tree);

    /** Converts value into target, holding lock when one is set. */
    void run() override;

    /** Levels of children the conversion creates at most. */
    static constexpr int maxDepth = 64;

    /** Limits of a text the framework's parser is given. */
    static constexpr int maxParseNesting = 256;
    static constexpr int maxValues = 1 << 20;
    static constexpr int maxArrayValues = 1 << 16;
    static constexpr int maxKeys = 1024;

    /** True when brackets outside strings nest deeper than limit. */
    static bool nestsDeeperThan (const juce::String& text, int limit);

    juce::CriticalSection* lock = nullptr;
    juce::ValueTree target;
    juce::String text;
    juce::var value;

private:
    juce::String emptyKeyStandIn; // what empty keys became for the parser
    juce::String refusal;

    /** Checks the text and parses it into result; false, with the reason kept, when refused or not JSON. */
    bool parseChecked (const juce::String& json, juce::var& result);

    /** What an object or array becomes: its plain values, in the rule's order, and its converted children. */
    struct Members
    {
        std::vector<juce::NamedValueSet::NamedValue> plain;
        juce::Array<juce::ValueTree> children;
    };

    Members convertMembers (const juce::var& value, int depth);
    bool convertObjectAt (const juce::var& value, juce::ValueTree& tree, int depth);
    juce::ValueTree childFor (const juce::Identifier& type, const juce::var& value, int depth);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (JsonToJuceReader)
};
