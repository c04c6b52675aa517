// The instrument's own behaviour, played through its VST 2 entry point the way JUCE's host plays it.

#include "TestPaths.h"

#include <Programs.h>

#include <pluginterfaces/vst2.x/aeffectx.h>

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
// An undefined name counts as 0 in #if, so where this is not set the control-register steps of the
// fade test drop out and it checks just the samples.
#define QUILLOTRON_TEST_HAS_MXCSR 1
#endif

namespace
{
struct HostSetting
{
    double sampleRate;
    int blockSize;
};

// Each rate once, for what the rate scales, with blocks that are short, odd (so the instrument's
// 16-sample control steps straddle them) and long enough to hold many events at once.
const HostSetting eachRate[] = {
    { 44100.0, 64 },
    { 48000.0, 333 },
    { 96000.0, 1024 },
};

const int blockSizes[] = { 1, 32, 64, 333, 512, 1024 };

// The rate is cut to a whole number for the trace, so { 48000.0, 333 } reads "48000 Hz in blocks
// of 333".
std::string describe (const HostSetting& setting)
{
    return std::to_string ((int) setting.sampleRate) + " Hz in blocks of " + std::to_string (setting.blockSize);
}

// The first, second, middle and last sample of a block.
std::vector<int> offsetsWithin (int blockSize)
{
    // Short blocks make the candidates collide or fall outside, so those are dropped: 333 gives 0,
    // 1, 166 and 332, 2 gives 0 and 1, and 1 gives just 0.
    std::vector<int> offsets;

    for (const int offset : { 0, 1, blockSize / 2, blockSize - 1 })
        if (offset < blockSize && std::find (offsets.begin(), offsets.end(), offset) == offsets.end())
            offsets.push_back (offset);

    return offsets;
}

// Equal temperament around A = 440 Hz at note 69: twelve notes down halves it, so 57 is 220 Hz,
// and 81 is 880 Hz.
double noteHz (int note)
{
    return 440.0 * std::exp2 ((note - 69) / 12.0);
}

// Normalised parameter values, named by what the editor shows for them.
constexpr float decay46ms = 0.3f;
// The scenarios' times lean on this value. A key let go at 0.05 s is expected to be silent from
// 0.25 s, 200 ms later, so a longer release here would break those checks.
constexpr float release150ms = 0.461f;
constexpr float release3s = 0.867f;
constexpr float release8s = 1.0f;

using Patch = std::vector<std::pair<int, float>>;

// One steady oscillator pitch: both oscillators in tune, the filter wide open and still.
const Patch cleanTone {
    { quill::kWave, 0.0f },
    { quill::kDetune, 0.0f },
    { quill::kCutoff, 1.0f },
    { quill::kResonance, 0.0f },
    { quill::kEnvAmount, 0.0f },
    { quill::kAttack, 0.0f },
    { quill::kDecay, decay46ms },
    { quill::kSustain, 1.0f },
    { quill::kRelease, release150ms },
    { quill::kVolume, 0.85f },
};

// Works on its own copy, so the patch passed in stays as it was. A change replaces the value of an
// entry the patch already has; one for a parameter the patch does not list has no effect.
Patch with (Patch patch, std::initializer_list<std::pair<int, float>> changes)
{
    for (const auto& change : changes)
        for (auto& value : patch)
            if (value.first == change.first)
                value.second = change.second;

    return patch;
}

// JUCE counts MIDI channels from 1 to 16. The fixed velocity of 100 keeps the levels of different
// scenarios comparable.
juce::MidiMessage on (int note, int channel = 1)
{
    return juce::MidiMessage::noteOn (channel, note, (juce::uint8) 100);
}

juce::MidiMessage off (int note, int channel = 1)
{
    return juce::MidiMessage::noteOff (channel, note);
}

// Controller 64 is the sustain pedal; 127 and 0 are the ends of its range, clear of the threshold
// between up and down.
juce::MidiMessage pedal (bool down, int channel = 1)
{
    return juce::MidiMessage::controllerEvent (channel, 64, down ? 127 : 0);
}

// Controller 121 is MIDI's "reset all controllers". The tests expect it to lift the pedal and to
// centre the pitch bend.
juce::MidiMessage resetControllers()
{
    return juce::MidiMessage::controllerEvent (1, 121, 0);
}

/** Both output channels of one performance. */
struct Take
{
    double sampleRate = 44100.0;
    // Both channels must have the same length: size() asks the first one alone, and the loops
    // below index both by it.
    std::vector<float> channels[2];

    int size() const { return (int) channels[0].size(); }
    // Rounds to the nearest sample and stops at the end of the take, so a window reaching past the
    // end gets shorter instead of reading outside. At 48 kHz, 0.05 s is sample 2400.
    int sampleAt (double seconds) const { return std::min (size(), (int) std::lround (seconds * sampleRate)); }

    // The loudest absolute sample of either channel from `from` up to but not including `to`; an
    // empty range gives 0. A NaN loses the comparison in std::max and so does not show here, which
    // is why play() looks for such samples itself.
    float peak (int from, int to) const
    {
        float result = 0.0f;

        for (const auto& channel : channels)
            for (int i = std::max (0, from); i < std::min (to, size()); ++i)
                result = std::max (result, std::abs (channel[(size_t) i]));

        return result;
    }

    float peakBetween (double from, double to) const { return peak (sampleAt (from), sampleAt (to)); }

    // Averages over both channels together, hence twice the number of frames. The lower bound of 1
    // turns an empty stretch into 0 instead of a division by zero.
    double rmsBetween (double from, double to) const
    {
        double sum = 0.0;
        const int begin = sampleAt (from), end = sampleAt (to);

        for (const auto& channel : channels)
            for (int i = begin; i < end; ++i)
                sum += (double) channel[(size_t) i] * (double) channel[(size_t) i];

        return std::sqrt (sum / std::max (1, 2 * (end - begin)));
    }

