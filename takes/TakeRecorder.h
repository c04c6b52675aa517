// Keeps takes: the take writer's thread, which turns what the audio thread hands over into a take's
// MIDI file, its sound (.fxp) and with audio its WAV file, in the instance's folder.
#pragma once

#include "TakeCutter.h"
#include "TakeHandOver.h"
#include "TakeMidiFile.h"
#include "TakeOptions.h"
#include "TakeWavFile.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

namespace quillotron::takes
{
class TakeRecorder : private juce::Thread
{
public:
    /** Message thread; the writer starts at once. The instrument is borrowed: its owner deletes
        this recorder, after taking the hand-over away from the audio thread, before it deletes
        the instrument. */
    TakeRecorder (juce::AudioPluginInstance& instrument, const juce::File& folder, const juce::String& instanceName, const TakeOptions& options);

    /** Message thread, once the audio thread no longer hands over: the writer takes what is left,
        closes the open take and ends. */
    ~TakeRecorder() override;

    /** The audio thread's side; lives as long as this. */
    TakeHandOver& getHandOver() noexcept { return handOver; }

    const juce::File& getFolder() const noexcept { return folder; }

    /** How often the writer looks at the queues, and at least how often an open take is appended
        to: a crash loses at most this much and one look more. */
    static constexpr int passIntervalMs = 100;
    static constexpr int appendIntervalMs = 500;

private:
    juce::AudioPluginInstance& instrument; // borrowed; see the constructor
    const juce::File folder;
    const juce::String instanceName, instrumentPath;
    const TakeOptions options;
    TakeHandOver handOver;

    // Take writer thread.
    TakeCutter cutter;
    std::unique_ptr<TakeMidiFile> midi;
    juce::File midiFile;
    double takeRate = 0.0;
    std::int64_t takeFirstFrame = 0;
    std::uint32_t lastAppendMs = 0;
    std::vector<std::uint8_t> eventBytes;
    std::vector<float> sampleBytes;

    // The take's audio; it goes on after the take's MIDI file closes, until its sound has died
    // away (or the bound).
    std::unique_ptr<TakeWavFile> wav;
    juce::File wavFile;
    bool wavWanted = false;
    bool inTail = false;
    std::int64_t tailEndsBy = 0, quietFrames = 0;

    bool stopped = false;
    std::atomic<bool> soundFailed { false };
    juce::String soundProblem; // set on the message thread before soundFailed

    JUCE_DECLARE_WEAK_REFERENCEABLE (TakeRecorder)
    const juce::WeakReference<TakeRecorder> self { this }; // made here, copied by the writer

    void run() override;
    void pass (bool ending);
    void handleEvent (const HandedEvent& event, const std::uint8_t* data, std::int64_t handedOver);
    void handleSamples (const HandedSamples& block, const float* channels);
    void openTake (const HandedEvent& event, std::int64_t handedOver);
    void appendTake();
    void closeTake();
    void closeAudio();
    void removeOverBudget();
    void stopKeeping (const juce::String& reason);
    void tell (const char* event, const juce::File& file, int events = -1);

    void writeSoundOnMessageThread (const juce::File& file);

    JUCE_DECLARE_NON_COPYABLE (TakeRecorder)
};
} // namespace quillotron::takes
