#include "app/frontend.h"
#include "table/dbf.h"

namespace {

// The tool defines no numbered tables.
const TableDefinition* noTables(std::int32_t) {
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    setTableDefinitionHook(noTables);
    return runFrontEnd(argc, argv, stdout);
}
