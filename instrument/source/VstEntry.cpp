// The exported entry point and the C callbacks the host calls through the AEffect.

#include "QuillotronPlugin.h"
#include "Vst2AbiChecks.h" // the records this file hands to hosts, checked against the 2.4 layout

#include <new>

namespace
{
// Creates the plugin for the host and routes the host's C calls to it. VSTPluginMain fills the
// AEffect with the callbacks below, and each of them gets its plugin back from the record's object
// pointer through pluginOf, doing nothing or returning 0 when there is none. The plugin lives from
// VSTPluginMain until the host sends effClose, which deletes it.
quill::QuillotronPlugin* pluginOf (AEffect* e) noexcept
{
    return e != nullptr ? static_cast<quill::QuillotronPlugin*> (e->object) : nullptr;
}

VstIntPtr VSTCALLBACK dispatcherCallback (AEffect* e, VstInt32 opcode, VstInt32 index, VstIntPtr value, void* ptr, float opt)
{
    auto* plugin = pluginOf (e);

    if (plugin == nullptr)
        return 0;

    // Handled here and not in dispatch, so that no member function of the plugin is running when
    // it is deleted. The pointer is cleared first because the record was obtained from the plugin
    // and may go with it.
    if (opcode == effClose)
    {
        e->object = nullptr;
        delete plugin;
        return 1;
    }

    return plugin->dispatch (opcode, index, value, ptr, opt);
}

// Audio thread.
void VSTCALLBACK processReplacingCallback (AEffect* e, float**, float** outputs, VstInt32 numSamples)
{
    if (auto* plugin = pluginOf (e))
        plugin->processReplacing (outputs, numSamples);
}

// Audio thread.
void VSTCALLBACK processDoubleReplacingCallback (AEffect* e, double**, double** outputs, VstInt32 numSamples)
{
    if (auto* plugin = pluginOf (e))
        plugin->processDoubleReplacing (outputs, numSamples);
}

// Audio thread. The obsolete accumulating call, for very old hosts.
void VSTCALLBACK processCallback (AEffect* e, float**, float** outputs, VstInt32 numSamples)
{
    if (auto* plugin = pluginOf (e))
        plugin->processAccumulating (outputs, numSamples);
}

void VSTCALLBACK setParameterCallback (AEffect* e, VstInt32 index, float value)
{
    if (auto* plugin = pluginOf (e))
        plugin->setParameter (index, value);
}

float VSTCALLBACK getParameterCallback (AEffect* e, VstInt32 index)
{
    auto* plugin = pluginOf (e);
    return plugin != nullptr ? plugin->getParameter (index) : 0.0f;
}
}

// C linkage and default visibility let the host find the function by its plain name.
extern "C" __attribute__ ((visibility ("default"))) AEffect* VSTPluginMain (audioMasterCallback host)
{
    if (host == nullptr)
        return nullptr;

    // nothrow turns a failed allocation of the object into a null return instead of an exception
    // crossing into the host.
    auto* plugin = new (std::nothrow) quill::QuillotronPlugin (host);

    if (plugin == nullptr)
        return nullptr;

    AEffect* e = plugin->getEffect();
    e->dispatcher = dispatcherCallback;
    e->process = processCallback;
    e->setParameter = setParameterCallback;
    e->getParameter = getParameterCallback;
    e->processReplacing = processReplacingCallback;
    e->processDoubleReplacing = processDoubleReplacingCallback;
    return e;
}
