// The address sanitizer's poisoning of memory that its owner keeps but nobody may read (a kept
// block, a released text's place): ASAN_POISON_MEMORY_REGION and ASAN_UNPOISON_MEMORY_REGION,
// which do nothing in a build without the sanitizer.
#pragma once

#if defined(__has_include)
#if __has_include(<sanitizer/asan_interface.h>)
#include <sanitizer/asan_interface.h>
#endif
#endif
#ifndef ASAN_POISON_MEMORY_REGION
#define ASAN_POISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#define ASAN_UNPOISON_MEMORY_REGION(addr, size) ((void)(addr), (void)(size))
#endif
