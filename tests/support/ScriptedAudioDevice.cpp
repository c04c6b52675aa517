// The scripted device and its device type.

#include "ScriptedAudioDevice.h"

namespace quillotron::test
{
namespace
{
// Set by the newest device to be constructed; the message thread and a test reach the device
// through it without owning it.
std::atomic<ScriptedAudioDevice*> currentDevice { nullptr };
std::atomic<int> devicesCreated { 0 };
}

ScriptedAudioDevice::ScriptedAudioDevice (const ScriptedDeviceSetup& setupToUse)
    : juce::AudioIODevice (setupToUse.name, ScriptedAudioDeviceType::typeName),
      setup (setupToUse)
{
    currentDevice = this;
    ++devicesCreated;
}

ScriptedAudioDevice::~ScriptedAudioDevice()
{
    close();
    auto* self = this;
    // A newer device may have been constructed before this one goes, so the pointer is cleared
    // only if it still names this one. The exchange takes its expected value by reference, hence
    // the local copy.
    currentDevice.compare_exchange_strong (self, nullptr);
}

juce::StringArray ScriptedAudioDevice::getOutputChannelNames()
{
    juce::StringArray names;
    for (int i = 0; i < setup.numOutputs; ++i)
        names.add ("Out " + juce::String (i + 1));
    return names;
}

juce::StringArray ScriptedAudioDevice::getInputChannelNames()
{
    juce::StringArray names;
    for (int i = 0; i < setup.numInputs; ++i)
        names.add ("In " + juce::String (i + 1));
    return names;
}

juce::String ScriptedAudioDevice::open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double, int)
{
    activeInputs = inputChannels;
    // Drops requested channels the device lacks: with 2 inputs and bits 0 to 3 requested, bits 2
    // and 3 are cleared. An empty request has highest bit -1, so the length is held at 0.
    activeInputs.setRange (setup.numInputs, juce::jmax (0, activeInputs.getHighestBit() + 1 - setup.numInputs), false);
    activeOutputs = outputChannels;
    activeOutputs.setRange (setup.numOutputs, juce::jmax (0, activeOutputs.getHighestBit() + 1 - setup.numOutputs), false);
    opened = true;
    return {};
}

void ScriptedAudioDevice::close()
{
    stop();
    opened = false;
}

void ScriptedAudioDevice::start (juce::AudioIODeviceCallback* callback)
{
    if (callback == nullptr || currentCallback != nullptr)
        return;

    // The callback prepares itself before it is published below, so no block can reach it half
    // ready.
    callback->audioDeviceAboutToStart (this);
    const std::lock_guard<std::mutex> lock (callbackMutex);
    currentCallback = callback;
    ++numStarts;
}