    // Compares with exact zero, not with a level, so that a start can be pinned to its very
    // sample. Gives -1 for a take that is silent throughout.
    int firstSound() const
    {
        for (int i = 0; i < size(); ++i)
            if (channels[0][(size_t) i] != 0.0f || channels[1][(size_t) i] != 0.0f)
                return i;

        return -1;
    }

    // A copy of the left channel alone, for the pitch measurement. `from` must not lie after `to`,
    // or the iterators would be in the wrong order.
    std::vector<float> left (double from, double to) const
    {
        return { channels[0].begin() + sampleAt (from), channels[0].begin() + sampleAt (to) };
    }
};

/** The frequency (80 Hz to 2 kHz) of a steady periodic stretch, or 0 if it has none. The first
    strong peak of the autocorrelation gives the period to a sample; the peak near eight periods
    pins it to a small fraction of one. */
double estimateFrequency (const std::vector<float>& x, double sampleRate)
{
    // A lag is a candidate period in samples, so the highest frequency gives the smallest. At 44.1
    // kHz the range is 22 to 551.
    const int minLag = (int) (sampleRate / 2000.0), maxLag = (int) (sampleRate / 80.0);
    constexpr int periods = 8, coarseWindow = 1024, window = 4096;

    // The longest lag tried is near eight times maxLag, and the window is read from there on. At
    // 44.1 kHz that takes 4096 + 8 * 553 = 8520 samples, about 0.19 s, so the 0.2 s windows of the
    // pitch checks just fit.
    if ((int) x.size() < window + periods * (maxLag + 2))
    {
        ADD_FAILURE() << "a stretch of " << x.size() << " samples is too short to measure";
        return 0.0;
    }

    // Compares the stretch with itself `lag` samples later. Dividing by the energy of both parts
    // makes the result independent of loudness: 1 for the same shape, -1 for its inverse, and 0
    // when either part is all zeros.
    const auto correlation = [data = x.data()] (int lag, int length) {
        double xy = 0.0, xx = 0.0, yy = 0.0;

        for (int i = 0; i < length; ++i)
        {
            const auto a = (double) data[i], b = (double) data[i + lag];
            xy += a * b;
            xx += a * a;
            yy += b * b;
        }

        return xx > 0.0 && yy > 0.0 ? xy / std::sqrt (xx * yy) : 0.0;
    };

    // Indexed by the lag itself. The two extra entries leave room for maxLag + 1, which the peak
    // search reads as the right-hand neighbour of the last lag.
    std::vector<double> r ((size_t) maxLag + 2, 0.0);
    double best = 0.0;

    // Goes one lag beyond the range at both ends so that the outermost lags have neighbours to be
    // compared with; those two extra values do not count towards the best.
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag)
    {
        r[(size_t) lag] = correlation (lag, coarseWindow);

        if (lag >= minLag && lag <= maxLag)
            best = std::max (best, r[(size_t) lag]);
    }

    // Noise or silence matches no shifted copy of itself well. The 0 returned then fails a pitch
    // check, since its ratio to the expected frequency is 0 and not near 1.
    if (best < 0.5)
        return 0.0;

    int coarse = 0;

    // Two or three whole periods match nearly as well as one, so taking the highest peak could
    // land an octave or more too low. The first local peak within 90% of the best is taken
    // instead: for 440 Hz at 44.1 kHz that is lag 100, not 200 or 301.
    for (int lag = minLag; lag <= maxLag && coarse == 0; ++lag)
        if (r[(size_t) lag] >= 0.9 * best && r[(size_t) lag] >= r[(size_t) lag - 1] && r[(size_t) lag] >= r[(size_t) lag + 1])
            coarse = lag;

    int peakLag = periods * (coarse - 1);
    // Lies below the lowest possible correlation of -1, so the first lag tried replaces it.
    double peakValue = -2.0;

    // The true period may be off the coarse one by a fraction of a sample, which eight periods
    // multiply. For 440 Hz at 44.1 kHz, coarse is 100 and lags 792 to 808 are tried; eight periods
    // are 801.8 samples, so the peak is at 802.
    for (int lag = periods * (coarse - 1); lag <= periods * (coarse + 1); ++lag)
    {
        if (const auto value = correlation (lag, window); value > peakValue)
        {
            peakValue = value;
            peakLag = lag;
        }
    }

    // A parabola through the peak and its two neighbours places the top between whole samples.
    // With 0.90 before, 1.00 at the peak and 0.96 after, the curvature is -0.14 and the shift 0.5
    // * -0.06 / -0.14 = 0.21, towards the higher neighbour. Without a downward curve there is no
    // top to find and the shift stays 0.
    const auto before = correlation (peakLag - 1, window), after = correlation (peakLag + 1, window);
    const auto curvature = before - 2.0 * peakValue + after;
    const auto shift = curvature < 0.0 ? 0.5 * (before - after) / curvature : 0.0;
    // The refined lag spans eight periods, so the rate is multiplied by eight: 44100 * 8 / 801.82
    // is 440 Hz.
    return sampleRate * periods / ((double) peakLag + shift);
}

constexpr double pitchTolerance = 0.002; // 3.5 cents: measurements land within a tenth of a cent

//==============================================================================
/** A scripted performance: MIDI at given times, and what must be heard when. */
struct Timed
{
    // Time is in seconds so that one score serves at any sample rate; inSamples() turns it into
    // samples for the host's current rate.
    double seconds;
    juce::MidiMessage message;
};

using Score = std::vector<Timed>;

