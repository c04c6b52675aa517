// The factory programs' names and values.

#include "Programs.h"

namespace quill
{

namespace
{
//                         Wave   Detune Cutoff Reso   EnvAmt Attack Decay  Sustn  Releas Volume
const FactoryProgram factoryPrograms[kNumPrograms] = {
    { "Velvet Pad", { 0.15f, 0.60f, 0.50f, 0.20f, 0.25f, 0.68f, 0.70f, 0.80f, 0.72f, 0.85f } },
    { "Bright Brass", { 0.00f, 0.40f, 0.38f, 0.28f, 0.62f, 0.38f, 0.55f, 0.65f, 0.42f, 0.85f } },
    { "Hollow Lead", { 0.90f, 0.15f, 0.62f, 0.45f, 0.30f, 0.12f, 0.45f, 0.75f, 0.35f, 0.82f } },
    { "Rubber Bass", { 0.45f, 0.12f, 0.36f, 0.50f, 0.55f, 0.00f, 0.45f, 0.30f, 0.25f, 0.88f } },
    { "Glass Keys", { 0.70f, 0.30f, 0.55f, 0.35f, 0.45f, 0.05f, 0.62f, 0.35f, 0.55f, 0.85f } },
    { "Warm Strings", { 0.05f, 0.75f, 0.55f, 0.10f, 0.15f, 0.62f, 0.60f, 0.85f, 0.62f, 0.84f } },
};
}

const FactoryProgram& getFactoryProgram (int index) noexcept
{
    return factoryPrograms[index >= 0 && index < kNumPrograms ? index : 0];
}

} // namespace quill
