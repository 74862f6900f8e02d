// The standalone program's entry: the framework's main routine makes this application.
// Compiled into the standalone program only, so that only it reports itself as one.

#include "QM_PluginStandaloneApp.h"

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new QM_PluginStandaloneApp(); }
