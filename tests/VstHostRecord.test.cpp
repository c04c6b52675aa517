// The host callback records the editor size a VST 2 plug-in asks for, per instance.

#include "HolderTestSupport.h"
#include "InstrumentRequests.h"

#include <PluginLoading.h>
#include <RequestedEditorSize.h>

#include <gtest/gtest.h>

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
