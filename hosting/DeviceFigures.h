// What a hosted plug-in hears when it asks its host for the sample rate or the block size: the
// figures of the device it will run on, from the moment its entry point runs.
#pragma once

namespace quillotron::hosting
{
/** The sample rate and the largest block the audio device runs the plug-ins at; zero when unknown. */
struct DeviceFigures
{
    double sampleRate = 0.0;
    int blockSize = 0;
};

/** Answers every plug-in's audioMasterGetSampleRate and audioMasterGetBlockSize from now on. Zeros
    leave the answer to JUCE: the instance's own rate and size, or 44,100 and 512. Any thread. */
void setDeviceFigures (DeviceFigures figures) noexcept;

/** The figures set last. Any thread. */
DeviceFigures getDeviceFigures() noexcept;

/** Before the device runs, the figures it will run at may take a moment to learn (a JACK server's
    answer). A source set here is asked the first time a plug-in asks while no figures are set; its
    answer is kept. Set it on the message thread before creating a plug-in, and back to null after. */
using DeviceFiguresSource = DeviceFigures (*)();
void setDeviceFiguresSource (DeviceFiguresSource source) noexcept;

/** The host-callback opcodes for the sample rate and the block size. */
constexpr int getSampleRateOpcode = 16;
constexpr int getBlockSizeOpcode = 17;
} // namespace quillotron::hosting
