/*
 * Wraps the shared API image builder, supplying a buffer of kApiImageSize bytes; the plug-in form
 * is the ROM form with fixed arguments.
 */
#include "lib/api_image.h"

namespace omf {

std::vector<uint8_t> BuildRomApiImage(uint32_t system_id, uint8_t flags, uint32_t code_base) {
  std::vector<uint8_t> image(kApiImageSize);
  ::BuildApiImage(image.data(), system_id, flags, code_base);
  return image;
}

std::vector<uint8_t> BuildApiImage(uint32_t system_id) {
  return BuildRomApiImage(system_id, kApiFlagRecoveryUse, 0);
}

}  // namespace omf
