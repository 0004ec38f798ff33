// Writes HeadMix's built-in HRIR set (resources/hrirs/builtin_<order>_<rate>.wav) from a
// SOFA measurement:
//
//     build/resources/make_builtin_set [measurement.sofa] [output folder]
//
// Defaults: Debian's MIT KEMAR measurement (libmysofa's data) and this folder.
#include "BuiltInSet.h"

#include <juce_core/juce_core.h>

#include <iostream>

int main (int argc, char** argv)
{
    const std::string sofa = argc > 1 ? argv[1] : "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";
    const juce::File folder = argc > 2 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[2])
                                       : juce::File (QOR_HRIR_FOLDER);

    SofaFileSource source (sofa);
    const int result = BuiltInSet::generate (source, folder);
    std::cout << (result == 0 ? "wrote " : "failed to write ") << folder.getFullPathName() << std::endl;
    return result == 0 ? 0 : 1;
}
