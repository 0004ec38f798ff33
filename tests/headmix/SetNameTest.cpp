// Set names as folder and file names: a name is only ever a name directly inside the sets' folder.
#include "HrirConversion.h"
#include "HrirSets.h"

#include "HeadMixTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

using namespace HeadMixTest;

namespace
{
    /** A home folder and a working folder of the test's own, side by side in one folder
        (so on one file system), set for the test's length. */
    struct Sandbox
    {
        TemporaryFolder temporary;
        juce::File home = temporary.folder.getChildFile ("home");
        juce::File workingFolder = temporary.folder.getChildFile ("cwd");
        juce::String previousHome = std::getenv ("HOME") != nullptr ? juce::String (std::getenv ("HOME")) : juce::String();
        juce::File previousWorkingFolder = juce::File::getCurrentWorkingDirectory();

        Sandbox()
        {
            home.createDirectory();
            workingFolder.createDirectory();
            setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
            workingFolder.setAsCurrentWorkingDirectory();
        }

        ~Sandbox()
        {
            previousWorkingFolder.setAsCurrentWorkingDirectory();
            setenv ("HOME", previousHome.toRawUTF8(), 1);
        }
    };
}

// A set's name comes from a measurement file's name (or a saved project). A name that
// begins with '~' is a valid set name, but juce::File::getChildFile reads it as a path of
// its own ("~" the home folder, "~x" a path beside the working folder): the set, its work
// folder and its files all land outside the sets' folder, and the final exchange trades
// the user's home folder into the work folder, which is then removed.
TEST (SetName, ANameBeginningWithATildeStaysInsideTheSetsFolder)
{
    Sandbox sandbox;
    const auto root = sandbox.home.getChildFile ("sets");
    const auto precious = sandbox.home.getChildFile ("precious.txt");
    ASSERT_TRUE (precious.replaceWithText ("the user's own file"));

    const auto impulse = [] (int, int, int n) { return n == 0 ? 1.0f : 0.0f; };
    SyntheticSource source (sphereGrid(), 32, impulse);

    for (const char* name : { "~x", "~" })
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (HrirSets::isValidSetName (name));
        EXPECT_TRUE (HrirSets::setFolder (root, name).isAChildOf (root)) << HrirSets::setFolder (root, name).getFullPathName();

        BinauralEngine engine;
        const int result = HrirConversion::convert (source, name, root, engine);
        EXPECT_EQ (result, 0);
        EXPECT_EQ (sandbox.workingFolder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0)
            << "the conversion wrote outside the sets' folder";
        EXPECT_TRUE (precious.existsAsFile()) << "the home folder's files are gone";
        EXPECT_TRUE (HrirSets::read (root, name, 3, 48000.0).has_value()) << "the set cannot be read back by its name";
    }
}
