// Everything of the holder that runs on the audio device's thread: the block splitter, the input
// mute, the play-head and the hand-over of MIDI to split blocks. Nothing here allocates, locks or logs, except
// for the player's own lock and the call into the plug-in.

#include "DeviceFigures.h"
#include "DeviceWithBlockSize.h"
#include "StandalonePluginHolder.h"
#include "TestChannel.h"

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

    midiSplitter.prepare (device->getCurrentSampleRate());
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

    quillotron::TestChannel::send ("audio-started", [device, bufferSize] {
        return quillotron::TestChannel::field ("rate", juce::String (device->getCurrentSampleRate(), 0)) + " "
               + quillotron::TestChannel::field ("block", juce::String (bufferSize));
    });
}

void StandalonePluginHolder::audioDeviceStopped()
{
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
// in order costs n² steps: about 1.5 ms for 1,000, more than a 64-frame period. An event that
// belongs at the end is appended instead, in MidiBuffer's own layout (the sample position, the
// size, the bytes), for the plain messages whose length JUCE would take from their first byte.
bool appendInOrder (juce::MidiBuffer& midi, const std::uint8_t* data, int size, std::int32_t position) noexcept
{
    const auto status = data[0];

    if (status < 0x80 || status == 0xf0 || status == 0xf7 || status == 0xff
        || size != juce::MidiMessage::getMessageLengthFromFirstByte (status))
        return false;

    const auto numBytes = static_cast<std::uint16_t> (size);
    midi.data.addArray (reinterpret_cast<const std::uint8_t*> (&position), static_cast<int> (sizeof (position)));
    midi.data.addArray (reinterpret_cast<const std::uint8_t*> (&numBytes), static_cast<int> (sizeof (numBytes)));
    midi.data.addArray (data, size);
    return true;
}
} // namespace

// A device that knows each event's frame in its period hands them over directly: the player's
// collector would place them by the clock, a block late and spread over it.
juce::AudioPlayHead* StandalonePluginHolder::DeviceBlockContext::beginBlock (juce::MidiBuffer& midi, int numSamples) noexcept
{
    if (period == nullptr)
        return &playHead;

    // No more than the first blocks after a start find the buffer smaller than this: the player's
    // buffer and the instrument's swap storage each block, and both keep what they grew to.
    midi.ensureSize (reservedMidiBytes);

    const auto end = pieceOffset + numSamples;
    const auto numEvents = period->getNumMidiEvents();
    constexpr auto headerBytes = static_cast<int> (sizeof (std::int32_t) + sizeof (std::uint16_t));

    // What the player brought (MIDI from ALSA inputs) is usually nothing.
    auto lastPosition = midi.isEmpty() ? 0 : midi.getLastEventTime();

    for (; nextEvent < numEvents; ++nextEvent)
    {
        const auto& event = period->getMidiEvent (nextEvent);

        if (event.offset >= end)
            break;

        // An earlier piece that was not processed (a suspended instrument) leaves its events behind.
        if (event.offset < pieceOffset || midi.data.size() + headerBytes + event.size > reservedMidiBytes)
        {
            dropped.fetch_add (1);
            continue;
        }

        const auto position = event.offset - pieceOffset;

        if (position >= lastPosition && appendInOrder (midi, event.data, event.size, position))
            lastPosition = position;
        else
            midi.addEvent (event.data, event.size, position);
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

//==============================================================================
// The player's MIDI collector spreads the messages that arrived since its previous call over the
// block it is asked for, and drops those older than 32 block lengths. Asked once per piece of a split
// device block, it would put a whole device period's MIDI into the first piece and lose the oldest.
// So the MIDI inputs deliver to our own queue instead: a block played whole gets its messages as
// they came, and a split block gets each piece's share, placed by the messages' times over the
// whole device period. The messages in the queue were made on the input threads, so handing one
// on, SysEx included, makes nothing here.
void StandalonePluginHolder::MidiSplitter::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
}

void StandalonePluginHolder::MidiSplitter::deviceBlockWillStart (int numSamples, bool willBeSplit)
{
    router.beginPeriod();
    numMessages = queue.beginReading();
    nextMessage = numMessages;

    if (numMessages == 0)
        return;

    auto& collector = player.getMidiMessageCollector();

    if (! willBeSplit)
    {
        for (int i = 0; i < numMessages; ++i)
            collector.addMessageToQueue (queue.getMessage (i));

        numMessages = 0;
        return;
    }

    // As the collector places them: the period that just ended maps onto this block, so a message
    // keeps its distance from the block's end; older ones go to its start. Never before the
    // message that arrived ahead of it, so that the pieces take them in one pass, in order.
    const auto now = juce::Time::getMillisecondCounterHiRes() * 0.001;
    auto earliest = 0;

    for (int i = 0; i < numMessages; ++i)
    {
        const auto age = juce::roundToInt ((now - queue.getMessage (i).getTimeStamp()) * sampleRate);
        earliest = juce::jlimit (earliest, numSamples - 1, numSamples - 1 - age);
        positions[static_cast<size_t> (i)] = earliest;
    }

    nextMessage = 0;
}

void StandalonePluginHolder::MidiSplitter::subBlockWillStart (int offset, int numSamples)
{
    router.beginPiece (offset);

    if (nextMessage >= numMessages)
        return;

    auto& collector = player.getMidiMessageCollector();
    const auto now = juce::Time::getMillisecondCounterHiRes() * 0.001;

    // The pieces come in order from the block's start, and so do the positions.
    for (; nextMessage < numMessages; ++nextMessage)
    {
        const auto position = positions[static_cast<size_t> (nextMessage)];

        if (position >= offset + numSamples)
            break;

        // Stamped so that the collector, asked right after this for numSamples, puts it back at
        // about its place inside the piece; it always lands inside the piece.
        auto& message = queue.getMessage (nextMessage);
        message.setTimeStamp (now + (juce::jmax (position, offset) - offset - numSamples + 1) / sampleRate);
        collector.addMessageToQueue (message);
    }
}
