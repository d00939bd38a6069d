/*
 * Draws each sample picture with integer-only helpers (a fixed-point sine, a Newton square root, a
 * linear congruential generator, clamped colour mixing and straight-alpha compositing), then pairs
 * it with its encoded bytes. Each picture function fills a Picture or IndexedPicture row by row
 * and then overdraws details such as boats, stars, trees or flowers. Those that scatter details
 * seed their own Random, so their pixels follow from that seed and the order of their Next calls.
 * MakeSampleFiles calls every picture function once, hands each result to a writer from
 * sample_bitmaps.h and keeps the picture beside the bytes as the expected result.
 */
#include "sample_pictures.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace tessaline::samples {

namespace {

// Integer stand-ins for the floating-point functions, so the output never
// depends on the compiler's or the C library's rounding.

// The sine of an angle in degrees, times 1024 (Bhaskara's approximation).
int Sin1024(int degrees) {
  // C++ % keeps the sign of the dividend, so -30 % 360 is -30; adding 360 brings it to 330, in [0,
  // 360).
  int d = degrees % 360;
  if (d < 0) d += 360;
  int sign = 1;
  // sin(d) = -sin(d - 180), so only the first half-turn needs the approximation.
  if (d >= 180) {
    d -= 180;
    sign = -1;
  }
  // p peaks at 90 * 90 = 8100. For d = 90 the result is 4096 * 8100 / 32400 = 1024; for d = 30, p
  // = 4500 and 4096 * 4500 / 36000 = 512.
  const int64_t p = static_cast<int64_t>(d) * (180 - d);
  return sign * static_cast<int>(4096 * p / (40500 - p));
}

// Newton's method for the floor of the square root, stopping once the estimate stops falling; zero
// and negative inputs give 0. For n = 10: (10, 5) to (5, 3) to (3, 3), which returns 3.
int ISqrt(int64_t n) {
  if (n <= 0) return 0;
  int64_t x = n, y = (x + 1) / 2;
  while (y < x) {
    x = y;
    y = (x + n / x) / 2;
  }
  return static_cast<int>(x);
}

// 64-bit, so squared distances and GlassOrbs' further scaling by 256 stay in range.
int64_t Sq(int64_t v) { return v * v; }

// A linear congruential generator whose 32-bit state wraps modulo 2^32; the same seed always
// yields the same sequence.
class Random {
 public:
  explicit Random(uint32_t seed) : state_(seed) {}
  int Next(int bound) {
    state_ = state_ * 1664525u + 1013904223u;
    // Drops the low 8 bits of the state, then reduces into [0, bound); bound must be positive.
    return static_cast<int>((state_ >> 8) % static_cast<uint32_t>(bound));
  }

