/* A small 64-bit Windows program with a seal area, as the self-check's suite seals and alters it on
   Linux: built by the mingw compiler, never run. */
#include "platform/selfcheck/SealMagic.h"

__attribute__((used, aligned(16))) const unsigned char quiverel_seal_area[48] = QUIVEREL_SEAL_MAGIC;

int main(void)
{
    const volatile unsigned char* area = quiverel_seal_area;
    return area[0] == 0xb7 ? 0 : 1;
}
