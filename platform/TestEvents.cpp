// The open test channel, and the format of an event's fields.

#include "TestEvents.h"

#include <juce_events/juce_events.h>

namespace quillotron
{
namespace
{
TestEvents* openChannel = nullptr; // set while the one channel of the process exists
} // namespace

TestEvents* TestEvents::getOpenChannel() noexcept
{
    return openChannel != nullptr && juce::MessageManager::existsAndIsCurrentThread() ? openChannel : nullptr;
}

void TestEvents::setOpenChannel (TestEvents* channel) noexcept
{
    openChannel = channel;
}

juce::String TestEvents::field (const juce::String& key, const juce::String& value)
{
    const auto plain = value.isNotEmpty() && ! value.containsAnyOf (" \"\n");
    return key + "=" + (plain ? value : value.replace ("\n", " ").quoted());
}
} // namespace quillotron
