// AES69 (SOFA) SimpleFreeFieldHRIR files to measured responses, read with libmysofa.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "hrtf/hrtf.h"

namespace ambifix::hrtf {

// Reads a file: cartesian or spherical source positions, both ears (the receiver on +y is the
// left ear), Data.Delay applied as leading zeros. A file the method cannot use throws Error with
// one line naming the file and the reason; what was changed on the way (ears swapped, delays
// rounded, responses cut) goes to notes. libmysofa parses the file in a child process (fork):
// Debian's version crashes on some damaged files, which are then refused like any other.
Hrirs load_sofa(const std::string &path, std::vector<std::string> *notes = nullptr);
// The same for a file's bytes in memory; `name` stands for the file in messages.
Hrirs load_sofa_data(const void *data, size_t size, const std::string &name,
                     std::vector<std::string> *notes = nullptr);

}  // namespace ambifix::hrtf
