// The event registration token of the Windows SDK's EventToken.h, which the engine's header
// includes and mingw-w64 does not ship: one 64-bit value, as the Windows SDK declares it.
#pragma once

#pragma GCC system_header

// NOLINTNEXTLINE(modernize-use-using): a C declaration, as the original.
typedef struct EventRegistrationToken {
  __int64 value;
} EventRegistrationToken;
