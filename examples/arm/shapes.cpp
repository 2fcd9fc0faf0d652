// C++ on the board: a class hierarchy, a std::vector, an algorithm, a
// global object built before main and destroyed after it. Prints the
// shapes' areas by size and returns how many there are; the global
// object's destructor prints the last line, after main has returned and
// before the program's end is reported.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

class Shape {
 public:
  virtual ~Shape() = default;
  virtual long Area() const = 0;
  virtual const char* Name() const = 0;
};

class Rectangle : public Shape {
 public:
  Rectangle(long width, long height) : width_(width), height_(height) {}
  long Area() const override { return width_ * height_; }
  const char* Name() const override { return "rectangle"; }

 private:
  long width_, height_;
};

class Square : public Rectangle {
 public:
  explicit Square(long side) : Rectangle(side, side) {}
  const char* Name() const override { return "square"; }
};

// Counts the shapes made; says so when the program ends.
class Census {
 public:
  Census() { std::printf("census opened\n"); }
  ~Census() { std::printf("census closed: %d shapes\n", made_); }
  void Count() { ++made_; }

 private:
  int made_ = 0;
};

Census census;

}  // namespace

int main() {
  std::vector<std::unique_ptr<Shape>> shapes;
  const long sides[][2] = {{3, 4}, {5, 5}, {1, 9}, {2, 2}};
  for (const auto& s : sides) {
    if (s[0] == s[1]) {
      shapes.push_back(std::make_unique<Square>(s[0]));
    } else {
      shapes.push_back(std::make_unique<Rectangle>(s[0], s[1]));
    }
    census.Count();
  }
  std::sort(shapes.begin(), shapes.end(), [](const auto& a, const auto& b) { return a->Area() < b->Area(); });
  for (const auto& shape : shapes) std::printf("%s %ld\n", shape->Name(), shape->Area());
  return static_cast<int>(shapes.size());
}
