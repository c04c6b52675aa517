// The program's entry: JUCE's application start with our application object.

#include "StandaloneFilterApp.h"

START_JUCE_APPLICATION (StandaloneFilterApp)
