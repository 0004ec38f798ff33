// Converts a SOFA file into an HRIR set with HeadMix's own conversion, for the hosting
// tests to play through the built binaries:
//
//     qor_convert_sofa_set <file.sofa> <set name> <sets folder>
//
// Exits 0 when the set was written, 1 (with the reason on stderr) when it was not.
#include "HrirConversion.h"

#include <iostream>

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::cerr << "usage: " << argv[0] << " <file.sofa> <set name> <sets folder>" << std::endl;
        return 2;
    }

    SofaFileSource source (argv[1]);
    BinauralEngine engine;
    juce::String reason;
    const int result = HrirConversion::convert (source, juce::String::fromUTF8 (argv[2]),
                                                juce::File (juce::String::fromUTF8 (argv[3])), engine, {}, &reason);

    if (result != 0)
        std::cerr << "could not be converted: " << reason << std::endl;

    return result == 0 ? 0 : 1;
}
