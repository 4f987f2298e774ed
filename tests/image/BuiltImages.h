// SPDX-License-Identifier: BSD-2-Clause-Patent
// The images the build makes, one per architecture, for tests that run over
// all of them.
#ifndef TOVAN_TESTS_IMAGE_BUILT_IMAGES_H_
#define TOVAN_TESTS_IMAGE_BUILT_IMAGES_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "TovanArchitectures.h"

namespace ImageTests {

struct BuiltImage {
  const char* Arch;  // as in test names
  const TovanArchitectures::Architecture* Row;
  std::string Te;
  std::string Linked;  // the PE or ELF image it was converted from
  std::string Map;
  std::string Ffs;
  uint32_t ByteBudget;  // the row's, for the image's decoder build
  uint32_t StackBudget;
};

// The decoder build of the images under test: the program is built once per
// build, TOVAN_IMAGE_DECODER_BUILD naming it ("size" or "speed", the
// images' decoder target's TOVAN_DECODER_BUILD, tests/image/CMakeLists.txt).
inline constexpr bool SPEED_IMAGES = std::string_view(TOVAN_IMAGE_DECODER_BUILD) == "speed";

inline void PrintTo(const BuiltImage& Image, std::ostream* Out) { *Out << Image.Arch; }

inline std::vector<BuiltImage> ListBuiltImages() {
  std::vector<BuiltImage> Images;
  for (const TovanArchitectures::Architecture& Row : TovanArchitectures::ARCHITECTURES) {
    const std::string Stem = std::string(TOVAN_IMAGE_DIR) + "/" + Row.ImageStem;
    Images.push_back({Row.CodeName, &Row, Stem + ".te", Stem + Row.LinkedExtension, Stem + ".map",
                      Stem + ".ffs", SPEED_IMAGES ? Row.SpeedByteBudget : Row.ByteBudget,
                      SPEED_IMAGES ? Row.SpeedStackBudget : Row.StackBudget});
  }
  return Images;
}

inline const std::vector<BuiltImage> BUILT_IMAGES = ListBuiltImages();

}  // namespace ImageTests

#endif  // TOVAN_TESTS_IMAGE_BUILT_IMAGES_H_