// Keys first..last pressed (or let go), step seconds apart from the given time on.
Score keys (bool down, int first, int last, double from, double step = 0.0)
{
    // With keys (true, 48, 63, 0.0, 0.001), note 48 is pressed at 0 and note 63 at 0.015 s. The
    // default step of 0 moves all the keys at the same time.
    Score score;

    for (int note = first; note <= last; ++note)
        score.push_back ({ from + step * (note - first), down ? on (note) : off (note) });

    return score;
}

Score concat (std::initializer_list<Score> parts)
{
    // Joins the parts as they come, without sorting by time; play() does that, and keeps this
    // order among events on the same sample.
    Score score;

    for (const auto& part : parts)
        score.insert (score.end(), part.begin(), part.end());

    return score;
}

enum class Heard
{
    silence,
    sound,
    pitch
};

// One window of the take, from `from` up to but not including `to`, and what must be heard in it.
struct Check
{
    double from, to;
    Heard heard;
    // Read for Heard::pitch alone, which divides by it, so such a check has to set it.
    double hz = 0.0;
};

// The end of the latest check decides how long the performance lasts. An event at or after that
// moment is not played.
struct Scenario
{
    const char* name;
    Patch patch;
    Score events;
    std::vector<Check> checks;
};

// The two levels lie 40 dB apart on purpose: a sound between them passes neither as silence nor as
// sound, so a faint remainder cannot satisfy either check.
constexpr float silenceLevel = 1.0e-4f; // -80 dB
constexpr float soundLevel = 0.01f;     // -40 dB

//==============================================================================
/** The instrument as JUCE's VST host loads it, played from MIDI into stereo recordings. */
class InstrumentTest : public ::testing::Test
{
protected:
    // Like Timed, but with the position in samples from the start of the take, for tests that need
    // an event on an exact sample.
    struct At
    {
        int sample;
        juce::MidiMessage message;
    };

    // Loads the instrument anew for each test, so no test sees the parameters or voices another
    // one left. The file must hold exactly one plug-in.
    void SetUp() override
    {
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, quillotron::test::instrumentFile().getFullPathName());
        ASSERT_EQ (types.size(), 1);

        juce::String error;
        instance = format.createInstanceFromDescription (*types.getFirst(), 44100.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;
    }

    void TearDown() override
    {
        // GoogleTest also runs this after a fatal failure in SetUp(), when there may be no
        // instance.
        if (instance != nullptr)
            instance->releaseResources();
    }

    /** Starts over at the host's rate and block size, with every voice silent. */
    void prepare (const HostSetting& setting, bool doublePrecision = false)
    {
        // The precision may not change while the instrument is prepared, so it is released first
        // and prepared again afterwards. Parameters are not set here: they stay as last loaded.
        instance->releaseResources();
        instance->setProcessingPrecision (doublePrecision ? juce::AudioProcessor::doublePrecision
                                                          : juce::AudioProcessor::singlePrecision);
        instance->prepareToPlay (setting.sampleRate, setting.blockSize);
        // samples(), inSamples() and play() go by this setting, so prepare() has to come before
        // they are used for a new rate.
        host = setting;
        doubleBlock.setSize (2, setting.blockSize);
    }

    // Sets the normalised value directly by parameter index, without a range check, so the index
    // must exist. Parameters the patch does not list keep what they had.
    void load (const Patch& patch)
    {
        for (const auto& value : patch)
            instance->getParameters().getUnchecked (value.first)->setValue (value.second);
    }

    int samples (double seconds) const { return (int) std::lround (seconds * host.sampleRate); }

    std::vector<At> inSamples (const Score& score) const
    {
        std::vector<At> events;

        for (const auto& event : score)
            events.push_back ({ samples (event.seconds), event.message });

        return events;
    }

    /** Plays the events in the host's blocks, each at its own sample. Every output sample starts as
        NaN, so one the instrument leaves unwritten shows up as a failure. */
    Take play (std::vector<At> events, int numSamples)
    {
        // Events may be listed in any order, but the loop below takes them in one pass. The stable
        // sort keeps events on the same sample in the order they were given, which matters for a
        // note and a controller that fall together.
        std::stable_sort (events.begin(), events.end(), [] (const At& a, const At& b) { return a.sample < b.sample; });

        Take take;
        take.sampleRate = host.sampleRate;

        for (auto& channel : take.channels)
            channel.assign ((size_t) numSamples, std::numeric_limits<float>::quiet_NaN());

        juce::MidiBuffer midi;
        // Runs on across the blocks, so an event is handed over once, in the block that contains
        // its sample.
        size_t next = 0;

        for (int start = 0; start < numSamples; start += host.blockSize)
        {
            // The last block may be shorter than the host's size: 14400 samples in blocks of 333
            // end with one of 81.
            const int length = std::min (host.blockSize, numSamples - start);
            midi.clear();

            // MIDI positions count from the start of the block. An event at sample 700 in blocks
            // of 512 goes into the second block at position 188.
            for (; next < events.size() && events[next].sample < start + length; ++next)
                midi.addEvent (events[next].message, events[next].sample - start);

            if (instance->isUsingDoublePrecision())
            {
                // Fits the buffer to a shorter last block while keeping its memory; the contents
                // need not survive, as they are overwritten with NaN next.
                doubleBlock.setSize (2, length, false, false, true);

                for (int ch = 0; ch < 2; ++ch)
                    std::fill_n (doubleBlock.getWritePointer (ch), length, std::numeric_limits<double>::quiet_NaN());

                instance->processBlock (doubleBlock, midi);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < length; ++i)
                        take.channels[ch][(size_t) (start + i)] = (float) doubleBlock.getSample (ch, i);
            }
            else
            {
                // The buffer points into the take's own memory, so the instrument writes its
                // output, and finds the NaN filling, right there without a copy.
                float* const block[] = { take.channels[0].data() + start, take.channels[1].data() + start };
                juce::AudioBuffer<float> buffer (block, 2, length);
                instance->processBlock (buffer, midi);
            }
        }

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& channel = take.channels[ch];
            // Catches samples never written, which are still NaN, as well as NaN or infinity the
            // instrument produced. The failure is not fatal and names the first such sample of the
            // channel, so the take is still returned for the other checks.
            const auto bad = std::find_if (channel.begin(), channel.end(), [] (float s) { return ! std::isfinite (s); });