void ScriptedAudioDevice::runOnOwnThread (int numSamples)
{
    // Assigning to a std::thread that is still joinable would terminate the process.
    stopOwnThread();
    keepRunning = true;
    ownThread = std::thread ([this, numSamples] {
        while (keepRunning.load())
        {
            processBlock (numSamples);
            ++blocksRun;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });
}

// Call without holding callbackMutex: the thread takes it in processBlock, so the join would wait
// forever.
void ScriptedAudioDevice::stopOwnThread()
{
    keepRunning = false;

    if (ownThread.joinable())
        ownThread.join();
}

void ScriptedAudioDevice::stop()
{
    stopOwnThread();

    juce::AudioIODeviceCallback* old = nullptr;

    {
        const std::lock_guard<std::mutex> lock (callbackMutex);
        // Taking the lock waits for a block in progress. Once the callback is swapped out no
        // further block reaches it, and a second stop finds null and neither notifies nor counts.
        std::swap (old, currentCallback);
    }

    if (old != nullptr)
    {
        old->audioDeviceStopped();
        ++numStops;
    }
}

void ScriptedAudioDevice::vanish()
{
    stopOwnThread();
    const std::lock_guard<std::mutex> lock (callbackMutex);
    // The callback is dropped without audioDeviceStopped, and a later stop or close has nobody
    // left to tell.
    currentCallback = nullptr;
    opened = false;
}

bool ScriptedAudioDevice::processBlock (int numSamples, const juce::AudioBuffer<float>* input)
{
    const auto numIns = activeInputs.countNumberOfSetBits();
    const auto numOuts = activeOutputs.countNumberOfSetBits();

    // Storage is reused between blocks, so old samples must be cleared. At least one sample is
    // allocated even for an empty block.
    inputCopy.setSize (numIns, juce::jmax (1, numSamples), false, false, true);
    inputCopy.clear();
    output.setSize (numOuts, juce::jmax (1, numSamples), false, false, true);
    output.clear();

    // Device input channel c is the c-th active input, as a real device numbers them.
    for (int active = 0, c = activeInputs.findNextSetBit (0); c >= 0; c = activeInputs.findNextSetBit (c + 1), ++active)
        if (input != nullptr && c < input->getNumChannels())
            inputCopy.copyFrom (active, 0, *input, c, 0, juce::jmin (numSamples, input->getNumSamples()));

    // Held through the callbacks, so a callback must not call stop, vanish or setNextPeriod on
    // this device: the mutex is not recursive.
    const std::lock_guard<std::mutex> lock (callbackMutex);

    // The period's MIDI is handed over once, whether or not anyone is listening.
    const auto events = std::move (nextEvents);
    nextEvents.clear();
    periodMidi.clear();

    for (const auto& e : events)
        periodMidi.push_back ({ e.bytes.data(), static_cast<int> (e.bytes.size()), e.offset });

    // Unlike the events, the transport is not used up: later blocks repeat it until setNextPeriod
    // replaces it.
    transport = nextTransport;
    midiSent.clear();
    midiSent.reserve (midiOutCapacity);

    if (currentCallback == nullptr)
    {
        periodMidi.clear();
        return false;
    }

    pieces.beginPeriod (periodMidi.data(), static_cast<int> (periodMidi.size()), numSamples);
    // A block of 1000 with pieces of 480 gives calls of 480, 480 and 40 samples; a block of 0
    // gives none and still returns true.
    const auto pieceLength = setup.devicePieceLength > 0 ? setup.devicePieceLength : numSamples;

    for (int start = 0; start < numSamples; start += pieceLength)
    {
        const auto length = juce::jmin (pieceLength, numSamples - start);
        pieces.beginPiece (start, length);

        std::vector<const float*> ins;
        std::vector<float*> outs;

        for (int c = 0; c < numIns; ++c)
            ins.push_back (inputCopy.getReadPointer (c, start));

        for (int c = 0; c < numOuts; ++c)
            outs.push_back (output.getWritePointer (c, start));

        currentCallback->audioDeviceIOCallbackWithContext (ins.data(), numIns, outs.data(), numOuts, length, {});
    }

    pieces.endPeriod();
    periodMidi.clear();
    return true;
}

// Replaces events no block has taken yet; leaving out the transport resets it to its default.
void ScriptedAudioDevice::setNextPeriod (std::vector<PeriodEvent> events, quillotron::TransportSnapshot transportThen)
{
    const std::lock_guard<std::mutex> lock (callbackMutex);
    nextEvents = std::move (events);
    nextTransport = transportThen;
}

bool ScriptedAudioDevice::writeMidiEvent (int offset, const std::uint8_t* data, int size) noexcept
{
    // The offset counts from the current piece: 10 in a piece starting at 480 is frame 490 of the
    // block.
    const auto frame = pieces.getPieceStart() + offset;

    // Events must come in frame order, though equal frames are accepted. Refusals add up in
    // droppedOut across blocks.
    if (midiSent.size() == midiOutCapacity || offset < 0 || (! midiSent.empty() && frame < midiSent.back().offset))
    {
        ++droppedOut;
        return false;
    }

    midiSent.push_back ({ frame, std::vector<std::uint8_t> (data, data + size) });
    return true;
}

//==============================================================================
ScriptedAudioDeviceType::ScriptedAudioDeviceType (const ScriptedDeviceSetup& setupToUse)
    : juce::AudioIODeviceType (typeName),
      setup (setupToUse)
{
}

juce::StringArray ScriptedAudioDeviceType::getDeviceNames (bool) const
{
    // The configured device comes first, matching the default index of 0.
    auto names = setup.otherDeviceNames;
    names.insert (0, setup.name);
    return names;
}

int ScriptedAudioDeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool) const
{
    return device != nullptr ? getDeviceNames (false).indexOf (device->getName()) : -1;
}

juce::AudioIODevice* ScriptedAudioDeviceType::createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName)
{
    const auto name = outputDeviceName.isNotEmpty() ? outputDeviceName : inputDeviceName;

    // An unavailable device stays listed by name, but creating it fails with null.
    if (! getDeviceNames (false).contains (name) || unavailableDevices().contains (name))
        return nullptr;

    auto deviceSetup = setup;
    // The device must carry the requested name, since getIndexOfDevice finds it by name.
    deviceSetup.name = name;
    return new ScriptedAudioDevice (deviceSetup);
}

juce::StringArray& ScriptedAudioDeviceType::unavailableDevices()
{
    // Shared by every type object in the process, so a name made unavailable stays so until
    // setAvailable restores it.
    static juce::StringArray names;
    return names;
}

void ScriptedAudioDeviceType::setAvailable (const juce::String& deviceName, bool available)
{
    if (available)
        unavailableDevices().removeString (deviceName);
    else
        unavailableDevices().addIfNotAlreadyThere (deviceName);
}

int ScriptedAudioDeviceType::getNumDevicesCreated()
{
    return devicesCreated.load();
}

ScriptedAudioDevice* ScriptedAudioDeviceType::getCurrentDevice()
{
    // Null once the newest device is destroyed; fetch it again after the device manager may have
    // replaced its device.
    return currentDevice.load();
}
} // namespace quillotron::test
