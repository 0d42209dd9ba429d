/* A stand-in colour-matching library for the DLL's tests: lmicm.dll with the
 * two entry points the library calls, six 32-bit arguments each in the
 * standard calling convention (the callee pops them). It checks that the
 * parameter block arrives and that delete gets the transform create made. */
#include <stdint.h>

#define TRANSFORM 0x1CC0u

__declspec(dllexport) uintptr_t __stdcall LmIcmCreateTransform(uintptr_t a1, uintptr_t a2, uintptr_t a3,
                                                               uintptr_t a4, uintptr_t a5, uintptr_t block) {
  const uint8_t* p = (const uint8_t*)block;
  if (a1 || a2 || a3 || a4 || a5 || !p) return 0;
  /* Block offset 12 holds the constant 3, offset 56 the constant 50. */
  return p[12] == 3 && p[56] == 50 ? TRANSFORM : 0;
}

__declspec(dllexport) uintptr_t __stdcall LmIcmDeleteTransform(uintptr_t transform, uintptr_t a2, uintptr_t a3,
                                                               uintptr_t a4, uintptr_t a5, uintptr_t a6) {
  return transform == TRANSFORM && !a2 && !a3 && !a4 && !a5 && !a6;
}