            if (bad != channel.end())
                ADD_FAILURE() << "channel " << ch << ", sample " << (bad - channel.begin()) << " is not a finite value";
        }

        return take;
    }

    // Loads the patch and plays one scenario, then judges its windows. It does not prepare the
    // instrument: the caller does, or voices of an earlier scenario could still sound.
    void perform (const Scenario& scenario)
    {
        load (scenario.patch);

        double length = 0.0;

        // The take ends with the latest check, so nothing is rendered that no check listens to.
        for (const auto& check : scenario.checks)
            length = std::max (length, check.to);

        const auto take = play (inSamples (scenario.events), samples (length));

        for (const auto& check : scenario.checks)
        {
            SCOPED_TRACE (juce::String (check.from, 2) + " s to " + juce::String (check.to, 2) + " s");

            switch (check.heard)
            {
                case Heard::silence:
                    EXPECT_LT (take.peakBetween (check.from, check.to), silenceLevel);
                    break;

                case Heard::sound:
                    // One sample above the level is enough, so this shows that there was sound
                    // somewhere in the window, not all through it.
                    EXPECT_GT (take.peakBetween (check.from, check.to), soundLevel);
                    break;

                case Heard::pitch:
                    // Compares the ratio, so the tolerance is relative: 0.88 Hz either way at 440
                    // Hz. A stretch without a pitch measures as 0 and fails.
                    EXPECT_NEAR (estimateFrequency (take.left (check.from, check.to), host.sampleRate) / check.hz, 1.0, pitchTolerance)
                        << "expected " << check.hz << " Hz";
                    break;
            }
        }
    }

    // Prepares before each scenario, so they do not depend on their order, and names both scenario
    // and rate in a failure.
    void performAtEachRate (const std::vector<Scenario>& scenarios)
    {
        for (const auto& setting : eachRate)
        {
            for (const auto& scenario : scenarios)
            {
                SCOPED_TRACE (std::string (scenario.name) + ", " + describe (setting));
                prepare (setting);
                perform (scenario);
            }
        }
    }

    // Declared before the instance so that it is destroyed after it, as members go in reverse
    // order.
    juce::VSTPluginFormat format;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    // Matches the rate and block size SetUp() creates the instance with, until prepare() replaces
    // it.
    HostSetting host { 44100.0, 512 };
    juce::AudioBuffer<double> doubleBlock;
};

//==============================================================================
TEST_F (InstrumentTest, ANoteSoundsAtItsPitch)
{
    struct Case
    {
        HostSetting setting;
        int note;
        float waveform;
    };

    // The notes run from 45 (110 Hz) to 81 (880 Hz), inside the 80 Hz to 2 kHz the estimate
    // covers. The cases spread waveforms, rates and block sizes instead of trying all
    // combinations.
    const Case cases[] = {
        { { 44100.0, 1 }, 69, 0.0f },
        { { 44100.0, 333 }, 57, 1.0f },
        { { 48000.0, 32 }, 69, 1.0f },
        { { 48000.0, 1024 }, 81, 0.0f },
        { { 96000.0, 64 }, 69, 0.5f },
        { { 96000.0, 512 }, 45, 1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("note " + std::to_string (c.note) + ", waveform " + std::to_string (c.waveform) + ", " + describe (c.setting));
        prepare (c.setting);
        perform ({
            "",
            with (cleanTone, { { quill::kWave, c.waveform } }),
            { { 0.0, on (c.note) } },
            { { 0.1, 0.3, Heard::pitch, noteHz (c.note) } },
        });
    }
}

TEST_F (InstrumentTest, PitchBendMovesTheSoundingNoteByUpToTwoSemitones)
{
    struct Case
    {
        const char* name;
        Score controls;
        double semitones;
    };

    // The wheel runs from 0 to 16383 with its centre at 8192.
    const auto bend = [] (int value) { return juce::MidiMessage::pitchWheel (1, value); };

    // The expected shift is 2 * (value - 8192) / 8192 semitones: 12288 gives 1. Upwards there is
    // one step fewer than downwards, so full up ends just short of 2. The bends come 20 ms after
    // the key, so it is a note already sounding that must move; the one on channel 9 must move a
    // note played on channel 1.
    const Case cases[] = {
        { "full down", { { 0.02, bend (0) } }, -2.0 },
        { "centre", { { 0.02, bend (8192) } }, 0.0 },
        { "half up", { { 0.02, bend (12288) } }, 1.0 },
        { "full up", { { 0.02, bend (16383) } }, 2.0 * 8191.0 / 8192.0 },
        { "on another channel", { { 0.02, juce::MidiMessage::pitchWheel (9, 0) } }, -2.0 },
        { "then reset controllers", { { 0.02, bend (16383) }, { 0.04, resetControllers() } }, 0.0 },
    };

    for (const auto& setting : eachRate)
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::string (c.name) + ", " + describe (setting));
            prepare (setting);

            auto events = c.controls;
            // Added after the controls though it comes first in time; play() sorts it to the
            // front.
            events.push_back ({ 0.0, on (69) });
            perform ({ "", cleanTone, events, { { 0.15, 0.35, Heard::pitch, noteHz (69) * std::exp2 (c.semitones / 12.0) } } });
        }
    }
}

