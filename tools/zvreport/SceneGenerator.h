// Generates camera-like 24-bit pictures for the demo: a sky-to-ground gradient, a few
// buildings and a moving figure, with sensor noise, so that they compress like real frames.
// Deterministic for a given seed. Pure; callable from any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "zvreport/PlatformTypes.h"

namespace zv::tool {

struct GeneratedPicture {
  BITMAPINFOHEADER header{};
  std::vector<uint8_t> bits;  // bottom-up BGR rows padded to 4 bytes
};

// A scene of width x height; `figureX`/`figureY` (0..1) place the figure, none when < 0.
GeneratedPicture GenerateScene(int width, int height, uint32_t seed, float figureX = -1,
                               float figureY = -1);

}  // namespace zv::tool
