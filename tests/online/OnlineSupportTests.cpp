/*
 * Checks the region, platform and application texts of OnlineSupport. The region follows the
 * process environment, so each case runs under a ScopedLocale that replaces the locale variables
 * and then restores them.
 */
#include "online/OnlineSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace online_support_tests
{
namespace
{
/** Sets the locale variables for its lifetime. */
class ScopedLocale
{
public:
    explicit ScopedLocale (const char* lang)
    {
        // All three are cleared because LC_ALL and LC_MESSAGES take precedence over LANG. The
        // values are copied, as later changes to the environment may invalidate getenv's pointer.
        for (const auto* name : names)
        {
            const auto* value = std::getenv (name);
            saved.push_back (value != nullptr ? std::optional<std::string> (value) : std::nullopt);
            ::unsetenv (name);
        }

        if (lang != nullptr)
            ::setenv ("LANG", lang, 1);
    }

    ~ScopedLocale()
    {
        // Entries match names by index; a variable that was unset is unset again, not left empty.
        for (size_t i = 0; i < std::size (names); ++i)
        {
            if (saved[i].has_value())
                ::setenv (names[i], saved[i]->c_str(), 1);
            else
                ::unsetenv (names[i]);
        }
    }

private:
    static constexpr const char* names[] = { "LC_ALL", "LC_MESSAGES", "LANG" };
    std::vector<std::optional<std::string>> saved;
};

TEST (OnlineSupport, RegionIsTheCountryCodeAndTheLanguageTag)
{
    // The encoding or modifier is dropped, a missing country becomes US, and C, POSIX or no locale
    // gives en-US.
    const struct
    {
        const char* lang;
        const char* expected;
    } cases[] = {
        { "de_AT.UTF-8", "AT de-AT" },
        { "pt_BR@latin", "BR pt-BR" },
        { "en_GB", "GB en-GB" },
        { "fr", "US fr-US" },
        { "C", "US en-US" },
        { "POSIX", "US en-US" },
        { nullptr, "US en-US" },
    };

    for (const auto& c : cases)
    {
        const ScopedLocale locale (c.lang);
        EXPECT_EQ (OnlineSupport::regionText(), juce::String (c.expected)) << (c.lang != nullptr ? c.lang : "(unset)");
    }
}

TEST (OnlineSupport, PlatformTexts)
{
    EXPECT_EQ (OnlineSupport::platformName(), "Linux");
    EXPECT_TRUE (OnlineSupport::operatingSystemText().endsWith (" (64)") || OnlineSupport::operatingSystemText().endsWith (" (32)"));
    EXPECT_EQ (OnlineSupport::applicationName(), "Brindlex"); // no application object in a plug-in or test
}
} // namespace

} // namespace online_support_tests
