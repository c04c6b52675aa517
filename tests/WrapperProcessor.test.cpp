// The wrapping processor's forwarding to its instance, checked against a recording fake instance.

#include "FakePluginInstance.h"
#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using quillotron::test::CallLog;
using quillotron::test::FakePluginInstance;
using BusesLayout = juce::AudioProcessor::BusesLayout;
using BusesProperties = FakePluginInstance::BusesProperties;
using BusProperties = FakePluginInstance::BusProperties;
using ChangeDetails = juce::AudioProcessorListener::ChangeDetails;

namespace
{
/** Notes what it hears as "<source>: <event>", naming the two processors of a test. */
class RecordingListener : public juce::AudioProcessorListener
{
public:
    // Keeps references only, so both processors must outlive the listener's last notification.
    RecordingListener (const juce::AudioProcessor& processorToName, const juce::AudioProcessor& instanceToName)
        : processor (processorToName), instance (instanceToName)
    {
    }

    void audioProcessorParameterChanged (juce::AudioProcessor* source, int index, float value) override
    {
        // juce::String writes 0.25f as "0.25", where std::to_string would give "0.250000" and miss
        // the expected texts.
        note (source, "changed " + std::to_string (index) + " " + juce::String (value).toStdString());
    }

    void audioProcessorChanged (juce::AudioProcessor* source, const ChangeDetails& details) override
    {
        // Set flags are appended in this fixed order, whatever order the test set them in, so
        // parameter info plus non-parameter state always reads "processorChanged parameterInfo
        // nonParameterState".
        note (source, std::string ("processorChanged")
                          + (details.latencyChanged ? " latency" : "")
                          + (details.parameterInfoChanged ? " parameterInfo" : "")
                          + (details.programChanged ? " program" : "")
                          + (details.nonParameterStateChanged ? " nonParameterState" : ""));
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor* source, int index) override
    {
        note (source, "begin " + std::to_string (index));
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor* source, int index) override
    {
        note (source, "end " + std::to_string (index));
    }

    std::vector<std::string> events;

private:
    void note (const juce::AudioProcessor* source, const std::string& what)
    {
        // Identity is by address. A source that is neither of the two becomes "other", so it fails
        // a test's comparison instead of passing unseen.
        const auto* name = source == &processor ? "processor" : source == &instance ? "instance"
                                                                                    : "other";
        events.push_back (std::string (name) + ": " + what);
    }

    const juce::AudioProcessor& processor;
    const juce::AudioProcessor& instance;
};

BusesProperties twoStereoOutputs()
{
    return FakePluginInstance::stereoOutput().withOutput ("Aux Out", juce::AudioChannelSet::stereo(), true);
}

// Holds a wrapper around a fake instance that logs the calls it gets. Tests steer the fake through
// its answer fields, act on the wrapper, then compare the whole log, so a missing, extra or
// reordered call fails.
class WrapperProcessorTest : public ::testing::Test
{
protected:
    // May be called again within a test: the new pair is built first, then the assignment deletes
    // the old wrapper and its instance.
    void wrap (const BusesProperties& buses = FakePluginInstance::stereoOutput())
    {
        auto instance = std::make_unique<FakePluginInstance> (calls, buses);
        // Taken before the move, which leaves the unique_ptr empty.
        fake = instance.get();
        processor = std::make_unique<WrapperProcessor> (std::move (instance));
        // Last, so that neither the calls made while wrapping nor those from the deletion of an
        // earlier pair count towards the test.
        calls.clear();
    }

