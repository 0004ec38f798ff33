// A host destroys an instance of a built LV2 binary on its own thread while the plug-in's
// own message thread is in the middle of a timer callback of that instance (the parameter
// tree's flush, which runs every 50 to 500 ms): the destruction waits until the message
// thread is between two messages, so that the callback never goes on in a destroyed
// processor.
#include "BoundedChild.h"
#include "HostedPlugin.h"
#include "ParameterFlushHold.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
    using namespace HostedPlugin;

    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;

    // By the clock: far beyond the 500 ms between two flushes at most, however loaded the
    // machine; only a flush that never comes waits this long.
    constexpr int flushWaitMs = 20000;

    std::unique_ptr<juce::AudioPluginInstance> loadPrepared (const char* name)
    {
        juce::String error;
        auto instance = loadBuilt (name, Format::lv2, sampleRate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;

        if (instance != nullptr)
            instance->prepareToPlay (sampleRate, blockSize);

        return instance;
    }

    /** In a process of its own (a plug-in whose callback goes on in freed memory may crash):
        two instances, the second destroyed while the message thread is held in its flush. */
    int destroyAnInstanceWhileItsFlushIsUnderWay (const char* name)
    {
        // The first instance keeps the binary's message thread running when the second
        // goes (the last one stops it), and its flush is never the one held.
        BoundedChild::nowDoing ("loading the first instance");
        auto keeper = loadPrepared (name);
        const void* binary = entryPointOf ({ name, Format::lv2 });
        if (keeper == nullptr || binary == nullptr)
            return 1;

        // The plug-in's own parameters, each an entry of its parameter tree's table: the
        // host adds the bypass of the format's port.
        std::size_t parameters = 0;
        for (auto* parameter : keeper->getParameters())
            parameters += parameter != keeper->getBypassParameter() ? 1 : 0;

        const void* keepersTree = nullptr;
        {
            BoundedChild::nowDoing ("waiting for the first instance's flush");
            ParameterFlushHold hold (binary, parameters);
            if (! hold.waitUntilHeld (flushWaitMs))
            {
                ADD_FAILURE() << "the first instance's parameter tree never flushed (no walk through a table of "
                              << parameters << " entries)";
                return 1;
            }
            keepersTree = hold.heldTree();
        }

        BoundedChild::nowDoing ("loading the second instance");
        auto instance = loadPrepared (name);
        if (instance == nullptr)
            return 1;

        BoundedChild::nowDoing ("waiting for the second instance's flush");
        ParameterFlushHold hold (binary, parameters, keepersTree);
        if (! hold.waitUntilHeld (flushWaitMs))
        {
            ADD_FAILURE() << "the second instance's parameter tree never flushed";
            return 1;
        }

        BoundedChild::nowDoing ("destroying the second instance with its flush under way");
        hold.releaseWhenOwnerWaitsInTheBinary();
        instance.reset();
        EXPECT_FALSE (hold.isHolding()) << "the host destroyed the instance while the plug-in's message thread was "
                                           "in the middle of the instance's parameter tree's flush";
        hold.release();

        // Comes back from the flush, however it went on, before the first instance's next.
        BoundedChild::nowDoing ("the message thread going on from the flush");
        {
            ParameterFlushHold next (binary, parameters);
            EXPECT_TRUE (next.waitUntilHeld (flushWaitMs)) << "the message thread did not come back from the flush";
        }

        BoundedChild::nowDoing ("destroying the first instance");
        keeper.reset();
        return testing::Test::HasFailure() ? 1 : 0;
    }

    class TeardownHostingLv2 : public testing::TestWithParam<const char*> {};
}

INSTANTIATE_TEST_SUITE_P (EveryPlugin, TeardownHostingLv2, testing::ValuesIn (everyPlugin()), pluginName);

TEST_P (TeardownHostingLv2, ThreadHostDestroyingAnInstanceWaitsUntilItsMessageThreadIsBetweenMessages)
{
    const auto outcome = BoundedChild::run ([name = GetParam()] { return destroyAnInstanceWhileItsFlushIsUnderWay (name); },
                                            60, 180);

    EXPECT_TRUE (outcome.succeeded()) << "the hosting process " << outcome.describe();
}
