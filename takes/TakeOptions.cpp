// What the command line said about takes.

#include "TakeOptions.h"

namespace quillotron::takes
{
TakeCommandLine& takeCommandLine()
{
    static TakeCommandLine choice;
    return choice;
}
} // namespace quillotron::takes
