// `quillotron --render`: JUCE's message manager alone, the render, and a progress bar on a terminal.

#include "RenderCommand.h"
#include "TakeRender.h"

#include <juce_events/juce_events.h>

#include <unistd.h>

namespace quillotron
{
namespace
{
juce::File fileFromArgument (const std::string& argument)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argument.c_str()));
}

/** A line on standard error redrawn in place: the share of the take rendered, then the tail. */
class ProgressBar
{
public:
    explicit ProgressBar (std::ostream& streamToUse) : stream (streamToUse) {}

    void show (std::int64_t frame, std::int64_t length, double sampleRate)
    {
        constexpr int width = 40;
        const auto share = length > 0 ? juce::jlimit (0.0, 1.0, (double) frame / (double) length) : 1.0;
        const auto filled = juce::roundToInt (share * width);
        const auto text = juce::String ("\rRendering [") + juce::String::repeatedString ("#", filled) + juce::String::repeatedString (" ", width - filled) + "] "
                          + juce::String (juce::roundToInt (share * 100.0)) + " %"
                          + (frame >= length ? ", tail " + juce::String ((double) (frame - length) / sampleRate, 1) + " s" : juce::String()) + "   ";

        if (text != lastText)
            stream << text.toStdString() << std::flush;

        lastText = text;
    }

    void end()
    {
        if (lastText.isNotEmpty())
            stream << "\n";
    }

private:
    std::ostream& stream;
    juce::String lastText;
};
} // namespace

int runRenderCommand (const std::string& take, const std::string& output, std::ostream& out, std::ostream& err)
{
    // Loading a plug-in needs a message thread, and this one becomes it. Nothing else of JUCE's start
    // is needed: no application object, and no display connection, since no editor is opened.
    juce::MessageManager::getInstance();

    takes::RenderRequest request;
    request.take = fileFromArgument (take);

    if (! output.empty())
        request.output = fileFromArgument (output);

    ProgressBar bar (err);

    if (isatty (STDERR_FILENO) != 0)
        request.onProgress = [&bar] (std::int64_t frame, std::int64_t length, double sampleRate) { bar.show (frame, length, sampleRate); };

    const auto started = juce::Time::getMillisecondCounterHiRes();
    const auto result = takes::renderTakeToFile (request);
    bar.end();

    if (result.error.isNotEmpty())
        err << "quillotron: cannot render " << take << ": " << result.error << "\n";
    else
        out << "Rendered " << take << " (" << juce::String ((double) result.takeFrames / result.sampleRate, 2) << " s and a tail of "
            << juce::String ((double) (result.numFrames - result.takeFrames) / result.sampleRate, 2) << " s, " << result.numChannels << " channels at "
            << juce::String (result.sampleRate, 0) << " Hz) to " << result.output.getFullPathName() << " in "
            << juce::String ((juce::Time::getMillisecondCounterHiRes() - started) * 0.001, 2) << " s\n";

    juce::DeletedAtShutdown::deleteAll();
    juce::MessageManager::deleteInstance();
    return result.error.isEmpty() ? 0 : 1;
}
} // namespace quillotron
