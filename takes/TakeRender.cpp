// The render of a take to a WAV file, from the take's file to the last sample of its tail.

#include "TakeRender.h"
#include "DeviceFigures.h"
#include "InstalledPlugin.h"
#include "TakePlayer.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>

namespace quillotron::takes
{
namespace
{
/** The figures a plug-in hears from its host while the render runs, put back after. */
class ScopedDeviceFigures
{
public:
    // The initialiser reads the figures in force before the body replaces them, so `previous`
    // holds what stood before.
    ScopedDeviceFigures (double sampleRate, int blockSize) : previous (hosting::getDeviceFigures())
    {
        hosting::setDeviceFigures ({ sampleRate, blockSize });
    }

    // Runs on every way out of the scope, so an early return with an error puts the old figures
    // back too.
    ~ScopedDeviceFigures() { hosting::setDeviceFigures (previous); }

private:
    hosting::DeviceFigures previous;
};

// Does no bounds check: the caller must know that four bytes lie at the offset. The bytes 00 00 01
// 2c give 300. Each byte is widened before its shift, so a top byte of 0x80 or more does not land
// in an int's sign bit.
std::uint32_t bigEndianAt (const juce::MemoryBlock& bytes, std::size_t offset)
{
    const auto* p = static_cast<const std::uint8_t*> (bytes.getData()) + offset;
    return ((std::uint32_t) p[0] << 24) | ((std::uint32_t) p[1] << 16) | ((std::uint32_t) p[2] << 8) | p[3];
}

// Reads four bytes unchecked. The 56-byte minimum in problemWithProgramFile covers the offsets
// used here, 0 and 8.
bool hasMagic (const juce::MemoryBlock& bytes, std::size_t offset, const char* magic)
{
    return std::memcmp (static_cast<const char*> (bytes.getData()) + offset, magic, 4) == 0;
}

// The name field is 28 bytes and needs a zero within them, or a reader treating it as a C string
// would run on into the data behind it. From offset 28 it ends at 56, just inside the smallest
// file let through.
bool hasTerminatedName (const juce::MemoryBlock& bytes, std::size_t offset)
{
    const auto* name = static_cast<const char*> (bytes.getData()) + offset;
    return std::memchr (name, 0, 28) != nullptr;
}

/** Why JUCE's reader of program files must not be handed these bytes: it trusts their counts and
    names. Nothing when the file is a whole program of this plug-in. */
juce::String problemWithProgramFile (const juce::MemoryBlock& bytes, int uniqueId)
{
    // The header of every kind: 'CcnK', the size, the kind, its version, the plug-in's ID...
    if (bytes.getSize() < 56 || ! hasMagic (bytes, 0, "CcnK"))
        return "it is not a VST 2 program file";

    // The ID is compared as a signed int, as JUCE keeps it, so one with its top bit set still
    // matches.
    if ((int) bigEndianAt (bytes, 16) != uniqueId)
        return "it holds the sound of another plug-in";

    const auto size = bytes.getSize();

    // Kinds that carry the plug-in's own opaque chunk. Its length is in the four bytes just before
    // it: at 56 for a program, at 156 for a bank.
    if (hasMagic (bytes, 8, "FPCh") || hasMagic (bytes, 8, "FBCh"))
    {
        const auto isProgram = hasMagic (bytes, 8, "FPCh");
        const std::size_t chunkStart = isProgram ? 60 : 160;

        // The size test must come first: it keeps the length's read in bounds and stops `size -
        // chunkStart` from wrapping. A program file of 100 bytes may claim a chunk of at most 40.
        if (size < chunkStart || bigEndianAt (bytes, chunkStart - 4) > size - chunkStart || (isProgram && ! hasTerminatedName (bytes, 28)))
            return "it is cut or corrupt";

        return {};
    }

    // A program stored as plain parameters: a count at 24, then four-byte floats from 56. A file
    // of 96 bytes has room for 10. The room is divided because multiplying a huge count by 4 could
    // wrap in 32 bits and pass.
    if (hasMagic (bytes, 8, "FxCk"))
    {
        if (bigEndianAt (bytes, 24) > (size - 56) / 4 || ! hasTerminatedName (bytes, 28))
            return "it is cut or corrupt";

        return {};
    }

    // Any other kind ends here, a bank of plain parameter programs included.
    return "it is not one program's sound";
}
} // namespace

juce::File defaultRenderFile (const juce::File& take)
{
    return take.getSiblingFile (take.getFileNameWithoutExtension() + " render.wav");
}

juce::File instrumentForTake (const Take& take)
{
    const auto search = InstrumentSearch::forThisProcess();

    // The environment wins over the take's own path. getChildFile returns an absolute path
    // unchanged, so both forms work.
    if (search.fromEnvironment.isNotEmpty())
        return juce::File::getCurrentWorkingDirectory().getChildFile (search.fromEnvironment);

    // A relative path has no folder to be resolved against, so it counts as none; renderTakeToFile
    // reports the empty file as an error.
    if (take.instrumentPath.isEmpty() || ! juce::File::isAbsolutePath (take.instrumentPath))
        return {};

    return juce::File (take.instrumentPath);
}

std::unique_ptr<juce::AudioPluginInstance> loadInstrumentForRender (const juce::File& file, double sampleRate, int blockSize,
                                                                    juce::String& error)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (! file.existsAsFile())
    {
        error = "there is no instrument at " + file.getFullPathName();
        return nullptr;
    }

