/*
 * Feeds JSON text to JsonToJuceReader and compares the resulting ValueTree, written out as one
 * line of text, with an expected line. The conversion tests go through convert and parse, while
 * the table of hostile replies goes through readOutcome and read, which also reports why a text
 * was refused. Cases that could crash or hang are marked to run in a child, so one of them cannot
 * take the other tests down. The last test uses the reader as a thread, with its lock, target and
 * value set before the start.
 */
#include "online/JsonToJuceReader.h"
#include "support/ChildCase.h"
#include "TestPrinters.h"

#include <gtest/gtest.h>

#include <functional>

namespace json_to_juce_reader_tests
{
namespace
{
// Needed because the printed value alone is ambiguous: the int 1, the text "1" and true all print
// as 1. Arrays, objects and other kinds give "?".
juce::String typeTag (const juce::var& v)
{
    if (v.isVoid()) return "v";
    if (v.isBool()) return "b";
    if (v.isInt()) return "i";
    if (v.isInt64()) return "l";
    if (v.isDouble()) return "d";
    if (v.isString()) return "s";
    return "?";
}

/** type{name=value:typeTag,...}[children...] in tree order. */
juce::String describe (const juce::ValueTree& tree)
{
    // Properties are written before children, so the text shows the order within each group but
    // not how the two were mixed in the JSON. An empty node is just its type name.
    juce::String s = tree.getType().toString();

    if (tree.getNumProperties() > 0)
    {
        juce::StringArray props;

        for (int i = 0; i < tree.getNumProperties(); ++i)
        {
            const auto name = tree.getPropertyName (i);
            props.add (name.toString() + "=" + tree[name].toString() + ":" + typeTag (tree[name]));
        }

        s << "{" << props.joinIntoString (",") << "}";
    }

    if (tree.getNumChildren() > 0)
    {
        juce::StringArray children;

        for (const auto& child : tree)
            children.add (describe (child));

        s << "[" << children.joinIntoString (",") << "]";
    }

    return s;
}

// A tree without children has depth 0, so the result counts the levels below the root.
int childDepth (const juce::ValueTree& tree)
{
    int depth = 0;

    for (const auto& child : tree)
        depth = juce::jmax (depth, 1 + childDepth (child));

    return depth;
}

// The tree is described even when parsing fails; a caller that cares about success passes parsed.
juce::String convert (const juce::String& json, bool* parsed = nullptr)
{
    juce::ValueTree tree ("response");
    JsonToJuceReader reader;
    const bool ok = reader.parse (json, tree);

    if (parsed != nullptr)
        *parsed = ok;

    return describe (tree);
}

struct ConversionCase
{
    // Becomes part of the GoogleTest test name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* name;
    const char* json;
    const char* expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ConversionCase. Failures then show the case name instead of the struct's raw contents.
void PrintTo (const ConversionCase& c, std::ostream* os) { *os << c.name; }

class JsonConversion : public ::testing::TestWithParam<ConversionCase>
{
};

TEST_P (JsonConversion, ProducesTheTreeOfTheFixedRule)
{
    bool parsed = false;
    EXPECT_EQ (convert (GetParam().json, &parsed), juce::String (GetParam().expected));
    EXPECT_TRUE (parsed);
}

// Object members come out last to first, array elements in order. Plain array values become text
// properties named by index, so true turns into "1" and null into empty text, whereas object
// members keep their type. Unnamed containers inside an array get the type "object" or "array". A
// member with an empty key is dropped with everything below it: in
// EmptyKeysSkippedEveryOtherKeyKept, "ok" loses its "" object but keeps a.b=3. A key of one space
// is not empty and stays.
INSTANTIATE_TEST_SUITE_P (
    JsonToJuceReader,
    JsonConversion,
    ::testing::Values (
        ConversionCase { "ObjectMembersLastToFirst", R"({"a":1,"b":{"c":"x"}})", "response{a=1:i}[b{c=x:s}]" },
        ConversionCase { "PropertiesReversed", R"({"x":1,"y":2})", "response{y=2:i,x=1:i}" },
        ConversionCase { "ArrayOfPlainValuesBecomesText", R"([1,true,"s",null,2.5])", "response{0=1:s,1=1:s,2=s:s,3=:s,4=2.5:s}" },
        ConversionCase { "ArrayOfObjectsInOrder", R"([{"id":5},{"id":6}])", "response[object{id=5:i},object{id=6:i}]" },
        ConversionCase { "NestedArray", R"([[1,2]])", "response[array{0=1:s,1=2:s}]" },
        ConversionCase { "EmptyArrayMakesEmptyChild", R"({"list":[]})", "response[list]" },
        ConversionCase { "NullStaysVoid", R"({"n":null})", "response{n=:v}" },
        ConversionCase { "ValueTypesKept", R"({"d":1.5,"t":true,"s":"q","big":9000000000})", "response{big=9000000000:l,s=q:s,t=1:b,d=1.5:d}" },
        ConversionCase { "ObjectInsideArrayReversed", R"({"p":[{"a":1,"b":2}]})", "response[p[object{b=2:i,a=1:i}]]" },
        ConversionCase { "EmptyKeysSkippedEveryOtherKeyKept", R"({"":1,"bad key":2,"ok":{"":{"z":1},"a.b":3},"good":3})", "response{good=3:i,bad key=2:i}[ok{a.b=3:i}]" },
        ConversionCase { "BlankAndLookalikeKeysKept", R"({" ":1,"~empty key~":2,"":3,"my list":[1]})", "response{~empty key~=2:i, =1:i}[my list{0=1:s}]" },
        ConversionCase { "EmptyTextValuesStay", R"({"v":["",""],"w":"","x":{"y":""}})", "response{w=:s}[x{y=:s},v{0=:s,1=:s}]" },
        ConversionCase { "LaterDuplicateKeyWins", R"({"k":1,"k":2})", "response{k=2:i}" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (JsonToJuceReader, TextThatIsNotAJsonObjectOrArrayLeavesTheTreeAlone)
{
    // The number and the quoted text are valid JSON on their own, but only an object or array is
    // accepted as the root. The last two are cut off in the middle.
    for (const auto* text : { "", "   ", "<html><body>Error</body></html>", "42", "\"text\"", "{\"a\":", "[1,2" })
    {
        juce::ValueTree tree ("response");
        // A marker that would vanish or gain neighbours if a failed parse touched the tree.
        tree.setProperty ("keep", 1, nullptr);
        JsonToJuceReader reader;

        EXPECT_FALSE (reader.parse (text, tree)) << text;
        EXPECT_EQ (describe (tree), "response{keep=1:i}") << text;
    }
}

TEST (JsonToJuceReader, NestingBeyondTheLimitIsLeftOut)
{
    // With the innermost container there are maxDepth + 7 in all. The outermost one fills the
    // response node itself, so without the limit the leaf's container would sit at depth maxDepth
    // + 6. The count must also stay within maxParseNesting, or the text would be refused instead
    // of cut.
    const int levels = JsonToJuceReader::maxDepth + 6;

    juce::String objects, arrays;

    for (int i = 0; i < levels; ++i)
    {
        objects << "{\"k\":";
        arrays << "[";
    }

    objects << "{\"leaf\":1}";
    arrays << "[\"leaf\"]";

    for (int i = 0; i < levels; ++i)
    {
        objects << "}";
        arrays << "]";
    }

    for (const auto& json : { objects, arrays })
    {
        juce::ValueTree tree ("response");
        JsonToJuceReader reader;

        // Nesting that is too deep for the tree but not for the parser still counts as success;
        // the deeper levels are simply missing.
        EXPECT_TRUE (reader.parse (json, tree));
        EXPECT_EQ (childDepth (tree), JsonToJuceReader::maxDepth);
        EXPECT_FALSE (describe (tree).contains ("leaf"));
    }
}

TEST (JsonToJuceReader, HostileNestingIsRefusedBeforeParsing)
{
    // The framework's parser recurses per level: this would exhaust a thread's stack.
    const auto hostile = juce::String::repeatedString ("[", 200000);
    juce::ValueTree tree ("response");
    JsonToJuceReader reader;

    EXPECT_FALSE (reader.parse (hostile, tree));
    EXPECT_EQ (tree.getNumChildren(), 0);

    // Brackets inside strings do not count as nesting.
    const auto quoted = "{\"text\":\"" + juce::String::repeatedString ("[{", 1000) + "\\\"]\"}";
    // The string holds 2000 opening brackets, far more than it closes. The escaped quote near its
    // end must not end the string, so the bracket after it is still text.
    EXPECT_TRUE (reader.parse (quoted, tree));
    EXPECT_TRUE (tree.hasProperty ("text"));
}

/** One reply a server could send: how to make its text, and what the reader makes of it. */
struct HostileReply
{
    const char* name;
    // A function rather than a finished text, so that the large replies are built one at a time as
    // their cases run, not all together with the table.
    std::function<juce::String()> text;
    const char* outcome; // "refused: <why>", or "read " and the tree (or its size when large)
    bool inChild;        // could crash or never end without the reader's checks
};

juce::String repeated (const char* piece, int times) { return juce::String::repeatedString (piece, times); }

// Written to a stream: appending to a String looks for its end each time.
juce::String numbersArray (int count)
{
    // The remainder keeps each number to five digits at most, so 2700000 values take about 16
    // million characters.
    juce::MemoryOutputStream text;
    text << "[";

    for (int i = 0; i < count; ++i)
        text << (i > 0 ? "," : "") << (i % 100000);

    text << "]";
    return text.toString();
}

juce::String objectWithKeys (int count)
{
    // Each key is different because the reader limits distinct keys; a single key repeated 500001
    // times is accepted in the table.
    juce::MemoryOutputStream text;
    text << "{";

    for (int i = 0; i < count; ++i)
        text << (i > 0 ? "," : "") << "\"key" << i << "\":" << i;

    text << "}";
    return text.toString();
}

juce::String readOutcome (const juce::String& text)
{
    JsonToJuceReader reader;
    const auto tree = reader.read (text, "response");

    // A refusal should come with an empty tree. If it does not, the added suffix makes the outcome
    // differ from the plain "refused: ..." text in the table.
    if (reader.getRefusal().isNotEmpty())
        return "refused: " + reader.getRefusal() + (tree.getNumProperties() + tree.getNumChildren() > 0 ? " (with a tree)" : "");

    const auto shape = describe (tree);

    // Large trees are reduced to the counts at the root, since 65536 array values written out in
    // full would make a failure message unreadable.
    if (shape.length() < 120)
        return "read " + shape;

    return "read " + juce::String (tree.getNumProperties()) + " properties, " + juce::String (tree.getNumChildren()) + " children";
}

TEST (JsonToJuceReader, HostileRepliesAreReadOrRefusedWithoutCrashingOrHanging)
{
    const auto deep = [] (int levels, const char* open, const char* close) { return repeated (open, levels) + repeated (close, levels); };

    // Limits are tried from both sides: maxKeys is read, one more is refused, and likewise for
    // maxParseNesting. To reach the limit on total values without tripping the one on array
    // length, 17 inner arrays hold 65535 + 1 = 65536 values each, exactly the longest length
    // taken, which makes 1114112 values. In the two quote cases, a scan that misjudged where a
    // string starts would skip the 100000 brackets as text. Single quotes are accepted around
    // values but not around keys.
    const HostileReply table[] = {
        { "a plain reply", [] { return R"({"id": 3, "presets": ["A", "B"]})"; }, "read response{id=3:i}[presets{0=A:s,1=B:s}]", false },
        { "single-quoted strings hiding deep brackets from a guard that knows only double quotes",
          [&] { return "['\"', " + deep (100000, "[", "]") + ", '\"']"; }, "refused: nested too deep", true },
        { "a minus sign taking a quote that would open a string",
          [&] { return "[-\", " + deep (100000, "[", "]") + ", \"]"; }, "refused: not JSON", true },
        { "deep nesting in the open", [] { return repeated ("[", 200000); }, "refused: nested too deep", true },
        { "nesting as deep as the parser may go", [&] { return deep (JsonToJuceReader::maxParseNesting, "[", "]"); },
          "read 0 properties, 1 children", false },
        { "nesting one level deeper", [&] { return deep (JsonToJuceReader::maxParseNesting + 1, "[", "]"); }, "refused: nested too deep", false },
        { "brackets inside strings of either quote", [] { return R"({"a": "[[{{", "b": '[[{{"', "c": "\"[["})"; },
          "read response{c=\"[[:s,b=[[{{\":s,a=[[{{:s}", false },
        { "an array of 400 kB of numbers", [] { return numbersArray (80000); }, "refused: an array too long", true },
        { "the longest array of numbers taken", [] { return numbersArray (JsonToJuceReader::maxArrayValues); },
          "read 65536 properties, 0 children", true },
        { "a reply at the size limit, all numbers", [] { return numbersArray (2700000); }, "refused: an array too long", true },
        { "more values than taken, in arrays each short enough",
          [] { return "[" + repeated (("[" + repeated ("[],", 65535) + "[]],").toRawUTF8(), 17) + "[]]"; }, "refused: too many values", true },
        { "more different keys than taken", [] { return objectWithKeys (JsonToJuceReader::maxKeys + 1); },
          "refused: too many different keys", true },
        { "as many different keys as taken", [] { return objectWithKeys (JsonToJuceReader::maxKeys); },
          "read 1024 properties, 0 children", false },
        { "one key half a million times", [] { return "{" + repeated ("\"k\":1,", 500000) + "\"k\":2}"; }, "read response{k=2:i}", false },
        { "text after the value", [] { return R"({"a": 1} <html>and more</html>)"; }, "read response{a=1:i}", false },
        { "a string that never ends", [] { return R"({"a": "abc)"; }, "refused: not JSON", false },
        { "an escape at the very end", [] { return "[\"\\"; }, "refused: not JSON", false },
        { "a unicode escape of zero", [] { return R"(["a\u0000b"])"; }, "refused: not JSON", false },
        { "a short unicode escape at the end", [] { return R"(["\u12)"; }, "refused: not JSON", false },
        { "a minus sign at the very end, where the parser would read past the text", [] { return "[-"; }, "refused: not JSON", true },
        { "a minus sign before no digit", [] { return "[- x]"; }, "refused: not JSON", true },
        { "numbers of every form", [] { return "[0, -2, 3.5e2, - 7, 1E3, 2.]"; }, "read response{0=0:s,1=-2:s,2=350.0:s,3=-7:s,4=1000.0:s,5=2.0:s}", false },
        { "words cut short", [] { return "[tru]"; }, "refused: not JSON", false },
        { "a number of more digits than 64 bits hold", [] { return "[1, 12345678901234567890]"; }, "refused: a number too long", false },
        { "an exponent of more digits than 32 bits hold", [] { return "[1, -3e81111111115]"; }, "refused: a number too long", false },
        { "long numbers that fit", [] { return "[000000000000000000000001, 123456789012345678, 1.5e-000000000000000300]"; },
          "read response{0=1:s,1=123456789012345678:s,2=1.5e-300:s}", false },
        { "a key in single quotes", [] { return "{'a': 1}"; }, "refused: not JSON", false },
        { "empty keys in every place", [] { return R"({"": 1, "x": {"": [1]}, "y": [{"": 2}]})"; }, "read response[y[object],x]", false },
        { "an error page", [] { return "<html><body>502 Bad Gateway</body></html>"; }, "refused: not a JSON object or array", false },
        { "nothing at all", [] { return juce::String(); }, "refused: not a JSON object or array", false },
        { "a bare number", [] { return "42"; }, "refused: not a JSON object or array", false },
        { "bytes that are no UTF-8", [] { return juce::String::createStringFromData ("{\"a\":\"\xc3\x28\xff\"}", 11); }, "", true },
    };

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.name);
        // The text is built and read inside the callback, so a crash in either step belongs to
        // this case.
        const auto outcome = testing_support::caseOutcome (c.name, c.inChild, [&] { return readOutcome (c.text()); });

        // The outcome is compared only outside the child.
        if (testing_support::isChild())
            continue;

        // An empty expectation accepts either result: for bytes that are not UTF-8 it matters only
        // that the reader finishes with a proper outcome.
        if (juce::String (c.outcome).isEmpty())
            EXPECT_TRUE (outcome.startsWith ("read ") || outcome.startsWith ("refused: ")) << outcome;
        else
            EXPECT_EQ (outcome, juce::String (c.outcome));
    }
}

TEST (JsonToJuceReader, ThreadConvertsTheHeldValueIntoTheTarget)
{
    JsonToJuceReader reader;
    juce::CriticalSection lock;
    // The reader holds only a pointer, so the lock must outlive the thread's run. Lock, target and
    // value are all in place before startThread, since the thread works from them.
    reader.lock = &lock;
    reader.target = juce::ValueTree ("response");
    reader.value = juce::JSON::parse (R"({"id":7,"items":[{"n":"a"}]})");

    ASSERT_TRUE (reader.startThread());
    ASSERT_TRUE (reader.waitForThreadToExit (2000));
    // Reading the target without the lock is fine here because the thread has already ended.
    EXPECT_EQ (describe (reader.target), "response{id=7:i}[items[object{n=a:s}]]");
}
} // namespace

} // namespace json_to_juce_reader_tests