    // Declared first, so that it outlives the instance and hears its deletion.
    CallLog calls;
    // Not owned: the wrapper deletes the instance, so this dangles once processor is reset or
    // replaced.
    FakePluginInstance* fake = nullptr;
    std::unique_ptr<WrapperProcessor> processor;
};

//==============================================================================
TEST_F (WrapperProcessorTest, PrepareToPlayBringsTheInstanceToTheProcessorsRateBusesAndLayout)
{
    struct Case
    {
        const char* name;
        // Output buses the processor has beyond the instance's when prepareToPlay is called;
        // negative when the instance has more.
        int extraOutputBusesOnProcessor;
        CallLog expectedCalls;
    };

    // The bus counts are made equal before the layout is handed over, because JUCE expects a
    // layout to have as many buses as the processor it is set on. The rate and block size also go
    // over before prepareToPlay.
    const Case cases[] = {
        { "equal bus counts", 0, { "releaseResources", "setRateAndBufferSizeDetails", "setBusesLayout", "prepareToPlay" } },
        { "one more bus on the processor", 1, { "releaseResources", "setRateAndBufferSizeDetails", "addBus out", "setBusesLayout", "prepareToPlay" } },
        { "one fewer bus on the processor", -1, { "releaseResources", "setRateAndBufferSizeDetails", "removeBus out", "setBusesLayout", "prepareToPlay" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        wrap();

        if (c.extraOutputBusesOnProcessor > 0)
        {
            // Adding a bus to the processor adds one to the instance too, giving 2 and 2; taking
            // the instance's away again leaves 2 against 1.
            ASSERT_TRUE (processor->addBus (false));
            ASSERT_TRUE (fake->removeBus (false));
        }
        else if (c.extraOutputBusesOnProcessor < 0)
        {
            // Added behind the processor's back, which leaves 1 on the processor against 2 on the
            // instance.
            ASSERT_TRUE (fake->addBus (false));
        }

        // A main bus that differs from the processor's makes the instance's layout change visible.
        auto instanceLayout = fake->getBusesLayout();
        instanceLayout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
        ASSERT_TRUE (fake->setBusesLayout (instanceLayout));
        // The set-up above went through the same logged calls, which must not count as
        // prepareToPlay's.
        calls.clear();

        processor->prepareToPlay (48000.0, 256);

        EXPECT_EQ (calls, c.expectedCalls);
        EXPECT_TRUE (fake->getBusesLayout() == processor->getBusesLayout());
        // The instance was set to mono above, so 2 channels here can only come from the
        // processor's stereo layout.
        EXPECT_EQ (fake->getMainBusNumOutputChannels(), 2);
        EXPECT_EQ (fake->getSampleRate(), 48000.0);
        EXPECT_EQ (fake->getBlockSize(), 256);
    }
}

//==============================================================================
TEST_F (WrapperProcessorTest, LayoutsWithOtherBusCountsThanTheInstancesAreRefusedWithoutAskingIt)
{
    struct Case
    {
        const char* name;
        // Edits a copy of the processor's layout. The lambdas capture nothing, so they convert to
        // this plain function pointer.
        void (*change) (BusesLayout&);
    };

    const Case cases[] = {
        { "an extra output bus", [] (BusesLayout& l) { l.outputBuses.add (juce::AudioChannelSet::stereo()); } },
        { "no output bus", [] (BusesLayout& l) { l.outputBuses.clear(); } },
        { "an extra input bus", [] (BusesLayout& l) { l.inputBuses.add (juce::AudioChannelSet::stereo()); } },
    };

    wrap();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh copy for each case, so that only the one change under test sets it apart from
        // the layout in use, which has one stereo output and no input.
        auto layout = processor->getBusesLayout();
        c.change (layout);
        calls.clear();

        EXPECT_FALSE (processor->isBusesLayoutSupported (layout));
        // An empty log shows that the wrapper refused by itself: the instance was never asked.
        EXPECT_EQ (calls, CallLog {});
    }
}

TEST_F (WrapperProcessorTest, LayoutsWithTheInstancesBusCountsGetTheInstancesAnswer)
{
    wrap();
    auto layout = processor->getBusesLayout();
    // Mono instead of stereo changes the channels but not the number of buses, so the question is
    // passed on.
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();

    for (auto answer : { true, false })
    {
        SCOPED_TRACE (answer ? "instance accepts" : "instance refuses");
        // The same layout is asked about with both answers, so a result that follows the flag can
        // only be the instance's.
        fake->layoutAnswer = answer;
        calls.clear();

        EXPECT_EQ (processor->isBusesLayoutSupported (layout), answer);
        EXPECT_EQ (calls, CallLog { "isBusesLayoutSupported" });
    }
}

TEST_F (WrapperProcessorTest, ALayoutIsAppliedToTheInstanceAndTakenOnlyWhenTheInstanceTookIt)
{
    for (auto answer : { true, false })
    {
        SCOPED_TRACE (answer ? "instance accepts" : "instance refuses");
        // Wrapped anew each round: the accepted mono layout would otherwise still be in place when
        // the refusal is checked against 2 channels. The answer is set afterwards, as it belongs
        // to the new fake.
        wrap();
        fake->layoutAnswer = answer;

        auto layout = processor->getBusesLayout();
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();

        EXPECT_EQ (processor->setBusesLayout (layout), answer);
        EXPECT_EQ (calls, CallLog { "setBusesLayout" });

        // Accepted, both sides go to mono's 1 channel; refused, both keep stereo's 2. Either way
        // the two never differ.
        const auto expectedChannels = answer ? 1 : 2;
        EXPECT_EQ (fake->getMainBusNumOutputChannels(), expectedChannels);
        EXPECT_EQ (processor->getMainBusNumOutputChannels(), expectedChannels);
    }
}

//==============================================================================
TEST_F (WrapperProcessorTest, AddingABusAddsOneToTheInstanceAndCopiesItsProperties)
{
    for (auto isInput : { true, false })
    {
        SCOPED_TRACE (isInput ? "input" : "output");
        wrap();
        // A name and a three-channel layout that a default BusProperties does not have, so finding
        // them afterwards proves the copy.
        fake->nextBus = { "Side Chain", juce::AudioChannelSet::createLCR(), false };

        BusProperties properties;
        // Asked directly, this changes the instance's buses but not the processor's own; JUCE's
        // addBus creates those after a yes.
        ASSERT_TRUE (processor->canApplyBusCountChange (isInput, true, properties));

        EXPECT_EQ (calls, CallLog { isInput ? "addBus in" : "addBus out" });
        // The instance starts with no input and one output, hence 1 or 2 after the addition.
        EXPECT_EQ (fake->getBusCount (isInput), isInput ? 1 : 2);
        EXPECT_EQ (properties.busName, "Side Chain");
        EXPECT_EQ (properties.defaultLayout, juce::AudioChannelSet::createLCR());
        EXPECT_FALSE (properties.isActivatedByDefault);
    }
}

TEST_F (WrapperProcessorTest, ABusTheInstanceRefusesLeavesThePropertiesUntouched)
{
    wrap();
    fake->busCountChangeAnswer = false;

    // Filled with recognisable values beforehand, so that any write on the refused path would
    // show.
    BusProperties properties { "Untouched", juce::AudioChannelSet::mono(), true };
    EXPECT_FALSE (processor->canApplyBusCountChange (false, true, properties));

    EXPECT_EQ (calls, CallLog { "addBus out" });
    EXPECT_EQ (properties.busName, "Untouched");
    EXPECT_EQ (properties.defaultLayout, juce::AudioChannelSet::mono());
    EXPECT_TRUE (properties.isActivatedByDefault);

    // Through JUCE's own entry, the processor's buses stay as they were.
    EXPECT_FALSE (processor->addBus (false));
    // JUCE creates the processor's bus only once canApplyBusCountChange has agreed, so a refusal
    // by the instance keeps the count at 1.
    EXPECT_EQ (processor->getBusCount (false), 1);
}

TEST_F (WrapperProcessorTest, RemovingABusAnswersAsTheInstancesRemoveBus)
{
    for (auto answer : { true, false })
    {
        SCOPED_TRACE (answer ? "instance removes" : "instance refuses");
        // Starts from two outputs, so that a removal still leaves the main one: 1 when agreed, 2
        // when refused.
        wrap (twoStereoOutputs());
        fake->busCountChangeAnswer = answer;

        BusProperties properties;
        EXPECT_EQ (processor->canApplyBusCountChange (false, false, properties), answer);
        EXPECT_EQ (calls, CallLog { "removeBus out" });
        EXPECT_EQ (fake->getBusCount (false), answer ? 1 : 2);
    }
}

//==============================================================================
TEST_F (WrapperProcessorTest, ListenersAddedThroughTheProcessorHearTheInstanceOnly)
{
    wrap();
    RecordingListener listener (*processor, *fake);
    // Called on the wrapper's own type, this registers the listener with the instance, as the
    // "instance:" sources below show.
    processor->addListener (&listener);

    auto* parameter = fake->getParameters()[1];
    parameter->setValueNotifyingHost (0.25f);
    parameter->beginChangeGesture();
    parameter->endChangeGesture();
    fake->updateHostDisplay (ChangeDetails().withProgramChanged (true));

    // Each event appears once and none comes from "processor", so such a listener does not hear
    // the relayed copy as well.
    EXPECT_EQ (listener.events, (std::vector<std::string> { "instance: changed 1 0.25",
                                                            "instance: begin 1",
                                                            "instance: end 1",
                                                            "instance: processorChanged program" }));

    processor->removeListener (&listener);
    listener.events.clear();
    parameter->setValueNotifyingHost (0.5f);
    fake->updateHostDisplay();

    EXPECT_EQ (listener.events, std::vector<std::string> {});
}

TEST_F (WrapperProcessorTest, TheInstancesNotificationsAreRelayedToTheProcessorsOwnListeners)
{
    wrap();
    RecordingListener listener (*processor, *fake);
    // The qualified call skips the wrapper's own addListener and reaches the base class's list,
    // whose listeners hear the relay with the processor as source.
    processor->juce::AudioProcessor::addListener (&listener);

    auto* parameter = fake->getParameters()[2];
    parameter->setValueNotifyingHost (0.75f);
    parameter->beginChangeGesture();
    parameter->endChangeGesture();
    fake->updateHostDisplay (ChangeDetails().withParameterInfoChanged (true).withNonParameterStateChanged (true));

    // Index, value and change flags arrive as the instance sent them; only the source is replaced.
    EXPECT_EQ (listener.events, (std::vector<std::string> { "processor: changed 2 0.75",
                                                            "processor: begin 2",
                                                            "processor: end 2",
                                                            "processor: processorChanged parameterInfo nonParameterState" }));

    // The listener is a local and dies before the fixture's processor, which would otherwise keep
    // a pointer to it.
    processor->juce::AudioProcessor::removeListener (&listener);
}

TEST_F (WrapperProcessorTest, OnlyNotificationsForTheInstancesParameterIndicesAreRelayed)
{
    struct Case
    {
        int index;
        bool relayed;
    };

    constexpr auto count = FakePluginInstance::defaultNumParameters;
    // Both edges of the valid range 0 to count - 1, the first index outside each of them, and one
    // well beyond.
    const Case cases[] = { { 0, true }, { count - 1, true }, { -1, false }, { count, false }, { count + 10, false } };

    wrap();
    RecordingListener listener (*processor, *fake);
    processor->juce::AudioProcessor::addListener (&listener);

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("index " + std::to_string (c.index));
        listener.events.clear();

        // As a plug-in format would report them, whatever index the plug-in gave.
        processor->audioProcessorParameterChanged (fake, c.index, 0.5f);
        processor->audioProcessorParameterChangeGestureBegin (fake, c.index);
        processor->audioProcessorParameterChangeGestureEnd (fake, c.index);

        const auto i = std::to_string (c.index);
        // For a relayed index all three kinds of notification are expected, for any other none, so
        // the range check has to cover each callback.
        const auto expected = c.relayed ? std::vector<std::string> { "processor: changed " + i + " 0.5",
                                                                     "processor: begin " + i,
                                                                     "processor: end " + i }
                                        : std::vector<std::string> {};
        EXPECT_EQ (listener.events, expected);
    }

    processor->juce::AudioProcessor::removeListener (&listener);
}

//==============================================================================
TEST_F (WrapperProcessorTest, ThePlayHeadGoesToTheInstance)
{
    // Only its address matters to the test; it reports no position.
    struct SilentPlayHead : public juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override { return {}; }
    };

