// The host callback records the editor size a VST 2 plug-in asks for, per instance.

#include "HolderTestSupport.h"
#include "InstrumentRequests.h"

#include <PluginLoading.h>
#include <RequestedEditorSize.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using quillotron::test::askHostForSize;

TEST (VstHostRecord, RecordsEachSizeRequestOfAnInstanceAsItsHostSeesIt)
{
    quillotron::test::HolderEnvironment environment;
    auto first = quillotron::loadInstalledPlugin (quillotron::test::instrumentFile().getFullPathName());
    auto second = quillotron::loadInstalledPlugin (quillotron::test::instrumentFile().getFullPathName());
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    EXPECT_TRUE (quillotron::hosting::isVst2Instance (*first));

    auto size = quillotron::hosting::getRequestedEditorSize (*first);
    EXPECT_EQ (size.width, 0);
    EXPECT_EQ (size.height, 0);

    struct Case
    {
        long long width, height, expectedWidth, expectedHeight;
    };

    const std::vector<Case> cases {
        { 900, 650, 900, 650 },
        { 0, 400, 0, 400 },
        { 400, -1, 400, -1 },
        { 640, (1LL << 32) + 480, 640, 480 }, // the height is cut to its low 32 bits
        { 640, (1LL << 32) - 1, 640, -1 },    // ... and sign-extended
        { 100000, 100000, 100000, 100000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.width) + " x " + std::to_string (c.height));
        EXPECT_EQ (askHostForSize (*first, c.width, c.height), 1); // JUCE's own handling answers 1
        size = quillotron::hosting::getRequestedEditorSize (*first);
        EXPECT_EQ (size.width, c.expectedWidth);
        EXPECT_EQ (size.height, c.expectedHeight);
    }

    // Another instance keeps its own record.
    size = quillotron::hosting::getRequestedEditorSize (*second);
    EXPECT_EQ (size.width, 0);
    EXPECT_EQ (size.height, 0);
}

// A plug-in may ask from its own GUI thread while the message thread reads: a reader must get one
// request whole, never one request's width with the other's height.
TEST (VstHostRecord, ASizeIsReadWholeWhileThePluginAsksFromAnotherThread)
{
    quillotron::test::HolderEnvironment environment;
    auto instance = quillotron::loadInstalledPlugin (quillotron::test::instrumentFile().getFullPathName());
    ASSERT_NE (instance, nullptr);

    struct EffectFinder : juce::ExtensionsVisitor
    {
        void visitVSTClient (const VSTClient& client) override { effect = client.getAEffectPtr(); }
        const void* effect = nullptr;
    } finder;

    instance->getExtensions (finder);
    ASSERT_TRUE (quillotron::hosting::isKnownVstEffect (finder.effect));

    // JUCE's own handling of a request waits for the message thread on Linux, so the plug-in's
    // thread records straight into the record, as our host callback does before JUCE's.
    std::atomic<bool> done { false };
    std::thread asker ([&] {
        for (int i = 0; i < 1000000; ++i)
            quillotron::hosting::recordSizeRequest (finder.effect, i % 2 == 0 ? 600 : 1200, i % 2 == 0 ? 480 : 960);

        done = true;
    });

    long long mixed = 0, reads = 0;

    while (! done.load())
    {
        const auto size = quillotron::hosting::getRequestedEditorSize (*instance);
        ++reads;

        if (size.width != 0 && size.width * 4 != size.height * 5)
            ++mixed;
    }

    asker.join();
    EXPECT_EQ (mixed, 0) << "of " << reads << " reads";
}