 private:
  uint32_t state_;
};

uint8_t Clamp8(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Linear interpolation from a at t = 0 to b at t = total, with t clamped so any t past total gives
// b. Alpha is always 255 and total must be nonzero. For a.r = 0, b.r = 200, t = 1, total = 4 the
// red channel is 50.
Rgba Mix(Rgba a, Rgba b, int t, int total) {
  t = std::clamp(t, 0, total);
  auto ch = [&](int x, int y) { return Clamp8(x + (y - x) * t / total); };
  return Rgba{ch(a.r, b.r), ch(a.g, b.g), ch(a.b, b.b), 255};
}

// Channels saturate at 0 and 255, and the alpha of a is kept.
Rgba Add(Rgba a, int r, int g, int b) {
  return Rgba{Clamp8(a.r + r), Clamp8(a.g + g), Clamp8(a.b + b), a.a};
}

// Source over destination, both with straight alpha.
Rgba Over(Rgba src, Rgba dst) {
  const int sa = src.a, da = dst.a;
  // keep is the share of the destination that shows through. With sa = 128 and da = 255, keep =
  // 127 and oa = 255, so each channel is (s * 128 + d * 127) / 255.
  const int keep = da * (255 - sa) / 255;
  const int oa = sa + keep;
  // Both inputs fully transparent: return transparent black rather than divide by zero.
  if (oa == 0) return Rgba{0, 0, 0, 0};
  auto ch = [&](int s, int d) { return Clamp8((s * sa + d * keep) / oa); };
  return Rgba{ch(src.r, dst.r), ch(src.g, dst.g), ch(src.b, dst.b),
              static_cast<uint8_t>(oa)};
}

// A harbour at sunset: sky, sun behind the hills, sea with the sun's
// reflection, and a sailboat.
Picture Sunset() {
  constexpr int kW = 250, kH = 160, kHorizon = 100, kSunX = 172, kSunY = 92,
                kSunR = 17;
  Picture p(kW, kH);
  const Rgba top{22, 18, 74}, mid{196, 78, 98}, low{255, 176, 86};
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      Rgba c;
      // Sky in two gradients: top to mid over rows 0 to 59, mid to low over rows 60 to 99.
      if (y < kHorizon) {
        c = y < 60 ? Mix(top, mid, y, 60)
                   : Mix(mid, low, y - 60, kHorizon - 60);
        // Within 45 pixels beyond the disc a warm glow is added, strongest at the rim: at d =
        // kSunR + 1, t = 44 adds 88, 58 and 24.
        const int d = ISqrt(Sq(x - kSunX) + Sq(y - kSunY));
        if (d <= kSunR) {
          c = Rgba{255, 236, 170};
        } else if (d < kSunR + 45) {
          const int t = kSunR + 45 - d;
          c = Add(c, t * 90 / 45, t * 60 / 45, t * 25 / 45);
        }
        // Each Sin1024 lies in [-1024, 1024], so the terms add at most plus or minus 6 and the far
        // ridge stands 3 to 15 rows above the horizon.
        const int far =
            9 + (Sin1024(x * 4) * 4 + Sin1024(x * 9 + 30) * 2) / 1024;
        if (y >= kHorizon - far)
          c = Mix(Rgba{168, 92, 124}, Rgba{128, 64, 108}, y - (kHorizon - far),
                  far);
        // The near hill drops one row every 4 pixels from 34 at x = 0, plus a wobble of up to 5,
        // and is not drawn where its height reaches zero.
        const int near = 34 - x / 4 + Sin1024(x * 6) * 5 / 1024;
        if (near > 0 && y >= kHorizon - near) c = Rgba{58, 34, 78};
      } else {
        c = Mix(Rgba{92, 52, 104}, Rgba{12, 18, 54}, y - kHorizon,
                kH - kHorizon);
        // The sun's reflection: broken streaks that widen and fade towards the
        // shore.
        const int depth = y - kHorizon;
        // half grows from 5 at the horizon to 24 at the last row. Streaks sit on even rows only,
        // and % binds tighter than +, so x is offset by (y * 37) % 13 before cutting the gaps. The
        // blend weight falls from 60% to 31% over the sea's 60 rows.
        const int half = 5 + depth / 3;
        if (std::abs(x - kSunX) < half && y % 2 == 0 &&
            (x + y * 37 % 13) / 4 % 3 != 0)
          c = Mix(c, Rgba{255, 196, 120}, 60 - depth / 2, 100);
        else if ((x + y * 13) % 37 == 0)
          c = Add(c, 30, 30, 40);
      }
      p.at(x, y) = c;
    }
  }
  // The sailboat: hull, mast, mainsail and jib, lit from the sun.
  for (int y = 96; y < 102; ++y)
    for (int x = 52 + (y - 96); x < 84 - (y - 96); ++x)
      p.at(x, y) = Rgba{30, 20, 40};
  // The mast ends at row 95, just above the hull, which starts at row 96. The hull loses a pixel
  // from each end per row, from 52..83 down to 57..78.
  for (int y = 66; y < 96; ++y) p.at(68, y) = Rgba{40, 28, 30};
  // The mainsail widens to the right of the mast, reaching x = 83 at row 94.
  for (int y = 68; y < 95; ++y)
    for (int x = 69; x <= 69 + (y - 68) * 14 / 26; ++x)
      p.at(x, y) = Rgba{250, 232, 200};
  // The jib widens to the left of the mast, reaching x = 59 at row 94.
  for (int y = 72; y < 95; ++y)
    for (int x = 68 - (y - 72) * 9 / 22; x < 68; ++x)
      p.at(x, y) = Rgba{236, 210, 186};
  return p;
}