    wrap();
    SilentPlayHead playHead;
    processor->setPlayHead (&playHead);

    EXPECT_EQ (calls, CallLog { "setPlayHead" });
    EXPECT_EQ (fake->getPlayHead(), &playHead);
    // The processor's own play head stays null: the pointer is passed on, not kept here as well.
    EXPECT_EQ (processor->getPlayHead(), nullptr);
}

TEST_F (WrapperProcessorTest, TheProcessorAnswersForItselfWhereItDoesNotForward)
{
    wrap();

    // Stays with the wrapper: the instance's flag is checked to be unchanged.
    processor->setNonRealtime (true);
    EXPECT_TRUE (processor->isNonRealtime());
    EXPECT_FALSE (fake->isNonRealtime());

    EXPECT_EQ (processor->getBypassParameter(), nullptr);

    // The channel name and stereo pair calls are deprecated in JUCE, and the test uses them on
    // purpose.
    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")
    EXPECT_NE (processor->getOutputChannelName (0), "Fake Out");
    // "Fake Out" and "Fake In" stand for the instance's answers, so any other name shows that it
    // was not asked.
    EXPECT_NE (processor->getInputChannelName (0), "Fake In");
    EXPECT_TRUE (processor->isOutputChannelStereoPair (0));
    EXPECT_FALSE (processor->isInputChannelStereoPair (0));
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    EXPECT_EQ (calls, CallLog {});
}

TEST_F (WrapperProcessorTest, DeletionReleasesTheInstanceThenDeletesIt)
{
    wrap();
    processor->prepareToPlay (44100.0, 512);
    calls.clear();

    // Deleted here rather than at tear-down, so that the log, which outlives the instance, can
    // still be checked. From here on fake must not be used.
    processor.reset();

    // The order matters: resources are released while the instance still exists, and just once.
    EXPECT_EQ (calls, (CallLog { "releaseResources", "destroyed" }));
}
} // namespace
