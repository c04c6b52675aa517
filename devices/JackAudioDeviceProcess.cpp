// Everything of the JACK device that runs on JACK's process thread: the ports' buffers, the
// period's MIDI in and out, the transport and the call into the audio callback. Nothing here
// allocates, locks or logs; the callback is the one call out.

#include "JackAudioDevice.h"

#include <jack/midiport.h>
#include <jack/transport.h>

#include <pthread.h>

// A test of what this thread does defines this, to mark the span of each period's work; the
// program has none.
extern "C" void quillotronJackPeriodSpan (bool inside) noexcept __attribute__ ((weak));

namespace quillotron
{
int JackAudioDevice::processCallback (jack_nframes_t numFrames, void* self)
{
    const JackCallbackTarget::Visit device { self };

    if (! device)
        return 0;

    // JACK 2 may end a client's thread with an asynchronous pthread_cancel when the client is
    // deactivated or closed. An unwind through the period's work, which is noexcept, would end
    // the program (seen once at a quit: std::terminate, status 134); the cancel waits until the
    // work is done, and takes effect here, in libjack's own frames and ours that allow it.
    int cancelState = 0;
    pthread_setcancelstate (PTHREAD_CANCEL_DISABLE, &cancelState);

    if (quillotronJackPeriodSpan != nullptr)
        quillotronJackPeriodSpan (true);

    device->process (numFrames);

    if (quillotronJackPeriodSpan != nullptr)
        quillotronJackPeriodSpan (false);

    pthread_setcancelstate (cancelState, nullptr);
    return 0;
}

void JackAudioDevice::process (jack_nframes_t numFrames) noexcept
{
    size_t numIns = 0, numOuts = 0;

    for (size_t i = 0; i < inputPorts.size(); ++i)
        if (activeInputs[static_cast<int> (i)] && numIns < inputPointers.size())
            inputPointers[numIns++] = static_cast<const float*> (jack_port_get_buffer (inputPorts[i], numFrames));

    for (size_t i = 0; i < outputPorts.size(); ++i)
    {
        auto* buffer = static_cast<float*> (jack_port_get_buffer (outputPorts[i], numFrames));

        if (activeOutputs[static_cast<int> (i)] && numOuts < outputPointers.size())
            outputPointers[numOuts++] = buffer;
        else
            juce::FloatVectorOperations::clear (buffer, static_cast<int> (numFrames));
    }

    readMidiInput (numFrames);
    pieces.beginPeriod (midiEvents.data(), numMidiEvents, static_cast<int> (numFrames));
    readTransport();

    midiOutBuffer = midiOutPort != nullptr ? jack_port_get_buffer (midiOutPort, numFrames) : nullptr;

    if (midiOutBuffer != nullptr)
        jack_midi_clear_buffer (midiOutBuffer);

    // The flag goes up before the pointer is read, so that start and stop can wait for the
    // callback they replace to be out of use.
    insideCallback.store (true);

    auto* cb = callback.load();
    const auto frames = static_cast<int> (numFrames);
    const auto maxPiece = static_cast<int> (preparedPeriod.load());

    // A callback prepared for another rate would play out of tune: silence until it has been
    // prepared again, on the message thread.
    if (cb != nullptr && maxPiece > 0 && serverRate.load() == preparedRate.load())
    {
        if (frames <= maxPiece)
        {
            beginPiece (0, frames);
            cb->audioDeviceIOCallbackWithContext (inputPointers.data(), static_cast<int> (numIns), outputPointers.data(),
                                                  static_cast<int> (numOuts), frames, {});
        }
        else
        {
            // A period longer than the callback was prepared for, until it is prepared for it.
            for (int start = 0; start < frames; start += maxPiece)
            {
                const auto length = juce::jmin (maxPiece, frames - start);

                for (size_t i = 0; i < numIns; ++i)
                    pieceInputPointers[i] = inputPointers[i] + start;

                for (size_t i = 0; i < numOuts; ++i)
                    pieceOutputPointers[i] = outputPointers[i] + start;

                beginPiece (start, length);
                cb->audioDeviceIOCallbackWithContext (pieceInputPointers.data(), static_cast<int> (numIns), pieceOutputPointers.data(),
                                                      static_cast<int> (numOuts), length, {});
            }
        }
    }
    else
    {
        for (size_t i = 0; i < numOuts; ++i)
            juce::FloatVectorOperations::clear (outputPointers[i], frames);
    }

    insideCallback.store (false);
    numMidiEvents = 0;
    pieces.endPeriod();
    midiOutBuffer = nullptr;
}

void JackAudioDevice::beginPiece (int start, int length) noexcept
{
    pieces.beginPiece (start, length);

    transport = periodTransport;

    if (start > 0 && transport.playing)
    {
        transport.frame += start;

        if (transport.hasBarsAndBeats)
        {
            const auto rate = static_cast<double> (juce::jmax (1u, preparedRate.load()));
            transport.quarterNotes += start / rate * transport.beatsPerMinute / 60.0 * (4.0 / transport.beatType);
        }
    }
}

void JackAudioDevice::readMidiInput (jack_nframes_t numFrames) noexcept
{
    numMidiEvents = 0;

    if (midiInPort == nullptr)
        return;

    sysExJoiner.beginPeriod();

    auto* buffer = jack_port_get_buffer (midiInPort, numFrames);
    const auto count = jack_midi_get_event_count (buffer);
    auto dropped = static_cast<int> (jack_midi_get_lost_event_count (buffer));

    for (std::uint32_t i = 0; i < count; ++i)
    {
        jack_midi_event_t event;

        if (jack_midi_event_get (&event, buffer, i) != 0 || event.size == 0)
            continue;

        // A long SysEx may come in chunks: handed on once whole, at its last chunk's frame.
        const auto joined = sysExJoiner.take (event.buffer, static_cast<int> (event.size));
        dropped += joined.dropped;

        if (joined.size == 0)
            continue;

        if (numMidiEvents == midiEventCapacity)
        {
            ++dropped;
            continue;
        }

        // The bytes stay in JACK's buffer or the joiner's, valid until this period ends.
        midiEvents[static_cast<size_t> (numMidiEvents++)] = { joined.data, joined.size,
                                                              static_cast<int> (juce::jmin (event.time, numFrames - 1)) };
    }

    if (dropped > 0)
        droppedMidiEvents.fetch_add (dropped);
}

bool JackAudioDevice::writeMidiEvent (int offset, const std::uint8_t* data, int size) noexcept
{
    if (midiOutBuffer == nullptr)
        return false;

    if (offset >= 0 && size > 0
        && jack_midi_event_write (midiOutBuffer, static_cast<jack_nframes_t> (pieces.getPieceStart() + offset), data, static_cast<size_t> (size)) == 0)
        return true;

    droppedMidiEvents.fetch_add (1);
    return false;
}

void JackAudioDevice::readTransport() noexcept
{
    jack_position_t position;
    const auto state = jack_transport_query (client->get(), &position);

    periodTransport.playing = state == JackTransportRolling;
    periodTransport.frame = static_cast<std::int64_t> (position.frame);
    periodTransport.hasBarsAndBeats = (position.valid & JackPositionBBT) != 0
                                      && position.beats_per_minute > 0.0 && position.beat_type > 0.0f
                                      && position.beats_per_bar > 0.0f && position.ticks_per_beat > 0.0 && position.bar > 0;

    if (! periodTransport.hasBarsAndBeats)
    {
        periodTransport.beatsPerMinute = 120.0;
        periodTransport.beatsPerBar = periodTransport.beatType = 4;
        periodTransport.bar = 1;
        periodTransport.quarterNotes = periodTransport.quarterNotesAtBarStart = 0.0;
        return;
    }

    // JACK counts bars and beats from 1, in beats of the time signature's note value.
    const auto quartersPerBeat = 4.0 / static_cast<double> (position.beat_type);
    const auto beatsBeforeBar = static_cast<double> (position.bar - 1) * static_cast<double> (position.beats_per_bar);
    const auto beatInBar = static_cast<double> (juce::jmax (0, position.beat - 1)) + position.tick / position.ticks_per_beat;

    periodTransport.beatsPerMinute = position.beats_per_minute;
    periodTransport.beatsPerBar = juce::roundToInt (position.beats_per_bar);
    periodTransport.beatType = juce::roundToInt (position.beat_type);
    periodTransport.bar = position.bar;
    periodTransport.quarterNotesAtBarStart = beatsBeforeBar * quartersPerBeat;
    periodTransport.quarterNotes = (beatsBeforeBar + beatInBar) * quartersPerBeat;
}
} // namespace quillotron
