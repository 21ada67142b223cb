// The description of one field, for `dbf::create`: shared by the tests and
// the benchmarks (it needs nothing of the test framework).
#pragma once

#include <cstdint>
#include <cstdio>

#include "table/dbf.h"

namespace testutil {

inline FieldSpec fieldSpec(const char* name, char type, int length, int decimals = 0) {
    FieldSpec f{};
    std::snprintf(f.name, sizeof f.name, "%s", name);
    f.type = type;
    f.length = static_cast<std::uint16_t>(length);
    f.decimals = static_cast<std::uint8_t>(decimals);
    return f;
}

}  // namespace testutil