TEST_F (InstrumentTest, SixteenLoudNotesStayWithinFullScale)
{
    // Settings meant to drive the output hard: full resonance and volume, and the envelope opening
    // the filter all the way.
    const auto loudest = with (cleanTone, {
                                              { quill::kWave, 1.0f },
                                              { quill::kDetune, 1.0f },
                                              { quill::kCutoff, 0.6f },
                                              { quill::kResonance, 1.0f },
                                              { quill::kEnvAmount, 1.0f },
                                              { quill::kVolume, 1.0f },
                                          });

    std::vector<At> chord;

    // Sixteen keys, the number of voices, five semitones apart from 24 to 99, all struck at full
    // velocity on the first sample.
    for (int i = 0; i < 16; ++i)
        chord.push_back ({ 0, juce::MidiMessage::noteOn (1, 24 + 5 * i, (juce::uint8) 127) });

    // Controller 1 is the modulation wheel, fully up.
    chord.push_back ({ 0, juce::MidiMessage::controllerEvent (1, 1, 127) });

    for (const auto& setting : eachRate)
    {
        SCOPED_TRACE (describe (setting));
        prepare (setting);
        load (loudest);

        // A copy per rate, since the sample at which the bend arrives depends on the rate just
        // prepared.
        auto events = chord;
        events.push_back ({ samples (0.1), juce::MidiMessage::pitchWheel (1, 16383) });
        const auto take = play (events, samples (0.2));

        const auto peak = take.peak (0, take.size());
        // The two bounds belong together: without the lower one, an instrument that is simply
        // quiet would pass the limit of full scale.
        EXPECT_LE (peak, 1.0f);
        EXPECT_GT (peak, 0.9f) << "too quiet to push the output to its limit";
    }
}

//==============================================================================
TEST_F (InstrumentTest, SustainPedalAndControllersHoldAndReleaseNotes)
{
    // A 150 ms release: a held note still sounds a quarter of a second on, a released one is gone.
    performAtEachRate ({
        {
            "without the pedal a released key dies away",
            cleanTone,
            { { 0.0, on (69) }, { 0.05, off (69) } },
            { { 0.0, 0.05, Heard::sound }, { 0.08, 0.09, Heard::sound }, { 0.25, 0.3, Heard::silence } },
        },
        {
            "a note-on of velocity zero lets the key go",
            cleanTone,
            { { 0.0, on (69) }, { 0.05, juce::MidiMessage::noteOn (1, 69, (juce::uint8) 0) } },
            { { 0.0, 0.05, Heard::sound }, { 0.25, 0.3, Heard::silence } },
        },
        {
            "a key released under the pedal sounds until the pedal lifts",
            cleanTone,
            { { 0.0, on (69) }, { 0.02, pedal (true) }, { 0.05, off (69) }, { 0.3, pedal (false) } },
            { { 0.25, 0.3, Heard::sound }, { 0.5, 0.55, Heard::silence } },
        },
        {
            "the pedal on another channel than the key",
            cleanTone,
            { { 0.0, on (69, 3) }, { 0.02, pedal (true, 16) }, { 0.05, off (69, 3) }, { 0.3, pedal (false, 16) } },
            { { 0.25, 0.3, Heard::sound }, { 0.5, 0.55, Heard::silence } },
        },
        {
            "lifting the pedal leaves a held key sounding",
            cleanTone,
            { { 0.0, on (69) }, { 0.02, pedal (true) }, { 0.05, pedal (false) }, { 0.3, off (69) } },
            { { 0.25, 0.3, Heard::sound }, { 0.5, 0.55, Heard::silence } },
        },
        {
            "reset controllers lifts the pedal",
            cleanTone,
            { { 0.0, on (69) }, { 0.02, pedal (true) }, { 0.05, off (69) }, { 0.3, resetControllers() } },
            { { 0.25, 0.3, Heard::sound }, { 0.5, 0.55, Heard::silence } },
        },
        {
            "all notes off lets every key go, each with its release",
            cleanTone,
            { { 0.0, on (57) }, { 0.0, on (64, 2) }, { 0.0, on (69, 10) }, { 0.1, juce::MidiMessage::allNotesOff (5) } },
            { { 0.11, 0.13, Heard::sound }, { 0.3, 0.35, Heard::silence } },
        },
    });
}

TEST_F (InstrumentTest, AllSoundOffSilencesFromItsSampleOn)
{
    // With an eight-second release, an instrument that treated the message as an ordinary note-off
    // would still be sounding in the windows checked for silence.
    const auto longTone = with (cleanTone, { { quill::kRelease, release8s } });

    for (const int blockSize : blockSizes)
    {
        for (const int offset : offsetsWithin (blockSize))
        {
            SCOPED_TRACE ("offset " + std::to_string (offset) + " in blocks of " + std::to_string (blockSize));
            prepare ({ 48000.0, blockSize });
            load (longTone);

            // The start of the first block beyond 50 ms, by when the chord is well under way. In
            // blocks of 64, 2400 / 64 is 37 in whole numbers, so this is 38 * 64 = 2432.
            const int eventBlock = (samples (0.05) / blockSize + 1) * blockSize;
            const int cut = eventBlock + offset;
            const int nextBlock = eventBlock + blockSize;
            // The notes are on channel 1 and the message on channel 7, so it must act across
            // channels. The take goes on for at least one further block and at least 20 ms, to
            // show that the silence lasts.
            const auto take = play ({ { 0, on (57) }, { 0, on (64) }, { 0, on (69) }, { cut, juce::MidiMessage::allSoundOff (7) } },
                                    nextBlock + std::max (blockSize, samples (0.02)));

            // Looks at the 2 ms up to the cut, so silencing the whole block from its start would
            // be noticed at later offsets.
            EXPECT_GT (take.peak (cut - samples (0.002), cut), soundLevel) << "silenced before its sample";
            EXPECT_LT (take.peak (cut, nextBlock), silenceLevel);
            // Within the block of the message a remainder below the silence level is allowed; from
            // the next block on the output must be exactly zero.
            EXPECT_EQ (take.peak (nextBlock, take.size()), 0.0f);
        }
    }
}

