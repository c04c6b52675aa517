// The forwarding of every processor operation to the loaded instrument.

#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "PluginLoading.h"

//==============================================================================
WrapperProcessor::WrapperProcessor()
    : WrapperProcessor (quillotron::loadInstalledPlugin (quillotron::getInstalledPluginPath()))
{
}

// The base class is initialised before any member, so busesOf reads the instance through the raw
// pointer while the parameter still owns it; only then does hostedPlugin take it over. After the
// move the parameter is null, so the body must use hostedPlugin.
WrapperProcessor::WrapperProcessor (std::unique_ptr<juce::AudioPluginInstance> instance)
    : juce::AudioProcessor (busesOf (instance.get())),
      hostedPlugin (std::move (instance))
{
    // Registering here is what brings the instance's parameter, gesture and display changes to the
    // audioProcessor callbacks at the end of this file, and with them the mark that the sound may
    // have changed.
    if (hostedPlugin != nullptr)
        hostedPlugin->addListener (this);
}

WrapperProcessor::~WrapperProcessor()
{
    // The instance goes with us, so we don't unregister from it first.
    if (hostedPlugin != nullptr)
        hostedPlugin->releaseResources();
}

// Static, because it runs while the base class is still being constructed and no member can be
// used yet.
juce::AudioProcessor::BusesProperties WrapperProcessor::busesOf (const juce::AudioPluginInstance* instance)
{
    BusesProperties properties;

    // Stand-in for an instrument that could not be loaded: the shape the shell expects, in silence.
    if (instance == nullptr)
        return properties.withOutput ("Output", juce::AudioChannelSet::stereo(), true);

    // Inputs first, then outputs, each in the instance's own order, so that a bus has the same
    // index on both sides. The layouts copied are the defaults, not the ones in use; prepareToPlay
    // brings the current ones into line.
    for (auto isInput : { true, false })
        for (int i = 0; i < instance->getBusCount (isInput); ++i)
            if (auto* bus = instance->getBus (isInput, i))
                properties.addBus (isInput, bus->getName(), bus->getDefaultLayout(), bus->isEnabledByDefault());

    return properties;
}

//==============================================================================
const juce::String WrapperProcessor::getName() const
{
    return hostedPlugin != nullptr ? hostedPlugin->getName() : juce::String ("Quillotron");
}

void WrapperProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    if (hostedPlugin == nullptr)
        return;

    // The instance is released before its buses are touched, so that no layout change meets
    // resources prepared for the old one.
    hostedPlugin->releaseResources();
    hostedPlugin->setRateAndBufferSizeDetails (sampleRate, maximumExpectedSamplesPerBlock);

    // setBusesLayout expects a layout with as many buses as the instance has, so the counts are
    // levelled first. At most one of the two inner loops runs for a direction: with ours 1 and
    // theirs 3, the second runs for i = 1 and 2 and removes two buses; with ours 3 and theirs 1,
    // the first adds two.
    for (auto isInput : { true, false })
    {
        const auto ours = getBusCount (isInput);
        const auto theirs = hostedPlugin->getBusCount (isInput);

        for (int i = theirs; i < ours; ++i)
            hostedPlugin->addBus (isInput);

        for (int i = ours; i < theirs; ++i)
            hostedPlugin->removeBus (isInput);
    }

    // The layout has to be in place before prepareToPlay, where an instance allocates for the
    // channels it is going to process.
    hostedPlugin->setBusesLayout (getBusesLayout());
    hostedPlugin->prepareToPlay (sampleRate, maximumExpectedSamplesPerBlock);
}

void WrapperProcessor::releaseResources()
{
    if (hostedPlugin != nullptr)
        hostedPlugin->releaseResources();
}

