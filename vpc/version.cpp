#include "vpc/version.h"

#include <memory>

#include "build_settings.h"
#include "update/des.h"

namespace vpc {
namespace {

// The key by its check value, never by its bytes.
void PrintKey(std::FILE* out, const char* which, const uint8_t* key) {
  auto des = std::make_unique<DesEngine>();
  uint8_t check[kKeyCheckValueSize];
  DesKeyCheckValue(*des, key, check);
  std::fprintf(out, "%s check value ", which);
  for (uint8_t b : check) std::fprintf(out, "%02X", b);
  std::fprintf(out, "\n");
}

}  // namespace

void PrintVersion(std::FILE* out) {
  std::fprintf(out, "vpc %s\n", settings::kVersion);
  PrintKey(out, "key 1 (and key 2)", settings::kKey1);
  PrintKey(out, "key 3", settings::kKey3);
}

}  // namespace vpc
