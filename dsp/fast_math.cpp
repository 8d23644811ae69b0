#include "fast_math.h"

namespace kest
{
namespace
{
// 2^(r/128) for r = 0..127, each the nearest float: every entry of the table is one of these times a power of
// two, which is exact, so the table is formed at compile time with the values it had when built from exp2.
constexpr float exp2Fractions[128] = {
    0x1p+0, 0x1.0163dap+0, 0x1.02c9a4p+0, 0x1.04315ep+0, 0x1.059b0ep+0, 0x1.0706b2p+0,
    0x1.087452p+0, 0x1.09e3ecp+0, 0x1.0b5586p+0, 0x1.0cc922p+0, 0x1.0e3ec4p+0, 0x1.0fb66ap+0,
    0x1.11301ep+0, 0x1.12abdcp+0, 0x1.1429aap+0, 0x1.15a98cp+0, 0x1.172b84p+0, 0x1.18af94p+0,
    0x1.1a35bep+0, 0x1.1bbe08p+0, 0x1.1d4874p+0, 0x1.1ed502p+0, 0x1.2063b8p+0, 0x1.21f49ap+0,
    0x1.2387a6p+0, 0x1.251ce4p+0, 0x1.26b456p+0, 0x1.284dfep+0, 0x1.29e9ep+0, 0x1.2b87fep+0,
    0x1.2d285ap+0, 0x1.2ecafap+0, 0x1.306fep+0, 0x1.32171p+0, 0x1.33c08cp+0, 0x1.356c56p+0,
    0x1.371a74p+0, 0x1.38cae6p+0, 0x1.3a7db4p+0, 0x1.3c32dcp+0, 0x1.3dea64p+0, 0x1.3fa45p+0,
    0x1.4160a2p+0, 0x1.431f5ep+0, 0x1.44e086p+0, 0x1.46a41ep+0, 0x1.486a2cp+0, 0x1.4a32bp+0,
    0x1.4bfdaep+0, 0x1.4dcb2ap+0, 0x1.4f9b28p+0, 0x1.516daap+0, 0x1.5342b6p+0, 0x1.551a4cp+0,
    0x1.56f474p+0, 0x1.58d12ep+0, 0x1.5ab07ep+0, 0x1.5c9268p+0, 0x1.5e76f2p+0, 0x1.605e1cp+0,
    0x1.6247ecp+0, 0x1.643464p+0, 0x1.662388p+0, 0x1.68155ep+0, 0x1.6a09e6p+0, 0x1.6c0128p+0,
    0x1.6dfb24p+0, 0x1.6ff7ep+0, 0x1.71f75ep+0, 0x1.73f9a4p+0, 0x1.75feb6p+0, 0x1.780694p+0,
    0x1.7a1148p+0, 0x1.7c1edp+0, 0x1.7e2f34p+0, 0x1.804276p+0, 0x1.82589ap+0, 0x1.8471a4p+0,
    0x1.868d9ap+0, 0x1.88ac7ep+0, 0x1.8ace54p+0, 0x1.8cf322p+0, 0x1.8f1aeap+0, 0x1.9145bp+0,
    0x1.93737cp+0, 0x1.95a44cp+0, 0x1.97d82ap+0, 0x1.9a0f18p+0, 0x1.9c4918p+0, 0x1.9e8632p+0,
    0x1.a0c668p+0, 0x1.a309bep+0, 0x1.a5503cp+0, 0x1.a799e2p+0, 0x1.a9e6b6p+0, 0x1.ac36bcp+0,
    0x1.ae89fap+0, 0x1.b0e072p+0, 0x1.b33a2cp+0, 0x1.b59728p+0, 0x1.b7f77p+0, 0x1.ba5b04p+0,
    0x1.bcc1eap+0, 0x1.bf2c26p+0, 0x1.c199bep+0, 0x1.c40ab6p+0, 0x1.c67f12p+0, 0x1.c8f6dap+0,
    0x1.cb720ep+0, 0x1.cdf0b6p+0, 0x1.d072d4p+0, 0x1.d2f87p+0, 0x1.d5818ep+0, 0x1.d80e32p+0,
    0x1.da9e6p+0, 0x1.dd322p+0, 0x1.dfc974p+0, 0x1.e26462p+0, 0x1.e502eep+0, 0x1.e7a52p+0,
    0x1.ea4afap+0, 0x1.ecf482p+0, 0x1.efa1bep+0, 0x1.f252b4p+0, 0x1.f50766p+0, 0x1.f7bfdap+0,
    0x1.fa7c18p+0, 0x1.fd3c22p+0
};

constexpr Exp2Values makeExp2Values() noexcept
{
    Exp2Values table {};
    float scale = 1.0f / 65536.0f;
    for (int i = 0; i < exp2TableSize; ++i)
    {
        if (i > 0 && i % 128 == 0)
            scale *= 2.0f;
        table.values[i] = exp2Fractions[i % 128] * scale;
    }
    return table;
}
} // namespace

// Constant-initialized: ready before any code runs, so no first use has to build it or check that it was.
constexpr Exp2Values exp2Values = makeExp2Values();

const float* exp2Table() noexcept
{
    return exp2Values.values;
}
} // namespace kest
