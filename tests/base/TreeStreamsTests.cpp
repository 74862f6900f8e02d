/*
 * Feeds the same bytes, sound or damaged, to every reader of tree files and checks that all of
 * them agree on taking or refusing the tree. TreeBytes writes the binary form piece by piece, so
 * that a case can claim counts and sizes its data does not have. TreeFiles puts the bytes where
 * each reader looks, makes the readers load them and sums up their answers in one word. The
 * remaining tests compare the tree reader with the framework's own on repeated names, and check
 * what may follow a tree.
 */
#include "base/ProductConfig.h"
#include "base/SharedConstants.h"
#include "base/TreeStreams.h"
#include "library/LibraryReader.h"
#include "parameters/MySharedData.h"
#include "support/ChildCase.h"
#include "support/TempDataFolder.h"

#include <gtest/gtest.h>

#include <functional>

namespace tree_streams_tests
{
namespace
{
/** Bytes in the framework's binary tree form, written piece by piece. */
class TreeBytes
{
public:
    // Writes the UTF-8 bytes and a closing zero, the form that types and property names take in
    // the stream.
    TreeBytes& text (const juce::String& t)
    {
        out.writeString (t);
        return *this;
    }

    // The compressed form is a byte giving the number of value bytes, then those bytes, lowest
    // first; zero is a single zero byte. 1000 becomes 2, 0xe8, 0x03.
    TreeBytes& count (int n)
    {
        out.writeCompressedInt (n);
        return *this;
    }

    TreeBytes& bytes (const void* data, size_t size)
    {
        out.write (data, size);
        return *this;
    }

    /** A property holding an int. */
    TreeBytes& intProperty (const juce::String& name, int value)
    {
        // The size 5 covers the marker byte and four value bytes; marker 1 stands for an int.
        text (name).count (5);
        out.writeByte (1);
        out.writeInt (value);
        return *this;
    }

    TreeBytes& tree (const juce::ValueTree& t)
    {
        t.writeToStream (out);
        return *this;
    }

    juce::MemoryBlock block() const { return out.getMemoryBlock(); }

private:
    juce::MemoryOutputStream out;
};

juce::ValueTree settingsLike (const juce::String& type)
{
    juce::ValueTree tree (type);
    // This property has to come first: outcomeOf compares the value of the first property only,
    // and the configuration reader is judged by this key.
    tree.setProperty (ProductConfig::Keys::apiBaseUrl, "https://example.invalid/api/", nullptr);
    tree.setProperty ("level", 0.5, nullptr);
    tree.setProperty ("tags", juce::Array<juce::var> { 1, "two", juce::Array<juce::var> { 3.0 } }, nullptr);
    tree.appendChild (juce::ValueTree ("PathList"), nullptr);
    return tree;
}

/** levels trees, each the only child of the one before. */
juce::MemoryBlock nested (int levels)
{
    TreeBytes b;

    // A tree is its type, its property count, its child count and then its children, so nesting
    // needs no closing bytes. Three levels read a 0 1, a 0 1, a 0 0. Every level but the last
    // takes five bytes, so a million levels make a file of about 5 MB.
    for (int i = 0; i < levels; ++i)
        b.text ("a").count (0).count (i + 1 < levels ? 1 : 0);

    return b.block();
}

juce::MemoryBlock withProperties (int count, int differentNames)
{
    TreeBytes b;
    b.text ("settings").count (count);

    // Names repeat in turn: with 8000 properties and 1000 names, p0 is given at 0, 1000, 2000 and
    // so on, eight times in all.
    for (int i = 0; i < count; ++i)
        b.intProperty ("p" + juce::String (i % differentNames), i);

    return b.count (0).block();
}

/** Tree bytes and what every reader of tree files makes of them. */
struct TreeFileCase
{
    const char* name;
    std::function<juce::MemoryBlock()> bytes;
    bool taken;   // read as the tree they hold, or refused
    bool inChild; // could crash or never end without the readers' checks
};

class TreeFiles : public testing_support::TempDataFolderTest
{
protected:
    // outcomeOf made the configuration read a case's file, and that state outlives the test, so it
    // is read anew.
    void TearDown() override { ProductConfig::reload(); }

    static void put (const juce::File& file, const juce::MemoryBlock& data)
    {
        file.getParentDirectory().createDirectory();
        // A failed assertion here leaves only this helper; the caller goes on.
        ASSERT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
    }

