#include "UiHooks.h"

namespace
{
UiHooks& installed() noexcept
{
    static UiHooks hooks;
    return hooks;
}
} // namespace

const UiHooks& UiHooks::get() noexcept
{
    return installed();
}

void UiHooks::install (const UiHooks& hooks) noexcept
{
    // Runs during static initialisation, before any thread reads the hooks.
    installed() = hooks;
}