// A town under a crescent moon; stored top-down, so its moon and stars must
// stay at the top.
Picture NightTown() {
  constexpr int kW = 200, kH = 150, kMoonX = 150, kMoonY = 32, kMoonR = 15;
  Picture p(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      // Mix clamps t, so rows 120 and below keep the lighter sky colour.
      Rgba c = Mix(Rgba{6, 10, 34}, Rgba{34, 44, 96}, y, 120);
      const int d = ISqrt(Sq(x - kMoonX) + Sq(y - kMoonY));
      // A second circle, 7 right and 4 up, cuts the crescent: lit pixels are inside the moon but
      // more than 13 from that circle. A glow ring 11 pixels wide surrounds the disc.
      const int shadow = ISqrt(Sq(x - kMoonX - 7) + Sq(y - kMoonY + 4));
      if (d <= kMoonR && shadow > 13)
        c = Rgba{238, 236, 212};
      else if (d > kMoonR && d < kMoonR + 12)
        c = Add(c, (kMoonR + 12 - d) * 3, (kMoonR + 12 - d) * 3,
                (kMoonR + 12 - d) * 2);
      p.at(x, y) = c;
    }
  // Stars, buildings and windows all draw from this one stream, so reordering any Next call
  // changes the whole town.
  Random rnd(2024);
  for (int i = 0; i < 70; ++i) {
    // x lies in 1..198 and y in 1..98, so a star's four neighbours stay inside the picture. Stars
    // skipped near the moon still use up their three draws.
    const int x = 1 + rnd.Next(kW - 2), y = 1 + rnd.Next(98);
    const int b = 150 + rnd.Next(106);
    if (ISqrt(Sq(x - kMoonX) + Sq(y - kMoonY)) < kMoonR + 14) continue;
    p.at(x, y) = Rgba{Clamp8(b), Clamp8(b), Clamp8(b * 9 / 10)};
    // Only stars brighter than 230 get a cross of neighbours blended halfway to white.
    if (b > 230)
      for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
        p.at(x + dx, y + dy) =
            Mix(p.at(x + dx, y + dy), Rgba{255, 255, 230}, 1, 2);
  }
  int tallest_x = 0, tallest_top = kH;
  // Buildings are 12 to 28 wide and 28 to 77 tall, laid left to right until x0 reaches the width;
  // std::min clips the last one.
  for (int x0 = 0; x0 < kW;) {
    const int w = 12 + rnd.Next(17), h = 28 + rnd.Next(50);
    const int top = kH - h, shade = 16 + rnd.Next(14);
    const int x1 = std::min(x0 + w, kW);
    for (int y = top; y < kH; ++y)
      for (int x = x0; x < x1; ++x)
        p.at(x, y) = Rgba{Clamp8(shade), Clamp8(shade), Clamp8(shade + 10)};
    // 2 by 3 windows every 5 columns and 7 rows, kept off the walls and clear of the ground strip;
    // two in three are lit.
    for (int y = top + 4; y + 3 < kH - 4; y += 7)
      for (int x = x0 + 3; x + 2 < x1 - 2; x += 5) {
        const Rgba light =
            rnd.Next(3) != 0 ? Rgba{255, 206, 96} : Rgba{44, 46, 66};
        for (int yy = y; yy < y + 3; ++yy)
          for (int xx = x; xx < x + 2; ++xx) p.at(xx, yy) = light;
      }
    // Strict <, so of equally tall buildings the leftmost carries the antenna.
    if (top < tallest_top) {
      tallest_top = top;
      tallest_x = (x0 + x1) / 2;
    }
    x0 = x1;
  }
  // tallest_top is at least 73, so the antenna and its light stay inside the picture.
  for (int y = tallest_top - 12; y < tallest_top; ++y)
    p.at(tallest_x, y) = Rgba{60, 60, 70};
  p.at(tallest_x, tallest_top - 13) = Rgba{255, 60, 50};
  // The ground strip is drawn last, over the building bases.
  for (int y = kH - 4; y < kH; ++y)
    for (int x = 0; x < kW; ++x) p.at(x, y) = Rgba{14, 14, 18};
  return p;
}

