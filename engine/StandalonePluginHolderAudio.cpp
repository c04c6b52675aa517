// Everything of the holder that runs on the audio device's thread: the block splitter, the input
// mute, the play-head and the hand-over of MIDI to split blocks. Nothing here allocates, locks or logs, except
// for the player's own lock and the call into the plug-in.

#include "DeviceFigures.h"
#include "DeviceWithBlockSize.h"
#include "StandalonePluginHolder.h"
#include "TestEvents.h"

#include <cstring>
#include <utility>

using Enforcer = StandalonePluginHolder::CallbackMaxSizeEnforcer;

Enforcer::CallbackMaxSizeEnforcer (juce::AudioIODeviceCallback& targetToFeed, SplitListener* listener)
    : target (targetToFeed),
      splitListener (listener)
{
}

void Enforcer::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    const auto reported = device->getCurrentBufferSizeSamples();
    maxBlock = reported > 0 ? reported : blockSizeWhenUnreported;
    inputPointers.resize (device->getActiveInputChannels().countNumberOfSetBits());
    outputPointers.resize (device->getActiveOutputChannels().countNumberOfSetBits());
    target.audioDeviceAboutToStart (device);
}

void Enforcer::audioDeviceStopped()
{
    // Stopped, it passes on nothing until it is started again (a device may hand it a silent block
    // meanwhile).
    maxBlock = 0;
    target.audioDeviceStopped();
}

void Enforcer::audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                                 float* const* outputChannelData, int numOutputChannels,
                                                 int numSamples, const juce::AudioIODeviceCallbackContext& context)
{
    if (numSamples <= 0)
        return;

    // Not started: nothing downstream is prepared for a block.
    if (maxBlock <= 0)
    {
        for (int i = 0; i < numOutputChannels; ++i)
            if (outputChannelData[i] != nullptr)
                juce::FloatVectorOperations::clear (outputChannelData[i], numSamples);

        return;
    }

    const auto willBeSplit = numSamples > maxBlock;

    if (splitListener != nullptr)
        splitListener->deviceBlockWillStart (numSamples, willBeSplit);

    if (! willBeSplit)
    {
        target.audioDeviceIOCallbackWithContext (inputChannelData, numInputChannels, outputChannelData,
                                                 numOutputChannels, numSamples, context);
        return;
    }

    juce::ignoreUnused (numInputChannels, numOutputChannels);

    for (int position = 0; position < numSamples;)
    {
        const auto length = juce::jmin (maxBlock, numSamples - position);

        for (int i = 0; i < inputPointers.size(); ++i)
            inputPointers.getReference (i) = inputChannelData[i] + position;

        for (int i = 0; i < outputPointers.size(); ++i)
            outputPointers.getReference (i) = outputChannelData[i] + position;

        if (splitListener != nullptr)
            splitListener->subBlockWillStart (position, length);

        target.audioDeviceIOCallbackWithContext (inputPointers.getRawDataPointer(), inputPointers.size(),
                                                 outputPointers.getRawDataPointer(), outputPointers.size(),
                                                 length, context);
        position += length;
    }
}

//==============================================================================
void StandalonePluginHolder::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    // The splitter hands us no piece longer than this, even from a device that reports no size.
    const auto bufferSize = blockSplitter.getMaxBlockSize();
    silentInput.setSize (device->getActiveInputChannels().countNumberOfSetBits(), bufferSize, false, false, false);
    silentInput.clear();

    // Whatever came while no block ran would all play at once in the first block, long after the
    // musician played it.
    midiInput.startTaking();
    deviceBlock.prepare (device->getCurrentSampleRate());
    playHead.prepare (device->getCurrentSampleRate());

    // What a plug-in hears from now on when it asks for the rate or the block size.
    quillotron::hosting::setDeviceFigures ({ device->getCurrentSampleRate(), bufferSize });

    // Set before the device calls back, read only by its callbacks.
    deviceBlock.period = dynamic_cast<quillotron::DevicePeriod*> (device);

    // The player prepares the processor for the size the device reports; for a device that reports
    // none, it would never prepare it. It is told the size of the pieces it will be given.
    if (device->getCurrentBufferSizeSamples() != bufferSize)
    {
        DeviceWithBlockSize withSize (*device, bufferSize);
        player.audioDeviceAboutToStart (&withSize);
    }
    else
    {
        player.audioDeviceAboutToStart (device);
    }

    player.setMidiOutput (deviceManager.getDefaultMidiOutput());

    quillotron::TestEvents::send ("audio-started", [device, bufferSize] {
        return quillotron::TestEvents::field ("rate", juce::String (device->getCurrentSampleRate(), 0)) + " "
               + quillotron::TestEvents::field ("block", juce::String (bufferSize));
    });
}

