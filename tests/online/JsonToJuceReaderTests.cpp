#include "online/JsonToJuceReader.h"

#include <gtest/gtest.h>

namespace
{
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

int childDepth (const juce::ValueTree& tree)
{
    int depth = 0;

    for (const auto& child : tree)
        depth = juce::jmax (depth, 1 + childDepth (child));

    return depth;
}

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
    const char* name;
    const char* json;
    const char* expected;
};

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
    for (const auto* text : { "", "   ", "<html><body>Error</body></html>", "42", "\"text\"", "{\"a\":", "[1,2" })
    {
        juce::ValueTree tree ("response");
        tree.setProperty ("keep", 1, nullptr);
        JsonToJuceReader reader;

        EXPECT_FALSE (reader.parse (text, tree)) << text;
        EXPECT_EQ (describe (tree), "response{keep=1:i}") << text;
    }
}

TEST (JsonToJuceReader, NestingBeyondTheLimitIsLeftOut)
{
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
    EXPECT_TRUE (reader.parse (quoted, tree));
    EXPECT_TRUE (tree.hasProperty ("text"));
}

TEST (JsonToJuceReader, ThreadConvertsTheHeldValueIntoTheTarget)
{
    JsonToJuceReader reader;
    juce::CriticalSection lock;
    reader.lock = &lock;
    reader.target = juce::ValueTree ("response");
    reader.value = juce::JSON::parse (R"({"id":7,"items":[{"n":"a"}]})");

    ASSERT_TRUE (reader.startThread());
    ASSERT_TRUE (reader.waitForThreadToExit (2000));
    EXPECT_EQ (describe (reader.target), "response{id=7:i}[items[object{n=a:s}]]");
}
} // namespace