// Two sets of rings laid over each other: a moire in two colours.
IndexedPicture Moire() {
  IndexedPicture p(250, 180);
  p.palette = {Rgba{18, 28, 72}, Rgba{250, 240, 214}};
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const int d1 = ISqrt(Sq(x - 88) + Sq(y - 82)),
                d2 = ISqrt(Sq(x - 166) + Sq(y - 104));
      // Each centre gives rings 6 pixels wide, and XOR of their parities flips the colour at any
      // ring boundary of either set. For d1 = 13 and d2 = 20: 2 ^ 3 = 3, & 1 gives index 1.
      p.at(x, y) = static_cast<uint8_t>(((d1 / 6) ^ (d2 / 6)) & 1);
    }
  return p;
}

// A stained-glass window: cells around scattered points, lead between them.
IndexedPicture StainedGlass() {
  IndexedPicture p(200, 150);
  // Index 0 is the lead; indices 1 to 15 are glass.
  p.palette = {Rgba{28, 26, 30},    Rgba{178, 34, 52},  Rgba{230, 120, 30},
               Rgba{242, 196, 48},  Rgba{80, 160, 60},  Rgba{24, 110, 80},
               Rgba{40, 140, 170},  Rgba{36, 72, 160},  Rgba{96, 52, 150},
               Rgba{180, 70, 150},  Rgba{210, 90, 80},  Rgba{120, 190, 210},
               Rgba{236, 220, 170}, Rgba{150, 200, 90}, Rgba{70, 40, 100},
               Rgba{200, 160, 220}};
  struct Seed {
    int x, y;
  };
  std::vector<Seed> seeds;
  Random rnd(7);
  // Seeds lie at least 6 pixels inside every edge.
  for (int i = 0; i < 18; ++i)
    seeds.push_back({6 + rnd.Next(p.width - 12), 6 + rnd.Next(p.height - 12)});
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      // Keeps the nearest and second-nearest squared distances; a tie with best becomes second, so
      // the lower seed index keeps the cell.
      int64_t best = INT64_MAX, second = INT64_MAX;
      int best_index = 0;
      for (size_t i = 0; i < seeds.size(); ++i) {
        const int64_t d = Sq(x - seeds[i].x) + Sq(y - seeds[i].y);
        if (d < best) {
          second = best;
          best = d;
          best_index = static_cast<int>(i);
        } else if (d < second) {
          second = d;
        }
      }
      const bool frame =
          x < 4 || y < 4 || x >= p.width - 4 || y >= p.height - 4;
      // A pixel is lead where its distances to the two nearest seeds differ by under 2 pixels,
      // which traces the cell borders, or inside the 4-pixel frame.
      const bool lead = frame || ISqrt(second) - ISqrt(best) < 2;
      // With 18 seeds and 15 colours, seeds 15 to 17 reuse the colours of seeds 0 to 2.
      p.at(x, y) = lead ? 0 : static_cast<uint8_t>(1 + best_index % 15);
    }
  return p;
}

// A patchwork quilt: solid, checked, striped and diamond blocks. The checked
// blocks are runs of two alternating colours, which RLE4 packs as one run.
IndexedPicture Quilt() {
  IndexedPicture p(201, 150);
  p.palette = {Rgba{40, 36, 44},    Rgba{244, 234, 210}, Rgba{196, 52, 48},
               Rgba{34, 52, 110},   Rgba{222, 170, 48},  Rgba{140, 170, 120},
               Rgba{36, 128, 130},  Rgba{230, 150, 160}, Rgba{128, 80, 50},
               Rgba{140, 190, 230}, Rgba{110, 50, 100},  Rgba{236, 120, 40},
               Rgba{110, 120, 40},  Rgba{252, 252, 250}, Rgba{150, 150, 160},
               Rgba{16, 16, 20}};
  constexpr int kBlock = 25;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      // Lines of index 0 every 25 pixels; with width 201 the last column, x = 200, is such a line.
      if (x % kBlock == 0 || y % kBlock == 0) {
        p.at(x, y) = 0;
        continue;
      }
      const int bx = x / kBlock, by = y / kBlock, lx = x % kBlock,
                ly = y % kBlock;
      const int a = 1 + (bx * 7 + by * 3) % 15;
      int b = 1 + (bx * 2 + by * 11 + 5) % 15;
      // a and b both lie in 1..15; when equal, b moves to the next index, wrapping 15 to 1.
      if (b == a) b = b % 15 + 1;
      bool second = false;
      // bx and by are nonnegative, so the switch sees 0 to 4: solid, checked, diagonal stripes 3
      // wide, a diamond of radius 8 about the block centre, and bands 4 rows tall.
      switch ((bx * 3 + by * 5) % 5) {
        case 0:
          second = false;
          break;
        case 1:
          second = (x + y) % 2 == 1;
          break;
        case 2:
          second = (x + y) / 3 % 2 == 1;
          break;
        case 3:
          second = std::abs(lx - 12) + std::abs(ly - 12) < 9;
          break;
        default:
          second = ly / 4 % 2 == 1;
          break;
      }
      p.at(x, y) = static_cast<uint8_t>(second ? b : a);
    }
  return p;
}

