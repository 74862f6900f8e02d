#pragma once

#include "app/QM_PluginStandaloneApp.h"

#include <atomic>
#include <memory>

namespace testing_support
{
/** The standalone program's application as tests run it in their own process:
    quitting is recorded instead of ending the test's message loop. Only test
    executables that compile the program's sources include this. */
class InProcessProgram : public QM_PluginStandaloneApp
{
public:
    std::atomic<int> quitRequests { 0 };

    /** The framework expects an application object only where an application factory is
        installed; one stands in while the object is made, and goes again so that nothing
        else in the test process takes itself for the standalone program. */
    static std::unique_ptr<InProcessProgram> make()
    {
        const auto previous = juce::JUCEApplicationBase::createInstance;
        juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
        auto app = std::make_unique<InProcessProgram>();
        juce::JUCEApplicationBase::createInstance = previous;
        return app;
    }

private:
    void requestQuit() override { ++quitRequests; }
};
} // namespace testing_support
