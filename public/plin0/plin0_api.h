// Export and import annotations of the platform library and of the module.
#pragma once

#include <cstddef>
#include <cstdint>

// Symbols of the platform libraries (libplin0.so, libkstdlib.so).
#define PLIN0_API __attribute__((visibility("default")))

// Entry points the module exports to the host.
#define DLL_EXPORT extern "C" __attribute__((visibility("default")))

#define KANVA_NORETURN [[noreturn]]
#define KANVA_PRINTF(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))

#ifndef ARRAYSIZE
#define ARRAYSIZE(a) (sizeof(a) / sizeof((a)[0]))
#endif
