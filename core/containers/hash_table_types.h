// The callback and array types of IQZHashTable, apart from core/containers/hash_table.h so that the
// generated interface declarations can use them without including the table.
#pragma once

#include <cstdint>

namespace qz {

// Factory and walk callbacks. "Method" forms take a context pointer first; the continue flag
// starts true and a callback that clears it ends the walk.
using TQZHashTableCompareMethod = int32_t (*)(void* context, const void* a, const void* b);
using TQZValueFactoryMethod = void (*)(void* context, const void* key, void* value);
using TQZValueFactoryMethodArg = void (*)(void* context, const void* key, void* value, void* arg);
using TQZValueFactoryFunc = void (*)(const void* key, void* value);
using TQZValueFactoryFuncArg = void (*)(const void* key, void* value, void* arg);
using TQZKeyWalkMethod = void (*)(void* context, const void* key, bool& cont);
using TQZKeyWalkFunc = void (*)(const void* key, bool& cont);
using TQZKeyWalkFuncArg = void (*)(const void* key, void* arg, bool& cont);
using TQZEntryWalkMethod = void (*)(void* context, const void* key, const void* value, bool& cont);
using TQZEntryWalkFunc = void (*)(const void* key, const void* value, bool& cont);
using TQZEntryWalkFuncArg = void (*)(const void* key, const void* value, void* arg, bool& cont);

// Destination of GetKeys/GetValues: Resize(context, count) sizes the caller's array to count
// initialised elements of the handler's size and answers the address of the first one.
struct TQZRawArrayOut {
  void* Context = nullptr;
  void* (*Resize)(void* context, int32_t count) = nullptr;
};

}  // namespace qz