// A plasma of overlapping waves over a 256-colour palette.
IndexedPicture Plasma() {
  IndexedPicture p(256, 192);
  for (int i = 0; i < 256; ++i) {
    // Three sines 120 degrees apart over two full turns, so the colours cycle twice across the 256
    // entries; each channel lies in 1..255.
    const int angle = i * 720 / 256;
    p.palette.push_back(Rgba{Clamp8(128 + Sin1024(angle) * 127 / 1024),
                             Clamp8(128 + Sin1024(angle + 120) * 127 / 1024),
                             Clamp8(128 + Sin1024(angle + 240) * 127 / 1024)});
  }
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const int v = Sin1024(x * 3) + Sin1024(y * 4 + 30) +
                    Sin1024((x + y) * 2) +
                    Sin1024(ISqrt(Sq(x - 128) + Sq(y - 96)) * 7);
      // Four terms in [-1024, 1024] give v in [-4096, 4096], mapped onto 0..255: v = 4096 gives
      // 255, v = 0 gives 127.
      p.at(x, y) = static_cast<uint8_t>((v + 4096) * 255 / 8192);
    }
  return p;
}

// Layered hills in flat colours under a banded sky, with trees and a grassy
// foreground: long runs for RLE8, and speckled grass for its absolute mode.
IndexedPicture Hills() {
  IndexedPicture p(256, 160);
  // Linear search with first match, so the order in which colours are first met fixes their
  // indices.
  auto index = [&](Rgba c) {
    for (size_t i = 0; i < p.palette.size(); ++i)
      if (p.palette[i] == c) return static_cast<uint8_t>(i);
    p.palette.push_back(c);
    return static_cast<uint8_t>(p.palette.size() - 1);
  };
  struct Layer {
    int base, amplitude, frequency, phase;
    Rgba colour;
  };
  // Layers are tested far to near, and each later one overwrites the sky or farther hills below
  // its sine ridge.
  const Layer layers[] = {{70, 10, 2, 10, Rgba{150, 170, 204}},
                          {88, 12, 3, 100, Rgba{112, 150, 170}},
                          {104, 10, 5, 200, Rgba{86, 140, 90}},
                          {120, 8, 4, 300, Rgba{60, 116, 52}}};
  Random rnd(31);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      // The sky changes every 8 rows, and t stops at 11, so from row 88 down the sky is one
      // colour.
      Rgba c = Mix(Rgba{90, 150, 220}, Rgba{250, 214, 160}, y / 8, 11);
      if (ISqrt(Sq(x - 190) + Sq(y - 40)) <= 16) c = Rgba{255, 246, 210};
      for (const Layer& l : layers)
        if (y >=
            l.base + l.amplitude * Sin1024(x * l.frequency + l.phase) / 1024)
          c = l.colour;
      // Rows 140 and below are grass; about one pixel in four is lighter, breaking up the runs.
      if (y >= 140)
        c = rnd.Next(4) == 0 ? Rgba{96, 150, 60} : Rgba{72, 130, 48};
      p.at(x, y) = index(c);
    }
  // Fir trees on the nearest hill.
  for (int tx = 14; tx < p.width - 8; tx += 23 + (tx % 7)) {
    // Trees stand on ground rows 128 to 136; spacing of 23 plus tx % 7 varies between them.
    const int ground = 128 + tx % 9;
    for (int y = ground - 22; y < ground; ++y) {
      // The crown widens by one pixel each side every 3 rows, to a half-width of 7, with a 4-row
      // trunk below.
      const int half = (y - (ground - 22)) / 3;
      for (int x = tx - half; x <= tx + half; ++x)
        p.at(x, y) = index(Rgba{30, 80, 40});
    }
    for (int y = ground; y < ground + 4; ++y)
      p.at(tx, y) = index(Rgba{92, 60, 36});
  }
  // Flowers in the grass.
  for (int i = 0; i < 40; ++i) {
    // Flowers lie in rows 142 to 159 and alternate between two colours.
    const int x = rnd.Next(p.width), y = 142 + rnd.Next(18);
    p.at(x, y) = index(i % 2 ? Rgba{250, 230, 90} : Rgba{240, 110, 140});
  }
  return p;
}