void StandalonePluginHolder::audioDeviceStopped()
{
    midiInput.stopTaking();
    player.setMidiOutput (nullptr);
    player.audioDeviceStopped();
    deviceBlock.period = nullptr;
    silentInput.setSize (0, 0);
}

void StandalonePluginHolder::audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                                               float* const* outputChannelData, int numOutputChannels,
                                                               int numSamples, const juce::AudioIODeviceCallbackContext& context)
{
    if (inputMuted.load())
    {
        // AudioBuffer remembers that it is clear, so this zeroes its samples at most once per start.
        silentInput.clear();
        inputChannelData = silentInput.getArrayOfReadPointers();
    }

    auto* period = deviceBlock.period;
    playHead.beginBlock (period != nullptr ? &period->getTransport() : nullptr, deviceBlock.pieceOffset);

    player.audioDeviceIOCallbackWithContext (inputChannelData, numInputChannels, outputChannelData,
                                             numOutputChannels, numSamples, context);
    playHead.endBlock (numSamples);
}

//==============================================================================
namespace
{
// MidiBuffer::addEvent searches the buffer from its start for each event, so a burst of n events
// in order costs n² steps: about 1.5 ms for 1,000, more than a 64-frame period. Events that belong
// at the end are appended instead, in MidiBuffer's own layout (the sample position, the size, the
// bytes), gathered here and added to the buffer's array at once: each addition to it costs a call
// and a check. Channel messages only, whose length is known from their status byte; the rest go
// through addEvent. The buffer must have room for what is added (ensureSize), so that nothing
// here allocates.
class OrderedMidiWriter
{
public:
    OrderedMidiWriter (juce::MidiBuffer& buffer, int maxBytes) noexcept
        : midi (buffer), limit (maxBytes), lastPosition (buffer.isEmpty() ? 0 : buffer.getLastEventTime())
    {
    }

    ~OrderedMidiWriter() { flush(); }

    /** False, and nothing added, when the event would take the buffer beyond its room. */
    bool add (const std::uint8_t* data, int size, std::int32_t position) noexcept
    {
        if (midi.data.size() + used + headerBytes + size > limit)
            return false;

        const auto status = data[0];
        const auto channelMessage = status >= 0x80 && status < 0xf0 && size == ((status & 0xe0) == 0xc0 ? 2 : 3);

        if (! channelMessage || position < lastPosition)
        {
            flush();
            midi.addEvent (data, size, position);
            lastPosition = juce::jmax (lastPosition, position);
            return true;
        }

        if (used + headerBytes + 3 > static_cast<int> (sizeof (batch)))
            flush();

        auto* out = batch + used;
        const auto numBytes = static_cast<std::uint16_t> (size);
        std::memcpy (out, &position, sizeof (position));
        std::memcpy (out + sizeof (position), &numBytes, sizeof (numBytes));
        out[headerBytes] = data[0];
        out[headerBytes + 1] = data[1];

        if (size == 3)
            out[headerBytes + 2] = data[2];

        used += headerBytes + size;
        lastPosition = position;
        return true;
    }

private:
    void flush() noexcept
    {
        if (used > 0)
            midi.data.addArray (&batch[0], used);

        used = 0;
    }

    static constexpr int headerBytes = static_cast<int> (sizeof (std::int32_t) + sizeof (std::uint16_t));

    juce::MidiBuffer& midi;
    const int limit;
    std::int32_t lastPosition;
    std::uint8_t batch[256];
    int used = 0;
};
} // namespace

// JUCE's MIDI collector, which the player reads, takes a lock for each message that arrives and
// for each block, and files every message twice. The messages go from the inputs' queue straight
// into the buffer the instrument reads instead, in the piece of the block they belong to.
//
// Placed as the collector places them: the period that just ended maps onto this block, so a
// message keeps its distance from the block's end; older ones go to its start. Never before the
// message that arrived ahead of it, so that the pieces take them in one pass, in order. The
// messages were made on the input threads, so handing one on, SysEx included, makes nothing here.
void StandalonePluginHolder::DeviceBlockContext::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;

    // A device that stopped left the instrument holding what it held: the note-offs and pedal
    // releases that came meanwhile are dropped with everything else that waited. An instrument
    // that ends its voices when it is prepared again ignores them.
    letHeldUp = true;
}