// The four audio-thread entries: one indirect call into the plug-in, with what the device adds to
// the block (MIDI from its own ports, its play-head) on either side of it.
template<typename Sample>
void WrapperProcessor::processInContext (juce::AudioBuffer<Sample>& buffer, juce::MidiBuffer& midi)
{
    // The buffer arrives holding input or old samples, so it must be cleared to give silence. The
    // early return also means that neither the block context nor the take hand-over hears of the
    // block.
    if (hostedPlugin == nullptr)
    {
        buffer.clear();
        return;
    }

    // Loaded once for the whole block: beginBlock and endBlock then go to the same context even if
    // setBlockContext stores another one in between. The take hand-over below is loaded once for
    // the same reason.
    auto* context = blockContext.load();
    juce::AudioPlayHead* position = nullptr;

    // This comes before everything that reads the MIDI, because beginBlock adds the device's
    // events to the buffer: the check for sound changes, the takes and the instrument must all see
    // them. A null position leaves the instance with the play-head it already has.
    if (context != nullptr)
        if ((position = context->beginBlock (midi, buffer.getNumSamples())) != nullptr)
            hostedPlugin->setPlayHead (position);

    // Checked before processBlock, since afterwards the buffer may hold the instrument's own
    // output instead of what it was handed.
    if (mayChangeTheSound (midi))
        markSoundMayHaveChanged();

    // Kept as the instrument is handed it, before it writes its own MIDI into the same buffer.
    auto* takes = takeHandOver.load();

    if (takes != nullptr)
        takes->blockEventsFromAudioThread (midi, buffer.getNumSamples(), position != nullptr ? position : getPlayHead(), getSampleRate());

    hostedPlugin->processBlock (buffer, midi);

    // The samples exist only after processBlock, so a take gets each block in two calls, events
    // first and then audio, both on the audio thread.
    if (takes != nullptr)
        takes->blockSamplesFromAudioThread (buffer, getSampleRate());

    // By now the buffer holds what the instrument left in it, which is what the context passes on
    // as the instrument's MIDI.
    if (context != nullptr)
        context->endBlock (midi);
}

// Stops at the first event that qualifies, as one is enough to set the flag. It runs on the audio
// thread for each block with an instrument, so it must neither allocate nor lock.
bool WrapperProcessor::mayChangeTheSound (const juce::MidiBuffer& midi) noexcept
{
    for (const auto event : midi)
    {
        // Notes, pressure, the bend wheel and the clock play; controllers, programs and SysEx
        // may set something the instrument keeps.
        const auto status = event.numBytes > 0 ? event.data[0] : 0;
        // Masking off the low four bits drops the channel: 0xb3, a controller on channel 4, gives
        // 0xb0 and counts. System messages have no channel, so SysEx is compared by its whole
        // status; by kind alone the clock, 0xf8, would match as well. An empty event has status 0
        // and matches nothing.
        const auto kind = status & 0xf0;

        if (kind == 0xb0 || kind == 0xc0 || status == 0xf0)
            return true;
    }

    return false;
}

void WrapperProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Both sample types share one template, so the order of steps around the instrument can't
    // drift apart between them.
    processInContext (buffer, midi);
}

void WrapperProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    processInContext (buffer, midi);
}

void WrapperProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    // Bypassed blocks go straight to the instance, without the block context, the takes or the
    // check for sound changes.
    if (hostedPlugin != nullptr)
        hostedPlugin->processBlockBypassed (buffer, midi);
    else
        buffer.clear();
}

void WrapperProcessor::processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer& midi)
{
    if (hostedPlugin != nullptr)
        hostedPlugin->processBlockBypassed (buffer, midi);
    else
        buffer.clear();
}

//==============================================================================
bool WrapperProcessor::canAddBus (bool isInput) const { return hostedPlugin != nullptr && hostedPlugin->canAddBus (isInput); }
bool WrapperProcessor::canRemoveBus (bool isInput) const { return hostedPlugin != nullptr && hostedPlugin->canRemoveBus (isInput); }
bool WrapperProcessor::supportsDoublePrecisionProcessing() const { return hostedPlugin != nullptr && hostedPlugin->supportsDoublePrecisionProcessing(); }
double WrapperProcessor::getTailLengthSeconds() const { return hostedPlugin != nullptr ? hostedPlugin->getTailLengthSeconds() : 0.0; }
bool WrapperProcessor::acceptsMidi() const { return hostedPlugin != nullptr && hostedPlugin->acceptsMidi(); }
bool WrapperProcessor::producesMidi() const { return hostedPlugin != nullptr && hostedPlugin->producesMidi(); }
bool WrapperProcessor::supportsMPE() const { return hostedPlugin != nullptr && hostedPlugin->supportsMPE(); }
bool WrapperProcessor::isMidiEffect() const { return hostedPlugin != nullptr && hostedPlugin->isMidiEffect(); }

void WrapperProcessor::reset()
{
    if (hostedPlugin != nullptr)
        hostedPlugin->reset();
}

juce::AudioProcessorEditor* WrapperProcessor::createEditor()
{
    if (hostedPlugin == nullptr)
        return new quillotron::InstrumentUnavailableEditor (*this);

    return new MyPluginAudioProcessorEditor (*this);
}

// Without an instrument we still show an editor: it tells the musician what went wrong.
bool WrapperProcessor::hasEditor() const { return hostedPlugin == nullptr || hostedPlugin->hasEditor(); }

void WrapperProcessor::refreshParameterList()
{
    if (hostedPlugin != nullptr)
        hostedPlugin->refreshParameterList();
}