    // What the plug-in asks its host while it starts is answered with the render's figures.
    const ScopedDeviceFigures figures (sampleRate, blockSize);
    juce::VSTPluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    // Finding the types starts the plug-in, so the render's figures have to be in place before
    // this call and not just before the instance is made.
    format.findAllTypesForFile (types, file.getFullPathName());

    if (types.isEmpty())
    {
        error = "the instrument " + file.getFullPathName() + " will not load: it is not a VST 2 plug-in, or it failed to start";
        return nullptr;
    }

    juce::String formatError;
    auto instance = format.createInstanceFromDescription (*types.getFirst(), sampleRate, blockSize, formatError);

    // `error` is written only on failure. renderTakeToFile passes its result's error here and
    // later takes an empty one to mean that all went well.
    if (instance == nullptr)
        error = "the instrument " + file.getFullPathName() + " will not load" + (formatError.isNotEmpty() ? ": " + formatError : juce::String());

    return instance;
}

juce::String restoreSound (juce::AudioPluginInstance& instrument, const juce::File& fxp)
{
    constexpr std::int64_t maxSoundBytes = 1024 * 1024 * 1024;

    if (! fxp.existsAsFile())
        return "the take's sound " + fxp.getFullPathName() + " is missing";

    juce::MemoryBlock bytes;

    // The size is checked before loading, so a file over 1 GiB is refused without being read into
    // memory.
    if (fxp.getSize() > maxSoundBytes || ! fxp.loadFileAsData (bytes))
        return "the take's sound " + fxp.getFullPathName() + " cannot be read";

    auto problem = problemWithProgramFile (bytes, instrument.getPluginDescription().uniqueId);

    // JUCE gets the bytes only if the check above found no problem.
    if (problem.isEmpty() && ! juce::VSTPluginFormat::loadFromFXBFile (&instrument, bytes.getData(), bytes.getSize()))
        problem = "the instrument refused it";

    return problem.isEmpty() ? juce::String() : "the take's sound " + fxp.getFullPathName() + " was refused: " + problem;
}

