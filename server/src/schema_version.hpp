#pragma once

#include <cstdint>
#include <string>

namespace lumisafe::server {

// The schema this build of the hub writes, for both engines. Each engine keeps the version it is at in
// its table "schema_version"; an older database is upgraded in place, a newer one is refused.
constexpr std::int64_t kSchemaVersion = 3;

// What the operator reads when the database was made by a newer hub.
inline std::string newerSchemaProblem(std::int64_t found) {
  return "База данных создана более новой версией хаба (схема " + std::to_string(found) +
         ", эта версия знает схемы до " + std::to_string(kSchemaVersion) +
         "); обновите lumisafe-hub или восстановите резервную копию";
}

}  // namespace lumisafe::server