// A meadow in smooth gradients, which 16 bits show with fine banding.
Picture Meadow() {
  constexpr int kW = 201, kH = 150;
  Picture p(kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      Rgba c = Mix(Rgba{70, 130, 210}, Rgba{200, 225, 245}, y, 80);
      const int d = ISqrt(Sq(x - 40) + Sq(y - 28));
      if (d < 14)
        c = Rgba{255, 250, 225};
      else if (d < 60)
        c = Add(c, (60 - d) * 2, (60 - d) * 2, (60 - d));
      const int far = 70 + Sin1024(x * 2 + 40) * 8 / 1024;
      if (y >= far)
        c = Mix(Rgba{120, 170, 110}, Rgba{90, 150, 90}, y - far, 40);
      const int near = 95 + Sin1024(x * 3 + 200) * 12 / 1024;
      if (y >= near)
        c = Mix(Rgba{110, 190, 70}, Rgba{40, 110, 40}, y - near, kH - near);
      p.at(x, y) = c;
    }
  const Rgba petals[] = {Rgba{230, 60, 60}, Rgba{250, 220, 60},
                         Rgba{250, 250, 250}, Rgba{170, 100, 220}};
  Random rnd(5);
  for (int i = 0; i < 90; ++i) {
    const int x = 2 + rnd.Next(kW - 4);
    // The near ridge is recomputed as the sky loop drew it, so each flower lies at least 4 rows
    // below it and its lower petal stays above the last row.
    const int near = 95 + Sin1024(x * 3 + 200) * 12 / 1024;
    const int y = near + 4 + rnd.Next(kH - 2 - (near + 4));
    const Rgba petal = petals[rnd.Next(4)];
    for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
      p.at(x + dx, y + dy) = petal;
    // The centre is orange on the yellow petals, yellow on the others.
    p.at(x, y) = petal == petals[1] ? Rgba{240, 140, 20} : Rgba{255, 200, 0};
  }
  // Every pixel is reduced to what 5-6-5 can hold, so the expected picture matches the stored one.
  for (Rgba& c : p.pixels) c = Quantize565(c);
  return p;
}