RenderResult renderTakeToFile (const RenderRequest& request)
{
    JUCE_ASSERT_MESSAGE_THREAD

    RenderResult result;
    // Set before anything can fail, so a failed result still names the output it was meant for.
    result.output = request.output != juce::File() ? request.output : defaultRenderFile (request.take);

    const auto reading = readTakeFile (request.take);

    if (! reading.take.has_value())
    {
        result.error = reading.error;
        return result;
    }

    // A reference into `reading`, which must outlive the player below.
    const auto& take = *reading.take;
    result.sampleRate = take.sampleRate;
    result.takeFrames = take.getLengthInFrames();

    const auto instrumentFile = request.instrument != juce::File() ? request.instrument : instrumentForTake (take);

    if (instrumentFile == juce::File())
    {
        result.error = "the take does not say which instrument played it: set QUILLOTRON_PLUGIN_PATH to its file";
        return result;
    }

    auto instrument = loadInstrumentForRender (instrumentFile, take.sampleRate, request.blockSize, result.error);

    if (instrument == nullptr)
        return result;

    result.numChannels = instrument->getTotalNumOutputChannels();

    if (result.numChannels <= 0)
    {
        result.error = "the instrument " + instrumentFile.getFullPathName() + " has no audio outputs";
        return result;
    }

    // The figures set while loading were put back when that function returned. They are set again
    // here and stay until this function returns, through preparing, restoring and playing.
    const ScopedDeviceFigures figures (take.sampleRate, request.blockSize);
    instrument->setNonRealtime (true);
    instrument->setRateAndBufferSizeDetails (take.sampleRate, request.blockSize);
    instrument->prepareToPlay (take.sampleRate, request.blockSize);

    // The sound goes in once the instrument is prepared, and before the output is opened, so a
    // refused sound leaves nothing to clean up on disk.
    if (const auto problem = restoreSound (*instrument, request.take.withFileExtension ("fxp")); problem.isNotEmpty())
    {
        result.error = problem;
        instrument->releaseResources();
        return result;
    }

    // Written beside the output and moved into its place when whole.
    const juce::TemporaryFile temporary (result.output);
    auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());

    if (! stream->openedOk())
    {
        result.error = "cannot write " + result.output.getFullPathName() + ": " + stream->getStatus().getErrorMessage();
        instrument->releaseResources();
        return result;
    }

    juce::WavAudioFormat wav;
    // The writer gets a bare pointer while `stream` still owns the file. If no writer is made,
    // `stream` closes it; if one is, ownership must be released below or the stream would be
    // deleted twice.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), take.sampleRate, (unsigned int) result.numChannels, 32, {}, 0));

    if (writer == nullptr)
    {
        result.error = "cannot write a WAV file of " + juce::String (result.numChannels) + " channels at " + juce::String (take.sampleRate) + " Hz";
        instrument->releaseResources();
        return result;
    }

    stream.release(); // the writer owns it now

    {
        // The braces end the player's life before the instrument's resources are released.
        TakePlayer player (take, *instrument, request.blockSize);
        juce::AudioBuffer<float> block;
        auto written = true;

        // `written` is tested first, so a failed write stops the loop before another block is
        // rendered. A block of no frames means the take and its tail are over.
        while (written && player.renderNextBlock (block) > 0)
        {
            written = writer->writeFromAudioSampleBuffer (block, 0, block.getNumSamples());

            if (request.onProgress)
                request.onProgress (player.getFrame(), result.takeFrames, take.sampleRate);
        }

        // Counts the frames rendered, even when the last write failed.
        result.numFrames = player.getFrame();

        if (! written)
            result.error = "cannot write " + result.output.getFullPathName() + ": the disk may be full";
    }

    instrument->releaseResources();
    // Deleting the writer completes the WAV header and closes the file, which has to happen before
    // the file is moved.
    writer.reset();

    // After a failed write the move is skipped and the earlier output stays as it was; the
    // temporary file is deleted with `temporary`.
    if (result.error.isEmpty() && ! temporary.overwriteTargetFileWithTemporary())
        result.error = "cannot write " + result.output.getFullPathName();

    return result;
}
} // namespace quillotron::takes
