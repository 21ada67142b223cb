// Memo texts: a companion file of 512-byte blocks (docs/memo-format.md).
#include "table/dbf.h"

int dbf::hasMemo() const {
    for (const auto& d : descriptors)
        if (d.type() == 'M') return 1;
    return 0;
}