void StandalonePluginHolder::DeviceBlockContext::deviceBlockWillStart (int numSamples, bool) noexcept
{
    pieceOffset = 0;
    nextEvent = 0;
    periodOffset = period != nullptr ? period->getPieceStart() : 0;

    // The device calls back the rest of a period whose messages its first piece took.
    if (periodOffset > 0)
        return;

    const auto periodLength = juce::jmax (numSamples, period != nullptr ? period->getPeriodLength() : 0);
    numInputMessages = inputs.beginReading();
    nextInputMessage = 0;

    if (numInputMessages == 0)
        return;

    const auto now = inputs.now();
    const auto lateAfter = periodLength + lateAfterMs * 0.001 * sampleRate;
    auto earliest = 0;
    auto anyLate = false;

    for (int i = 0; i < numInputMessages; ++i)
    {
        const auto age = (now - inputs.getMessage (i).getTimeStamp()) * sampleRate;
        // Older than the period, it goes to the period's start: no rounding of a long stall's age.
        earliest = juce::jlimit (earliest, periodLength - 1, periodLength - 1 - juce::roundToInt (juce::jmin (age, static_cast<double> (periodLength))));
        inputPositions[static_cast<size_t> (i)] = earliest;
        inputArrivals[static_cast<size_t> (i)] = age > lateAfter ? Arrival::late : Arrival::onTime;
        anyLate = anyLate || age > lateAfter;
    }

    if (! anyLate)
        return;

    // Of the late messages that set the same thing, the last.
    lateMidi.clear();

    for (auto i = numInputMessages; --i >= 0;)
    {
        auto& arrival = inputArrivals[static_cast<size_t> (i)];
        const auto& message = inputs.getMessage (i);

        if (arrival == Arrival::late && lateMidi.supersededByLater (message.getRawData(), message.getRawDataSize()))
            arrival = Arrival::lateAndSuperseded;
    }
}

void StandalonePluginHolder::DeviceBlockContext::subBlockWillStart (int offset, int) noexcept
{
    pieceOffset = offset;
}

// A device that knows each event's frame in its period hands them over directly: the player's
// collector would place them by the clock, a block late and spread over it.
juce::AudioPlayHead* StandalonePluginHolder::DeviceBlockContext::beginBlock (juce::MidiBuffer& midi, int numSamples) noexcept
{
    const auto inputsLeft = nextInputMessage < numInputMessages;

    if (period == nullptr && ! inputsLeft && ! letHeldUp)
        return &playHead;

    // No more than the first blocks after a start find the buffer smaller than this: the player's
    // buffer and the instrument's swap storage each block, and both keep what they grew to.
    midi.ensureSize (reservedMidiBytes);

    const auto end = pieceOffset + numSamples;
    OrderedMidiWriter writer (midi, reservedMidiBytes);

    // Ahead of anything else, so that a note played again at once sounds anew.
    if (std::exchange (letHeldUp, false))
    {
        held.letAllUp ([&] (const std::uint8_t* data, int size) {
            if (! writer.add (data, size, 0))
                dropped.fetch_add (1);
        });
    }

    // Only what the instrument takes counts as held: a note-on it never got needs no note-off.
    const auto hand = [&] (const std::uint8_t* data, int size, int position) {
        if (writer.add (data, size, position))
            held.follow (data, size);
        else
            dropped.fetch_add (1);
    };

    // The inputs' messages are placed in the period, which may have begun in an earlier callback.
    const auto pieceInPeriod = periodOffset + pieceOffset;

    for (; nextInputMessage < numInputMessages; ++nextInputMessage)
    {
        const auto index = static_cast<size_t> (nextInputMessage);
        const auto position = inputPositions[index];

        if (position >= pieceInPeriod + numSamples)
            break;

        const auto& message = inputs.getMessage (nextInputMessage);
        const auto* data = message.getRawData();
        const auto size = message.getRawDataSize();
        const auto arrival = inputArrivals[index];

        if (arrival != Arrival::onTime
            && ! held.letsUpSomethingHeld (data, size)
            && ! (arrival == Arrival::late && quillotron::LateMidi::catchesUp (data, size)))
        {
            stale.fetch_add (1);
            continue;
        }

        // One left by a piece that was not processed (a suspended instrument) comes at this one's start.
        hand (data, size, juce::jmax (position, pieceInPeriod) - pieceInPeriod);
    }

    if (period == nullptr)
        return &playHead;

    const auto numEvents = period->getNumMidiEvents();

    for (; nextEvent < numEvents; ++nextEvent)
    {
        const auto& event = period->getMidiEvent (nextEvent);

        if (event.offset >= end)
            break;

        // An earlier piece that was not processed (a suspended instrument) leaves its events behind.
        if (event.offset < pieceOffset)
            dropped.fetch_add (1);
        else
            hand (event.data, event.size, event.offset - pieceOffset);
    }

    return &playHead;
}

void StandalonePluginHolder::DeviceBlockContext::endBlock (const juce::MidiBuffer& midi) noexcept
{
    if (period == nullptr)
        return;

    for (const auto metadata : midi)
        period->writeMidiEvent (pieceOffset + metadata.samplePosition, metadata.data, metadata.numBytes);
}
