// Reads the host record of a VST 2 instance through the instance's effect pointer.

#include "RequestedEditorSize.h"

namespace quillotron::hosting
{
namespace
{
// JUCE's VST 2 instance class is private to JUCE, so we can't test its type directly; but only
// that class visits as a VST client, and only its effects were seen by our host callback.
const void* getVst2Effect (juce::AudioPluginInstance& instance)
{
    struct EffectFinder : juce::ExtensionsVisitor
    {
        void visitVSTClient (const VSTClient& client) override { effect = client.getAEffectPtr(); }
        const void* effect = nullptr;
    };

    EffectFinder finder;
    instance.getExtensions (finder);
    return isKnownVstEffect (finder.effect) ? finder.effect : nullptr;
}
} // namespace

bool isVst2Instance (juce::AudioPluginInstance& instance)
{
    return getVst2Effect (instance) != nullptr;
}

RequestedEditorSize getRequestedEditorSize (juce::AudioPluginInstance& instance)
{
    return getRequestedEditorSize (getVst2Effect (instance));
}
} // namespace quillotron::hosting
