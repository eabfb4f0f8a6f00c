/*
 * Paints one synthetic 24-bit picture in memory. Random draws first lay out the row of buildings;
 * each pixel is then painted back to front as sky or ground, building and figure, with noise added
 * last. One generator, seeded by the caller, feeds both layout and noise, so adding, dropping or
 * reordering a draw changes everything drawn after it.
 */
#include "SceneGenerator.h"

#include <algorithm>
#include <random>

namespace zv::tool {

GeneratedPicture GenerateScene(int width, int height, uint32_t seed, float figureX,
                               float figureY) {
  GeneratedPicture p;
  // Rows are padded to a multiple of 4 bytes, as a DIB requires: width 5 needs 15 bytes and gets
  // 16.
  const int stride = (width * 3 + 3) & ~3;
  p.header.biSize = sizeof(BITMAPINFOHEADER);
  p.header.biWidth = width;
  p.header.biHeight = height;
  p.header.biPlanes = 1;
  p.header.biBitCount = 24;
  p.header.biCompression = BI_RGB;
  p.header.biSizeImage = static_cast<uint32_t>(stride * height);
  p.bits.assign(p.header.biSizeImage, 0);

  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-6, 6);
  const int horizon = height * 2 / 5;
  struct Box {
    int x0, x1, top;
    uint8_t shade;
  };
  std::vector<Box> buildings;
  for (int x = 0; x < width;) {
    int w = width / 12 + static_cast<int>(random() % static_cast<uint32_t>(width / 6 + 1));
    // Braced values are evaluated left to right, so the top is drawn before the shade.
    buildings.push_back({x, x + w, horizon - static_cast<int>(random() % static_cast<uint32_t>(height / 4 + 1)),
                         static_cast<uint8_t>(70 + random() % 60)});
    x += w + static_cast<int>(random() % 8);
  }
  const int fx = static_cast<int>(figureX * static_cast<float>(width));
  const int fy = static_cast<int>(figureY * static_cast<float>(height));
  const int fr = std::max(3, height / 16);

  for (int y = 0; y < height; ++y) {  // y counts from the top
    // A positive biHeight means bottom-up rows, so y = 0 lands in the buffer's last row.
    uint8_t* row = p.bits.data() + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(stride);
    for (int x = 0; x < width; ++x) {
      int b, g, r;
      if (y < horizon) {  // sky
        b = 230 - y * 60 / std::max(1, horizon);
        g = 190 - y * 40 / std::max(1, horizon);
        r = 150 - y * 30 / std::max(1, horizon);
      } else {  // ground
        int d = (y - horizon) * 80 / std::max(1, height - horizon);
        b = 60 + d / 3;
        g = 95 + d / 2;
        r = 70 + d / 3;
      }
      for (const Box& box : buildings) {
        if (x >= box.x0 && x < box.x1 && y >= box.top && y < horizon + height / 10) {
          b = g = r = box.shade;
          // The middle one of every three 6-pixel columns is lit, in every second 8-pixel band.
          if (((x - box.x0) / 6) % 3 == 1 && ((y - box.top) / 8) % 2 == 1) {  // windows
            b = 90;
            g = 200;
            r = 230;
          }
        }
      }
      if (fx >= 0) {
        int dx = x - fx, dy = y - fy;
        // At height 240 fr is 15: a head of radius about 7 over a body 9 pixels wide that ends 29
        // rows below the centre.
        if (dx * dx + dy * dy <= fr * fr / 4 || (std::abs(dx) < fr / 3 && dy > 0 && dy < fr * 2)) {
          b = 40;
          g = 40;
          r = 200;
        }
      }
      int n = noise(random);
      row[x * 3 + 0] = static_cast<uint8_t>(std::clamp(b + n, 0, 255));
      row[x * 3 + 1] = static_cast<uint8_t>(std::clamp(g + n, 0, 255));
      row[x * 3 + 2] = static_cast<uint8_t>(std::clamp(r + n, 0, 255));
    }
  }
  return p;
}

}  // namespace zv::tool