    static juce::MemoryBlock streamOf (const juce::ValueTree& tree)
    {
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        return out.getMemoryBlock();
    }

    /** "taken" when every reader took the tree the bytes hold, "refused" when every
        one refused them, else what each one did. */
    static juce::String outcomeOf (const juce::MemoryBlock& data, const juce::String& caseName)
    {
        // The tree read here is the measure for the other four readers: they must take its
        // content, or refuse when it is invalid.
        const auto tree = TreeStreams::readTree (data.getData(), data.getSize());
        // A name for each case, so that no case asks for settings under a name an earlier one has
        // used.
        const auto settingsName = "Case " + juce::String::toHexString (caseName.hashCode());
        const auto folder = SharedConstants::settingsFolder();

        put (folder.getChildFile (settingsName + ".settings"), data);
        put (folder.getChildFile (ProductConfig::settingsName + ".settings"), data);
        put (folder.getChildFile ("user"), data);
        // Beside the library's own files, which the shared data's library reads meanwhile.
        const auto libraryFile = SharedConstants::libraryFolder().getChildFile ("Probe");
        put (libraryFile, data);

        // Comes after the files are written, since the configuration must see this case's bytes
        // and not the last one's.
        ProductConfig::reload();
        auto shared = getSharedData();
        juce::ValueTree library;
        const auto libraryState = readLibraryFile (libraryFile, tree.getType(), library);

        const auto sameContent = [&tree] (const juce::ValueTree& t)
        {
            // Works on a copy because a ValueTree is a shared reference: removing the property
            // from t itself would change the reader's own tree. The comparison is a rough one, by
            // the two counts and the first property's value.
            auto copy = t.createCopy();
            copy.removeProperty ("loaded", nullptr); // the settings tree notes that it was read
            return copy.getNumProperties() == tree.getNumProperties() && copy.getNumChildren() == tree.getNumChildren()
                && (tree.getNumProperties() == 0 || copy[tree.getPropertyName (0)] == tree[tree.getPropertyName (0)]);
        };

        const auto isEmpty = [] (const juce::ValueTree& t) { return t.getNumProperties() == 0 && t.getNumChildren() == 0; };

        juce::StringArray taken, refused;
        auto note = [&] (const char* reader, bool tookIt, bool refusedIt)
        {
            // A reader that neither took the tree nor came up empty enters neither list, so both
            // lists stay short of five and the outcome names the readers that did answer.
            if (tookIt)
                taken.add (reader);
            else if (refusedIt)
                refused.add (reader);
        };

        const auto settings = shared->getSettingsTree (settingsName);
        note ("reader", tree.isValid(), ! tree.isValid());
        note ("settings", tree.isValid() && sameContent (settings), isEmpty (settings));
        note ("user data", tree.isValid() && sameContent (shared->getUserData()), isEmpty (shared->getUserData()));
        // The library is held to the strictest test: its tree must write back to the same bytes.
        note ("library", libraryState == LibraryFileState::read && streamOf (library) == streamOf (tree),
              libraryState == LibraryFileState::invalid);

        const auto configured = ProductConfig::get (ProductConfig::Keys::apiBaseUrl);
        // An invalid tree gives an empty text here, which must not pass for a match; hence the
        // check that the configured value is not empty.
        const bool configTook = tree[ProductConfig::Keys::apiBaseUrl].toString() == configured && configured.isNotEmpty();
        // A valid tree without this key cannot show whether the configuration read it, so it
        // counts as taken. The nested trees and the many-property trees come this way.
        note ("configuration", tree.isValid() && (configTook || ! tree.hasProperty (ProductConfig::Keys::apiBaseUrl)),
              configured == ProductConfig::getDefault (ProductConfig::Keys::apiBaseUrl));

        // Five is the number of note calls above; a reader added there has to raise it here and
        // below.
        if (taken.size() == 5)
            return "taken";

        if (refused.size() == 5)
            return "refused";

        return "taken by " + taken.joinIntoString (", ") + "; refused by " + refused.joinIntoString (", ");
    }
};

TEST_F (TreeFiles, EveryReaderTakesWholeTreesAndRefusesDamagedOrMadeUpOnesWithoutHanging)
{
    // The limits are probed from both sides. The root sits at depth zero, so maxDepth + 1 levels
    // are still taken and maxDepth + 2 are not; one name above maxNames is refused.
    const TreeFileCase table[] = {
        { "a settings tree as the program writes it", [] { return TreeBytes().tree (settingsLike ("Samples")).block(); }, true, false },
        { "a few bytes whose header claims billions of properties",
          [] { return TreeBytes().text ("Samples").count (std::numeric_limits<int>::max()).block(); }, false, true },
        { "a tree claiming billions of children",
          [] { return TreeBytes().text ("Samples").count (0).count (std::numeric_limits<int>::max()).block(); }, false, true },
        { "a negative count", [] { return TreeBytes().text ("Samples").count (-5).count (0).block(); }, false, false },
        { "a count written in more than four bytes",
          [] { const char b[] = { 'S', 0, 5, 1, 0, 0, 0, 0, 0 }; return juce::MemoryBlock (b, sizeof (b)); }, false, false },
        { "trees nested a million levels deep", [] { return nested (1000000); }, false, true },
        { "trees nested as deep as taken", [] { return nested (TreeStreams::Limits().maxDepth + 1); }, true, false },
        { "trees nested one level deeper", [] { return nested (TreeStreams::Limits().maxDepth + 2); }, false, false },
        { "a tree cut short", []
          {
              auto whole = TreeBytes().tree (settingsLike ("Samples")).block();
              // The last three bytes are the closing zero of the child's type and its two counts,
              // so the tree ends inside its child.
              whole.setSize (whole.getSize() - 3);
              return whole;
          }, false, false },
        { "bytes after the tree", [] { return TreeBytes().tree (settingsLike ("Samples")).text ("more").block(); }, false, false },
        { "a type that is no UTF-8", [] { return TreeBytes().bytes ("\xff\xfe", 2).bytes ("\0", 1).count (0).count (0).block(); }, false, false },
        { "a type in an overlong form of its letters",
          [] { return TreeBytes().bytes ("S\xc1\x81", 3).bytes ("\0", 1).count (0).count (0).block(); }, false, false },
        { "a text value holding half of a surrogate pair", []
          {
              TreeBytes b;
              b.text ("Samples").count (1).text ("name").count (5);
              // The five bytes are the text marker, the three bytes of the code U+D800 and the
              // closing zero. The size is right, so only the text itself can be the reason to
              // refuse.
              return b.bytes ("\x05\xed\xa0\x80\0", 5).count (0).block();
          }, false, false },
        { "an empty property name", [] { return TreeBytes().text ("Samples").count (1).intProperty ("", 1).count (0).block(); }, false, false },
        { "a value array claiming billions of elements", []
          {
              TreeBytes b;
              // The size 6 is honest: one marker byte and five bytes for the largest int in
              // compressed form. Only the element count inside is false.
              b.text ("Samples").count (1).text ("tags").count (6);
              const char arrayMarker = 7;
              b.bytes (&arrayMarker, 1).count (std::numeric_limits<int>::max());
              return b.count (0).block();
          }, false, true },
        { "a text value longer than the file", []
          {
              TreeBytes b;
              b.text ("Samples").count (1).text ("name").count (1000000);
              // Six bytes follow a claimed million: the marker and five letters without a closing
              // zero.
              return b.bytes ("\x05short", 6).block();
          }, false, false },
        { "an int value of the wrong size", []
          {
              TreeBytes b;
              b.text ("Samples").count (1).text ("n").count (3);
              // The marker says int, but two value bytes follow it instead of four.
              return b.bytes ("\x01\x02\x03", 3).count (0).block();
          }, false, false },
        { "a thousand properties, each name given eight times", [] { return withProperties (8000, 1000); }, true, true },
        { "more different names than taken", [] { return withProperties (TreeStreams::Limits().maxNames + 1, TreeStreams::Limits().maxNames + 1); },
          false, true },
        { "nothing but zero bytes", [] { juce::MemoryBlock zeros (4096, true); return zeros; }, false, false },
    };

    for (const auto& c : table)
    {
        SCOPED_TRACE (c.name);
        // Cases marked inChild run in a child process, so that a crash or an endless loop ends
        // there and comes back as an outcome that fails the comparison.
        const auto outcome = testing_support::caseOutcome (c.name, c.inChild, [&] { return outcomeOf (c.bytes(), c.name); });

        // The child only produces the outcome; judging it is left to the parent.
        if (! testing_support::isChild())
        {
            EXPECT_EQ (outcome, juce::String (c.taken ? "taken" : "refused"));
        }
    }
}

TEST (TreeStreams, ANameGivenTwiceKeepsItsPlaceAndTakesTheLaterValueAsTheFrameworkDoes)
{
    TreeBytes b;
    b.text ("t").count (40);

    // Each of the 20 names comes twice, 20 places apart: p7 is given 7 and then 27, and must end
    // up seventh after p0 with 27.
    for (int i = 0; i < 40; ++i)
        b.intProperty ("p" + juce::String (i % 20), i);

    const auto bytes = b.count (0).block();
    const auto ours = TreeStreams::readTree (bytes.getData(), bytes.getSize());
    const auto framework = juce::ValueTree::readFromData (bytes.getData(), bytes.getSize());

    ASSERT_EQ (ours.getNumProperties(), 20);
    EXPECT_TRUE (ours.isEquivalentTo (framework));

    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ (ours.getPropertyName (i).toString(), "p" + juce::String (i));
        EXPECT_EQ ((int) ours.getProperty (ours.getPropertyName (i)), i + 20);
    }
}

/** A tree "t" whose property "v" is given twice: first, then second. */
juce::MemoryBlock givenTwice (const juce::var& first, const juce::var& second)
{
    juce::MemoryOutputStream out;
    out.writeString ("t");
    out.writeCompressedInt (2);
    out.writeString ("v");
    // The value writes its own size and marker, so none is added here.
    first.writeToStream (out);
    out.writeString ("v");
    second.writeToStream (out);
    out.writeCompressedInt (0);
    return out.getMemoryBlock();
}

juce::var array (std::initializer_list<juce::var> elements)
{
    return juce::Array<juce::var> (elements);
}

// Comparing the two values must not hand memcmp the null data of empty blocks, which
// the sanitizer stops at (a plain build cannot tell); what stays must still be what the
// framework keeps, loose about kinds inside arrays as the framework is.
TEST (TreeStreams, ANameGivenTwiceWithEmptyBlocksInsideArraysKeepsWhatTheFrameworkKeeps)
{
    // A MemoryBlock without bytes has a null data pointer, which is what makes these rows special.
    const juce::var empty { juce::MemoryBlock() };
    const juce::var xyz { juce::MemoryBlock ("xyz", 3) };

    struct Case
    {
        const char* name;
        juce::var first, second;
        // False where the two values count as equal, so that the first one stays. In the two rows
        // of empty blocks both values have the same bytes and either would pass; the row with 1
        // and 1.0 is the one that shows which was kept.
        bool secondKept;
    };

    const Case cases[] = {
        { "empty block in arrays", array ({ empty }), array ({ empty }), false },
        { "empty block in arrays in arrays", array ({ array ({ empty }) }), array ({ array ({ empty }) }), false },
        { "later element differs", array ({ empty, 1 }), array ({ empty, 2 }), true },
        { "block filled", array ({ empty }), array ({ xyz }), true },
        { "block emptied", array ({ array ({ xyz }) }), array ({ array ({ empty }) }), true },
        { "longer array", array ({ empty }), array ({ empty, empty }), true },
        { "int and double alike inside arrays", array ({ empty, 1 }), array ({ empty, 1.0 }), false },
        { "empty block then empty text", empty, juce::var (juce::String()), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bytes = givenTwice (c.first, c.second);
        const auto tree = TreeStreams::readTree (bytes.getData(), bytes.getSize());
        ASSERT_TRUE (tree.isValid());
        ASSERT_EQ (tree.getNumProperties(), 1);

        const auto& kept = c.secondKept ? c.second : c.first;
        juce::MemoryOutputStream keptBytes, readBytes;
        // Compared as written bytes, since comparing the values themselves would find 1 and 1.0
        // alike and hide a wrong choice.
        kept.writeToStream (keptBytes);
        tree["v"].writeToStream (readBytes);
        EXPECT_EQ (readBytes.getMemoryBlock(), keptBytes.getMemoryBlock());
    }
}

TEST (TreeStreams, StateAHostHandsBackMayGoOnAfterTheTreeButAFileMayNot)
{
    juce::MemoryOutputStream out;
    settingsLike ("state").writeToStream (out);
    out.writeString ("trailing");
    const auto block = out.getMemoryBlock();

    // The same bytes go to both functions: readTree insists that the tree fills them,
    // readLeadingTree stops where the tree ends.
    EXPECT_FALSE (TreeStreams::readTree (block.getData(), block.getSize()).isValid());
    EXPECT_TRUE (TreeStreams::readLeadingTree (block.getData(), block.getSize()).isEquivalentTo (settingsLike ("state")));
}
} // namespace

} // namespace tree_streams_tests