TEST_F (InstrumentTest, ANoteStartsAtItsSampleOffset)
{
    // The host uses separate process calls for float and double, so the offsets are tried through
    // both.
    for (const bool doublePrecision : { false, true })
    {
        for (const int blockSize : blockSizes)
        {
            for (const int offset : offsetsWithin (blockSize))
            {
                SCOPED_TRACE (std::string (doublePrecision ? "double" : "float") + ", offset " + std::to_string (offset)
                              + " in blocks of " + std::to_string (blockSize));
                prepare ({ 48000.0, blockSize }, doublePrecision);
                load (cleanTone);

                // Three silent blocks come first, so the onset also tests counting across blocks:
                // offset 166 in blocks of 333 is sample 1165.
                const int onset = 3 * blockSize + offset;
                const auto take = play ({ { onset, on (69) } }, 4 * blockSize + samples (0.01));

                // Needs a non-zero value on the onset sample itself, not just soon after it. The
                // peak check then makes sure that a real note follows.
                EXPECT_EQ (take.firstSound(), onset);
                EXPECT_GT (take.peak (onset, onset + samples (0.005)), soundLevel);
            }
        }
    }
}

TEST_F (InstrumentTest, EventsHandedOverOutOfOrderStillLandOnTheirSamples)
{
    // The block must be longer than both frame offsets, 200 and 400, so that the two events fall
    // into the same one.
    prepare ({ 48000.0, 512 });
    load (cleanTone);

    // Taken in time order, the all-sound-off finds nothing to silence and the note sounds from its
    // sample; taken in the order handed over, the note would be cut off as it starts.
    VstMidiEvent noteOn {}, allSoundOff {};

    // A host sets the type and size on any event; the receiver goes by the type before it reads
    // the rest as MIDI.
    for (auto* event : { &noteOn, &allSoundOff })
    {
        event->type = kVstMidiType;
        event->byteSize = (VstInt32) sizeof (VstMidiEvent);
    }

    noteOn.deltaFrames = 400;
    // Status 0x90 is a note-on on the first channel, followed by key 69 and velocity 100.
    noteOn.midiData[0] = (char) 0x90;
    noteOn.midiData[1] = 69;
    noteOn.midiData[2] = 100;
    allSoundOff.deltaFrames = 200;
    allSoundOff.midiData[0] = (char) 0xb0;
    // Controller 120 is all sound off; 0xb0 is a controller change on the first channel.
    allSoundOff.midiData[1] = 120;

    VstEvents events {};
    events.numEvents = 2;
    events.events[0] = reinterpret_cast<VstEvent*> (&noteOn);
    events.events[1] = reinterpret_cast<VstEvent*> (&allSoundOff);
    // Bypasses juce::MidiBuffer, which keeps its events sorted by time and so could not deliver
    // them in this order.
    juce::VSTPluginFormat::dispatcher (instance.get(), effProcessEvents, 0, 0, &events, 0.0f);

    // Given no events of its own, so the note can come only from the direct call above. Frames
    // count from the start of the next block processed, which is the start of this take.
    const auto take = play ({}, 512 + samples (0.01));
    EXPECT_EQ (take.firstSound(), 400);
}

