// A stand-in for the colour-matching library: records the parameter block
// given to LmIcmCreateTransform and the handle given to LmIcmDeleteTransform.
#include <cstdint>
#include <cstring>

extern "C" {

// Exports two C functions that do no colour work but leave what they were called with in globals
// for a test to read. Creating stores the six arguments, copies the block behind the last one and
// counts the call; deleting stores the handle and counts too. Nothing here resets the globals, so
// counts add up over the life of the process.
__attribute__((visibility("default"))) unsigned char g_fakeIcmBlock[1084];
__attribute__((visibility("default"))) int g_fakeIcmCreates = 0;
__attribute__((visibility("default"))) int g_fakeIcmDeletes = 0;
__attribute__((visibility("default"))) uintptr_t g_fakeIcmDeletedHandle = 0;
__attribute__((visibility("default"))) uintptr_t g_fakeIcmCreateArgs[6];

__attribute__((visibility("default"))) uintptr_t LmIcmCreateTransform(uintptr_t a1, uintptr_t a2,
                                                                       uintptr_t a3, uintptr_t a4,
                                                                       uintptr_t a5, uintptr_t a6) {
    g_fakeIcmCreateArgs[0] = a1; g_fakeIcmCreateArgs[1] = a2; g_fakeIcmCreateArgs[2] = a3;
    g_fakeIcmCreateArgs[3] = a4; g_fakeIcmCreateArgs[4] = a5; g_fakeIcmCreateArgs[5] = a6;
    // A non-null a6 must point to at least 1084 readable bytes; a null one leaves the block of an
    // earlier call in place.
    if (a6) std::memcpy(g_fakeIcmBlock, reinterpret_cast<const void*>(a6), sizeof g_fakeIcmBlock);
    ++g_fakeIcmCreates;
    return 0x1234;
}

__attribute__((visibility("default"))) uintptr_t LmIcmDeleteTransform(uintptr_t handle, uintptr_t,
                                                                       uintptr_t, uintptr_t,
                                                                       uintptr_t, uintptr_t) {
    g_fakeIcmDeletedHandle = handle;
    ++g_fakeIcmDeletes;
    return 1;
}

}
