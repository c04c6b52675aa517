// The tests' entry: JUCE's message and GUI systems live for the whole run, on this thread.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juceSystems;
    return RUN_ALL_TESTS();
}
