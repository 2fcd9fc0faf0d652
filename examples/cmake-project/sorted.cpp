// Sorts words by length, then alphabetically, with a std::vector of objects
// and std::sort, and checks the order. Returns 0 when it is right.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

class Word {
 public:
  explicit Word(std::string text) : text_(std::move(text)) {}
  bool operator<(const Word& other) const {
    if (text_.size() != other.text_.size()) return text_.size() < other.text_.size();
    return text_ < other.text_;
  }
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace

int main() {
  std::vector<Word> words;
  for (const char* text : {"board", "core", "cluster", "sdk", "arm", "program"}) words.emplace_back(text);
  std::sort(words.begin(), words.end());

  std::string joined;
  for (const Word& word : words) joined += (joined.empty() ? "" : " ") + word.Text();
  std::printf("sorted: %s\n", joined.c_str());
  return joined == "arm sdk core board cluster program" ? 0 : 1;
}
