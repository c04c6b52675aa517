// Runs a fuzz target once over every file in the folders it is given: the seeds and every input
// that once failed, as an ordinary test in every build, with or without libFuzzer.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Optional, as for libFuzzer.
extern "C" __attribute__ ((weak)) int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

int main (int argc, char** argv)
{
    namespace fs = std::filesystem;
    std::vector<fs::path> inputs;

    for (int i = 1; i < argc; ++i)
        for (const auto& entry : fs::directory_iterator (argv[i]))
            if (entry.is_regular_file())
                inputs.push_back (entry.path());

    if (inputs.empty())
    {
        std::fprintf (stderr, "no inputs in the folders given\n");
        return 1;
    }

    std::sort (inputs.begin(), inputs.end());

    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize (&argc, &argv);

    for (const auto& path : inputs)
    {
        // Named before it runs, so that a hang or a crash says which input it was.
        std::printf ("%s\n", path.filename().c_str());
        std::fflush (stdout);

        std::ifstream in (path, std::ios::binary);
        const std::vector<std::uint8_t> bytes { std::istreambuf_iterator<char> (in), {} };
        LLVMFuzzerTestOneInput (bytes.data(), bytes.size());
    }

    std::printf ("%zu inputs, no failure\n", inputs.size());
    return 0;
}