//==============================================================================
int WrapperProcessor::getNumPrograms() { return hostedPlugin != nullptr ? hostedPlugin->getNumPrograms() : 1; }
int WrapperProcessor::getCurrentProgram() { return hostedPlugin != nullptr ? hostedPlugin->getCurrentProgram() : 0; }
const juce::String WrapperProcessor::getProgramName (int index) { return hostedPlugin != nullptr ? hostedPlugin->getProgramName (index) : juce::String(); }

void WrapperProcessor::setCurrentProgram (int index)
{
    // A new program brings other settings, so the next takeSoundMayHaveChanged must return true.
    markSoundMayHaveChanged();

    if (hostedPlugin != nullptr)
        hostedPlugin->setCurrentProgram (index);
}

void WrapperProcessor::changeProgramName (int index, const juce::String& newName)
{
    if (hostedPlugin != nullptr)
        hostedPlugin->changeProgramName (index, newName);
}

void WrapperProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // Without an instance destData stays as the caller passed it.
    if (hostedPlugin != nullptr)
        hostedPlugin->getStateInformation (destData);
}

void WrapperProcessor::getCurrentProgramStateInformation (juce::MemoryBlock& destData)
{
    if (hostedPlugin != nullptr)
        hostedPlugin->getCurrentProgramStateInformation (destData);
}

void WrapperProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    markSoundMayHaveChanged();

    if (hostedPlugin != nullptr)
        hostedPlugin->setStateInformation (data, sizeInBytes);
}

void WrapperProcessor::setCurrentProgramStateInformation (const void* data, int sizeInBytes)
{
    markSoundMayHaveChanged();

    if (hostedPlugin != nullptr)
        hostedPlugin->setCurrentProgramStateInformation (data, sizeInBytes);
}

//==============================================================================
void WrapperProcessor::numChannelsChanged()
{
    if (hostedPlugin != nullptr)
        hostedPlugin->numChannelsChanged();
}

void WrapperProcessor::numBusesChanged()
{
    if (hostedPlugin != nullptr)
        hostedPlugin->numBusesChanged();
}

void WrapperProcessor::processorLayoutsChanged()
{
    if (hostedPlugin != nullptr)
        hostedPlugin->processorLayoutsChanged();
}

// Listeners register with the instance only, and so hear it directly, with the instance as source.
void WrapperProcessor::addListener (juce::AudioProcessorListener* newListener)
{
    if (hostedPlugin != nullptr)
        hostedPlugin->addListener (newListener);
}

void WrapperProcessor::removeListener (juce::AudioProcessorListener* listenerToRemove)
{
    if (hostedPlugin != nullptr)
        hostedPlugin->removeListener (listenerToRemove);
}

void WrapperProcessor::setPlayHead (juce::AudioPlayHead* newPlayHead)
{
    if (hostedPlugin != nullptr)
        hostedPlugin->setPlayHead (newPlayHead);
}

//==============================================================================
bool WrapperProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    if (hostedPlugin == nullptr)
        return layout == getBusesLayout();

    return hostedPlugin->checkBusesLayoutSupported (layout);
}

// The instance takes the layout first; we take it only when the instance did.
bool WrapperProcessor::canApplyBusesLayout (const BusesLayout& layout) const
{
    if (hostedPlugin == nullptr)
        return isBusesLayoutSupported (layout);

    // Although const and named as a question, this changes the instance: a true result means that
    // it has already switched to the layout.
    return hostedPlugin->setBusesLayout (layout);
}

bool WrapperProcessor::canApplyBusCountChange (bool isInput, bool isAddingBuses, BusProperties& properties)
{
    if (hostedPlugin == nullptr)
        return false;

    // Removal needs no properties, so they are left untouched; the instance's answer decides
    // whether our own bus goes too.
    if (! isAddingBuses)
        return hostedPlugin->removeBus (isInput);

    // Read before adding, because the old count is the index of the new bus: with 2 buses, the
    // added one is at index 2.
    const auto index = hostedPlugin->getBusCount (isInput);

    if (! hostedPlugin->addBus (isInput))
        return false;

    auto* bus = hostedPlugin->getBus (isInput, index);

    if (bus == nullptr)
        return false;

    // JUCE creates our bus from these properties once we return true, so they describe the bus the
    // instance has just made.
    properties.busName = bus->getName();
    properties.defaultLayout = bus->getDefaultLayout();
    properties.isActivatedByDefault = bus->isEnabledByDefault();
    return true;
}

//==============================================================================
JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE ("-Wdeprecated-declarations")