// The sound is a function of the events' frames counted from the last moment every voice was idle:
// the same at any block size, untouched by events that change nothing, and after a silence the
// same as a new instance's. Controls step every 16 frames on a grid that starts with the first
// note after a silence; a bend takes effect on the first step at or after its frame.
TEST_F (InstrumentTest, TheSoundDependsOnlyOnTheEventsFramesSinceTheLastSilence)
{
    // The envelope rises and decays through the filter's cutoff, so each control step shows in the
    // output; the oscillators are detuned, so the second one's phase does.
    const auto sweptFilter = with (cleanTone, { { quill::kCutoff, 0.3f }, { quill::kEnvAmount, 0.9f }, { quill::kDetune, 0.4f }, { quill::kAttack, 0.3f }, { quill::kDecay, 0.5f }, { quill::kSustain, 0.3f } });
    const auto bend = [] (int value) { return juce::MidiMessage::pitchWheel (1, value); };
    // Stands for an event that changes nothing in the sound, yet arrives in the middle of a
    // control step.
    const auto unusedController = juce::MidiMessage::controllerEvent (1, 7, 90);
    const int second = 24000; // 0.5 s: the first voice has long died away by then

    // The voice of 60 dies while 64 holds and then plays 67: its second offset of the seed.
    const std::vector<At> voiceReused { { 0, on (60) }, { 10, on (64) }, { 100, off (60) }, { second, on (67) }, { second + 3000, off (64) }, { second + 3000, off (67) } };

    // Two performances: `same` tells whether they must agree in every sample or must differ
    // somewhere.
    struct Case
    {
        const char* name;
        std::vector<At> a, b;
        int shift; // a from this frame on against b from its start
        bool same;
    };

    // Takes the list by value, so the one it extends stays unchanged for the other side of the
    // comparison.
    const auto plus = [] (std::vector<At> events, std::initializer_list<At> more) {
        events.insert (events.end(), more);
        return events;
    };

    // With steps at 0, 16, 32, a bend at frame 5 waits for 16 and equals one sent at 16, while one
    // at 17 waits for 32 and must differ. In the shifted cases the note starts at 24005, so the
    // bend at 26005 comes 2000 frames later, just as in the shorter performance. The last case
    // also sends a bend at 7 and undoes it at 8, which must leave no trace after the silence.
    const Case cases[] = {
        { "an unused controller off the grid", { { 0, on (60) }, { 4000, off (60) } }, { { 0, on (60) }, { 5, unusedController }, { 4000, off (60) } }, 0, true },
        { "a note-off for no key just before a reused voice starts", voiceReused, plus (voiceReused, { { second - 3, off (50) } }), 0, true },
        { "a bend off the grid and on the next step", { { 0, on (60) }, { 5, bend (12000) } }, { { 0, on (60) }, { 16, bend (12000) } }, 0, true },
        { "a bend on a step and a frame after it", { { 0, on (60) }, { 16, bend (12000) } }, { { 0, on (60) }, { 17, bend (12000) } }, 0, false },
        { "a note after a silence and a new instance's first note", { { 0, on (60) }, { 100, off (60) }, { second + 5, on (60) }, { second + 2005, bend (3000) } }, { { 0, on (60) }, { 2000, bend (3000) } }, second + 5, true },
        { "a note after a silence in which a bend was left off the grid", { { 0, on (60) }, { 100, off (60) }, { 7, bend (9000) }, { 8, bend (8192) }, { second + 5, on (60) }, { second + 2005, bend (3000) } }, { { 0, on (60) }, { 2000, bend (3000) } }, second + 5, true },
    };

    // Preparing each time silences the voices, so a performance does not depend on the one before
    // it.
    const auto playIn = [&] (int blockSize, const std::vector<At>& events, int length) {
        prepare ({ 48000.0, blockSize });
        load (sweptFilter);
        return play (events, length);
    };

    // The first frame where the two differ on either channel, or -1.
    const auto firstDifference = [] (const Take& x, int from, const Take& y) {
        // Compares exact values over the part both takes have. With a shift of 24005 and takes of
        // 30000 frames, that leaves 5995 frames.
        for (int i = 0; from + i < x.size() && i < y.size(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                if (x.channels[ch][(size_t) (from + i)] != y.channels[ch][(size_t) i])
                    return i;

        return -1;
    };

    for (const auto& c : cases)
    {
        const int length = second + 6000;
        // Played once in blocks of 512 as the reference for all the block sizes below.
        const auto a = playIn (512, c.a, length);

        for (const int blockSize : { 512, 1, 37, 333 })
        {
            SCOPED_TRACE (std::string (c.name) + ", blocks of " + std::to_string (blockSize));
            const auto b = playIn (blockSize, c.b, length);
            // Two silent takes would agree as well, so there must be something to compare.
            ASSERT_GT (b.peak (0, length), soundLevel);

            if (c.same)
                EXPECT_EQ (firstDifference (a, c.shift, b), -1);
            else
                EXPECT_NE (firstDifference (a, c.shift, b), -1);

            // Also plays the first performance at this block size against the reference, so a
            // dependence on block size is told apart from a dependence on the events.
            EXPECT_EQ (firstDifference (playIn (blockSize, c.a, length), 0, a), -1) << "another block size, another sound";
        }
    }
}

//==============================================================================
TEST_F (InstrumentTest, ASeventeenthNoteTakesTheQuietestReleasingVoiceElseTheOldest)
{
    // Sixteen keys held, the lowest and oldest first, a millisecond apart; the new note is 66.
    const auto sixteenHeld = keys (true, 48, 63, 0.0, 0.001);

    // In the first case key 48 is never let go, so had its voice not been taken it would disturb
    // the pitch of 66 and the silence at the end. In the second, 66 should take the voice of 63
    // and 48 should remain alone. In the third, 48 to 61 hold fourteen voices and 69 and 76 the
    // other two; if 76 gives way, 69 goes on ringing and is the pitch measured.
    performAtEachRate ({
        {
            "the oldest when none is releasing, which then plays the new note",
            cleanTone,
            concat ({ sixteenHeld, { { 0.03, on (66) } }, keys (false, 49, 63, 0.05), { { 0.45, off (66) } } }),
            { { 0.25, 0.45, Heard::pitch, noteHz (66) }, { 0.65, 0.7, Heard::silence } },
        },
        {
            "a releasing voice before the oldest held one",
            cleanTone,
            concat ({ sixteenHeld, { { 0.03, off (63) }, { 0.035, on (66) } }, keys (false, 49, 62, 0.05), { { 0.05, off (66) } } }),
            { { 0.25, 0.45, Heard::pitch, noteHz (48) } },
        },
        // Held keys fall silent at a sustain of zero but keep their voices. Of the two releasing
        // voices, the younger one (76) is far quieter, having decayed for longer before its key went up.
        {
            "the quietest releasing voice, though it is the younger one",
            with (cleanTone, { { quill::kSustain, 0.0f }, { quill::kRelease, release8s } }),
            concat ({ keys (true, 48, 61, 0.0, 0.001),
                      { { 0.02, on (69) }, { 0.025, off (69) }, { 0.05, on (76) }, { 0.08, off (76) }, { 0.1, on (66) } } }),
            { { 0.25, 0.45, Heard::pitch, noteHz (69) } },
        },
    });
}

TEST_F (InstrumentTest, ARepeatedKeyReusesItsVoice)
{
    // The lowest and the highest rate.
    for (const auto& setting : { eachRate[0], eachRate[2] })
    {
        SCOPED_TRACE (describe (setting));

        prepare (setting);
        load (cleanTone);
        const auto once = play ({ { 0, on (69) } }, samples (0.4));

        std::vector<At> repeated;

        // Struck on consecutive samples: voices piled up this way would sound in phase.
        for (int i = 0; i < 8; ++i)
            repeated.push_back ({ i, on (69) });

        // Silences the first take; the patch loaded before it is still in place.
        prepare (setting);
        const auto eightTimes = play (repeated, samples (0.4));

        // Two equal waves in phase already double the level, so a factor of 1.3 tells one voice
        // from two while allowing for small differences. Measuring from 0.2 s leaves out the
        // repeated starts.
        EXPECT_LT (eightTimes.rmsBetween (0.2, 0.4), 1.3 * once.rmsBetween (0.2, 0.4)) << "repeats piled up";
    }
}

//==============================================================================
TEST_F (InstrumentTest, SelectingAProgramLoadsItsValues)
{
    const auto& parameters = instance->getParameters();
    ASSERT_EQ (parameters.size(), (int) quill::kNumParams);
    ASSERT_EQ (instance->getNumPrograms(), (int) quill::kNumPrograms);

    // Each program follows another one, over knobs moved to a value no program has, so that only a
    // load can give its values.
    for (int step = 1; step <= quill::kNumPrograms; ++step)
    {
        // Runs through 1, 2 and so on and ends with 0, so the first program too is selected after
        // another one and not as a possible starting state.
        const int index = step % quill::kNumPrograms;
        const auto& program = quill::getFactoryProgram (index);
        SCOPED_TRACE (program.name);

        for (auto* parameter : parameters)
            parameter->setValue (0.123f);

        // Only the program change lies between the knobs being moved and their being read back, so
        // the values found must come from it.
        instance->setCurrentProgram (index);

        EXPECT_EQ (instance->getCurrentProgram(), index);
        EXPECT_EQ (instance->getProgramName (index), juce::String (program.name));

        for (int i = 0; i < parameters.size(); ++i)
            EXPECT_FLOAT_EQ (parameters.getUnchecked (i)->getValue(), program.values[i]) << parameters.getUnchecked (i)->getName (32);
    }
}

// Plays sounds that fade slowly under a host that keeps subnormals, then checks three things: the
// output holds none, the processor's mode is as the host set it, and the sound really fades to
// silence.
TEST_F (InstrumentTest, FadingSoundsLeaveNoSubnormalsAndTheHostsFloatingPointModeAlone)
{
    struct Case
    {
        const char* name;
        HostSetting setting;
        bool doublePrecision;
        Patch patch;
        Score events;
        // The first 0.2 s from stillSounding must hold some sound, and from silentFrom on there
        // must be next to none.
        double stillSounding, silentFrom; // the take lasts 0.4 s past silentFrom
    };

    // A low cutoff at full resonance keeps the filter ringing while the release fades, so very
    // small values have time to appear.
    const auto ringing = with (cleanTone, {
                                              { quill::kWave, 0.5f },
                                              { quill::kCutoff, 0.1f },
                                              { quill::kResonance, 1.0f },
                                              { quill::kRelease, release3s },
                                              { quill::kVolume, 1.0f },
                                          });
    const Score chordLetGo { { 0.0, on (33) }, { 0.0, on (40) }, { 0.0, on (45) }, { 0.2, off (33) }, { 0.2, off (40) }, { 0.2, off (45) } };

    const Case cases[] = {
        { "a resonant three-second release", { 44100.0, 512 }, false, ringing, chordLetGo, 2.0, 3.6 },
        { "the same in double precision", { 48000.0, 333 }, true, ringing, chordLetGo, 2.0, 3.6 },
        // The envelope sinks towards zero for as long as the key is held, through the range where
        // floats lose precision.
        {
            "a held key decaying to a sustain of zero",
            { 48000.0, 64 },
            false,
            with (cleanTone, { { quill::kSustain, 0.0f } }),
            { { 0.0, on (45) } },
            0.1,
            1.0,
        },
    };

#if QUILLOTRON_TEST_HAS_MXCSR
    // The two bits of the SSE control register that flush subnormal results to zero (0x8000) and
    // read subnormal inputs as zero (0x0040).
    constexpr unsigned int flushAndTreatAsZero = 0x8040u;
    const auto savedMode = _mm_getcsr();
#endif

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.name) + ", " + describe (c.setting));
        prepare (c.setting, c.doublePrecision);
        load (c.patch);

#if QUILLOTRON_TEST_HAS_MXCSR
        // A host that keeps subnormals, as a plain program does.
        _mm_setcsr (savedMode & ~flushAndTreatAsZero);
#endif

        // Nothing else runs between setting the mode and the check after this call that could
        // change it, apart from the playing itself.
        const auto take = play (inSamples (c.events), samples (c.silentFrom + 0.4));

#if QUILLOTRON_TEST_HAS_MXCSR
        EXPECT_EQ (_mm_getcsr() & flushAndTreatAsZero, 0u) << "the instrument's flush-to-zero stayed on in the host";
#endif

        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& channel = take.channels[ch];
            // Subnormals are non-zero values below the smallest normal float, about 1.2e-38, far
            // too quiet for the level checks to notice.
            const auto subnormal = std::find_if (channel.begin(), channel.end(), [] (float s) { return std::fpclassify (s) == FP_SUBNORMAL; });
            EXPECT_TRUE (subnormal == channel.end()) << "channel " << ch << ", sample " << (subnormal - channel.begin()) << " is subnormal";
        }

        // Any non-zero sample will do: a sound cut off early would hold no subnormals and pass the
        // check above without showing anything.
        EXPECT_GT (take.peakBetween (c.stillSounding, c.stillSounding + 0.2), 0.0f) << "the sound ended too early to show its fade";
        EXPECT_LT (take.peakBetween (c.silentFrom, c.silentFrom + 0.4), 1.0e-5f);
    }

#if QUILLOTRON_TEST_HAS_MXCSR
    // The register belongs to the thread, so the tests that follow would otherwise run in the
    // changed mode. The checks in the loop are not fatal, so a failed one still leads here.
    _mm_setcsr (savedMode);
#endif
}
} // namespace
