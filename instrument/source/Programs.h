// The factory programs: a name and a full set of parameter values each.
#pragma once

#include "Parameters.h"

namespace quill
{

enum
{
    kNumPrograms = 6,
    kProgramNameSize = 24
}; // name size includes the terminator

struct FactoryProgram
{
    const char* name;
    float values[kNumParams];
};

const FactoryProgram& getFactoryProgram (int index) noexcept;

} // namespace quill