// The index-based parameter calls reach the instance through its parameter objects, as JUCE's own
// deprecated ones do (which assert once when called).
juce::AudioProcessorParameter* WrapperProcessor::hostedParameter (int i) const
{
    // JUCE's Array returns a null pointer for an index out of range, so a null result covers both
    // a missing instance and a bad index. The callers below need only that one test.
    return hostedPlugin != nullptr ? hostedPlugin->getParameters()[i] : nullptr;
}

int WrapperProcessor::getNumParameters() { return hostedPlugin != nullptr ? hostedPlugin->getParameters().size() : 0; }

const juce::String WrapperProcessor::getParameterName (int i) { return getParameterName (i, 1024); }

juce::String WrapperProcessor::getParameterID (int i)
{
    // Only hosted parameters carry an ID of their own. For others the index serves as text, so
    // parameter 7 gets "7".
    if (auto* p = dynamic_cast<juce::HostedAudioProcessorParameter*> (hostedParameter (i)))
        return p->getParameterID();

    return hostedPlugin != nullptr ? juce::String (i) : juce::String();
}

float WrapperProcessor::getParameter (int i)
{
    auto* p = hostedParameter (i);
    return p != nullptr ? p->getValue() : 0.0f;
}

juce::String WrapperProcessor::getParameterName (int i, int maxLength)
{
    auto* p = hostedParameter (i);
    return p != nullptr ? p->getName (maxLength) : juce::String();
}

const juce::String WrapperProcessor::getParameterText (int i)
{
    auto* p = hostedParameter (i);
    return p != nullptr ? p->getCurrentValueAsText() : juce::String();
}

// Cuts the full text: with maxLength 4, "12.5 dB" becomes "12.5".
juce::String WrapperProcessor::getParameterText (int i, int maxLength) { return getParameterText (i).substring (0, maxLength); }

int WrapperProcessor::getParameterNumSteps (int i)
{
    auto* p = hostedParameter (i);
    return p != nullptr ? p->getNumSteps() : AudioProcessor::getDefaultNumParameterSteps();
}

float WrapperProcessor::getParameterDefaultValue (int i)
{
    auto* p = hostedParameter (i);
    return p != nullptr ? p->getDefaultValue() : 0.0f;
}

juce::String WrapperProcessor::getParameterLabel (int i) const
{
    auto* p = hostedParameter (i);
    return p != nullptr ? p->getLabel() : juce::String();
}

bool WrapperProcessor::isParameterOrientationInverted (int i) const
{
    auto* p = hostedParameter (i);
    return p != nullptr && p->isOrientationInverted();
}

bool WrapperProcessor::isParameterAutomatable (int i) const
{
    auto* p = hostedParameter (i);
    // Unlike its neighbours, this answers true for an index without a parameter object, as long as
    // there is an instance.
    return hostedPlugin != nullptr && (p == nullptr || p->isAutomatable());
}

bool WrapperProcessor::isMetaParameter (int i) const
{
    auto* p = hostedParameter (i);
    return p != nullptr && p->isMetaParameter();
}

void WrapperProcessor::setParameter (int i, float newValue)
{
    // Marked here because setValue, unlike setValueNotifyingHost, does not itself tell the
    // listeners, so our own callback can't be relied on to do it.
    markSoundMayHaveChanged();

    if (auto* p = hostedParameter (i))
        p->setValue (newValue);
}

bool WrapperProcessor::isParameterIndexOfInstance (int index)
{
    // With 10 parameters, 0 to 9 pass while -1 and 10 fail. Without an instance the count is 0 and
    // nothing passes.
    return juce::isPositiveAndBelow (index, getNumParameters());
}

//==============================================================================
void WrapperProcessor::audioProcessorParameterChanged (juce::AudioProcessor*, int parameterIndex, float newValue)
{
    // Marked before the index is checked: a change reported under an unknown index may still alter
    // the sound. The callback can come on any thread, which the atomic flag allows.
    markSoundMayHaveChanged();

    if (isParameterIndexOfInstance (parameterIndex))
        sendParamChangeMessageToListeners (parameterIndex, newValue);
}

void WrapperProcessor::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int parameterIndex)
{
    if (isParameterIndexOfInstance (parameterIndex))
        beginParameterChangeGesture (parameterIndex);
}

void WrapperProcessor::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int parameterIndex)
{
    // The same test as for the beginning of a gesture, so that both halves are passed on or both
    // dropped while the parameter count stays the same.
    if (isParameterIndexOfInstance (parameterIndex))
        endParameterChangeGesture (parameterIndex);
}

JUCE_END_IGNORE_WARNINGS_GCC_LIKE

void WrapperProcessor::audioProcessorChanged (juce::AudioProcessor*, const juce::AudioProcessorListener::ChangeDetails& details)
{
    markSoundMayHaveChanged();
    updateHostDisplay (details);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new WrapperProcessor();
}
