// The tests' entry: JUCE's message and GUI systems live for the whole run, on this thread.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Tests run like the application: JUCE then initialises X for threads and installs its X error
    // handlers, without which an X error (common without a window manager) ends the process.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI juceSystems;
    return RUN_ALL_TESTS();
}
