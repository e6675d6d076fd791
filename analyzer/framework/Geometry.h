#pragma once
// The framework's geometry and colours: floats in pixels, origin top left, y
// downwards; a negative width or height extends left or up.

struct Point {
  float x = 0;
  float y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  float width = 0;
  float height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  bool operator==(const Rect&) const = default;

  // The area the rectangle covers: its top-left corner and its extent.
  float Left() const { return width < 0 ? x + width : x; }
  float Top() const { return height < 0 ? y + height : y; }
  float Width() const { return width < 0 ? -width : width; }
  float Height() const { return height < 0 ? -height : height; }
};

// The right and bottom edges as the rectangle holds them.
inline float RightEdge(const Rect& rect) { return rect.x + rect.width; }
inline float BottomEdge(const Rect& rect) { return rect.y + rect.height; }

// Components run from 0 to 1.
struct Color {
  float red = 0;
  float green = 0;
  float blue = 0;
  float alpha = 0;
  bool operator==(const Color&) const = default;
};