// Three glass orbs and their shadow on a transparent background.
Picture GlassOrbs() {
  constexpr int kW = 160, kH = 120;
  Picture p(kW, kH);
  // The picture starts fully transparent.
  for (Rgba& c : p.pixels) c = Rgba{0, 0, 0, 0};
  // The shadow: a soft ellipse.
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) {
      const int64_t e =
          Sq((x - 80) * 6) + Sq((y - 112) * 50);  // radii 50 and 6, times 300
      // d < 300 means inside the ellipse; the shadow's alpha falls from 90 at the centre to 0 at
      // its rim, and over transparent pixels Over leaves plain black at that alpha.
      const int d = ISqrt(e);
      if (d < 300)
        p.at(x, y) =
            Over(Rgba{0, 0, 0, Clamp8((300 - d) * 90 / 300)}, p.at(x, y));
    }
  struct Orb {
    int cx, cy, r;
    Rgba colour;
  };
  const Orb orbs[] = {{62, 50, 34, Rgba{230, 40, 60}},
                      {98, 50, 34, Rgba{40, 180, 80}},
                      {80, 80, 30, Rgba{40, 90, 230}}};
  // Orbs are composited in order, so each later one lies over the earlier ones and the shadow.
  for (const Orb& o : orbs)
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        // sqrt(d squared times 256) is 16 d, giving distance in sixteenths of a pixel.
        const int d16 = ISqrt((Sq(x - o.cx) + Sq(y - o.cy)) *
                              256);  // sixteenths of a pixel
        int coverage;
        // Full coverage inside r - 1, none beyond r + 1, linear across the 32 sixteenths between:
        // for r = 34 and d16 = 544, coverage is 16 * 255 / 32 = 127.
        if (d16 <= (o.r - 1) * 16)
          coverage = 255;
        else if (d16 >= (o.r + 1) * 16)
          continue;
        else
          coverage = ((o.r + 1) * 16 - d16) * 255 / 32;
        // Lighter towards the highlight at the upper left, a rim at the edge.
        const int h =
            ISqrt(Sq(x - (o.cx - o.r / 3)) + Sq(y - (o.cy - o.r / 3)));
        // White at the highlight, fading to the orb's colour over r / 2 + 4 pixels.
        Rgba c = Mix(Rgba{255, 255, 255}, o.colour, h, o.r / 2 + 4);
        // Alpha is 150 in the body, 210 within 5 pixels of the edge and 235 at the highlight core,
        // then scaled by coverage.
        int alpha = 150 + (d16 > (o.r - 5) * 16 ? 60 : 0);
        if (h < 5) alpha = 235;
        c.a = Clamp8(alpha * coverage / 255);
        p.at(x, y) = Over(c, p.at(x, y));
      }
  return p;
}

}  // namespace

std::vector<SampleFile> MakeSampleFiles() {
  std::vector<SampleFile> files;
  // Each entry pairs a file's bytes with the picture drawn for it; widened_565 defaults to false.
  auto add = [&](std::string name, std::string variant, Bytes bytes,
                 Picture expected, bool widened_565 = false) {
    files.push_back(SampleFile{std::move(name), std::move(variant),
                               std::move(bytes), std::move(expected),
                               widened_565});
  };
  // The boolean passed to Write24BitBmp picks the row order named in each variant text: false for
  // bottom-up, true for top-down.
  const Picture sunset = Sunset();
  add("harbour-sunset-24bit.bmp", "24-bit, bottom-up, rows padded to 4 bytes",
      Write24BitBmp(sunset, false), sunset);
  const Picture town = NightTown();
  add("night-town-24bit-top-down.bmp", "24-bit, top-down (negative height)",
      Write24BitBmp(town, true), town);
  // Indexed pictures are written at the depth their palette needs: 2 colours at 1 bit, 16 at 4
  // bits, 256 at 8 bits.
  const IndexedPicture moire = Moire();
  add("moire-rings-1bit.bmp", "1-bit palette",
      WriteIndexedBmp(moire, 1, Compression::kNone), moire.ToPicture());
  const IndexedPicture glass = StainedGlass();
  add("stained-glass-4bit.bmp", "4-bit palette",
      WriteIndexedBmp(glass, 4, Compression::kNone), glass.ToPicture());
  const IndexedPicture quilt = Quilt();
  add("patchwork-quilt-rle4.bmp", "4-bit palette, RLE4 compressed, odd width",
      WriteIndexedBmp(quilt, 4, Compression::kRle), quilt.ToPicture());
  const IndexedPicture plasma = Plasma();
  add("plasma-8bit.bmp", "8-bit palette of 256 colours",
      WriteIndexedBmp(plasma, 8, Compression::kNone), plasma.ToPicture());
  const IndexedPicture hills = Hills();
  add("rolling-hills-rle8.bmp",
      "8-bit palette of fewer than 256 colours, RLE8 compressed",
      WriteIndexedBmp(hills, 8, Compression::kRle), hills.ToPicture());
  const Picture meadow = Meadow();
  // Only the meadow is marked widened_565, as its 16-bit channels decode differently across
  // decoders.
  add("meadow-16bit-565.bmp", "16-bit 5-6-5 (BI_BITFIELDS), odd width",
      Write565Bmp(meadow), meadow, true);
  const Picture orbs = GlassOrbs();
  add("glass-orbs-32bit-alpha.bmp", "32-bit with alpha, BITMAPV5HEADER",
      Write32BitV5Bmp(orbs), orbs);
  return files;
}

}  // namespace tessaline::samples
