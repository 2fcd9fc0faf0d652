// The consoles of many cores on one stream: whole lines, each after its
// core's place, never two cores' bytes in one line; a last line without its
// end still comes out.
#include "console_lines.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "child_process.h"

namespace tk::launch {
namespace {

TEST(ConsoleLines, KeepEachCoresLinesWholeAndPrefixed) {
  test::TempDir dir;
  const std::string path = dir.File("out.txt");
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  const int target = fileno(file);
  std::vector<int> writers;
  {
    ConsoleLines lines;
    for (const char* prefix : {"[0.-1] ", "[1.2] "}) {
      writers.push_back(lines.AddSource(prefix, target));
      ASSERT_GE(writers.back(), 0);
    }
    lines.Start();
    // Two writers, each line in many small pieces, at the same time.
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < writers.size(); ++w) {
      threads.emplace_back([fd = writers[w], w] {
        for (int line = 0; line < 200; ++line) {
          const std::string text = "core " + std::to_string(w) + " line " + std::to_string(line) + "\n";
          for (char c : text) ASSERT_EQ(::write(fd, &c, 1), 1);
        }
        // A last piece without its line end.
        ASSERT_EQ(::write(fd, "tail", 4), 4);
        ::close(fd);
      });
    }
    for (std::thread& thread : threads) thread.join();
    lines.Finish();
  }
  std::fclose(file);
  const std::string text = test::ReadFile(path);
  int seen[2] = {0, 0};
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    const std::string line = text.substr(begin, end - begin);
    const int core = line.rfind("[0.-1] ", 0) == 0 ? 0 : line.rfind("[1.2] ", 0) == 0 ? 1 : -1;
    ASSERT_NE(core, -1) << line;
    const std::string body = line.substr(core == 0 ? 7 : 6);
    if (body == "tail") continue;
    EXPECT_EQ(body, "core " + std::to_string(core) + " line " + std::to_string(seen[core])) << line;
    ++seen[core];
  }
  EXPECT_EQ(begin, text.size()) << "every line ends";
  EXPECT_EQ(seen[0], 200);
  EXPECT_EQ(seen[1], 200);
  EXPECT_NE(text.find("[0.-1] tail\n"), std::string::npos);
  EXPECT_NE(text.find("[1.2] tail\n"), std::string::npos);
}

TEST(ConsoleLines, FinishDoesNotWaitForAWriterThatNeverCloses) {
  ConsoleLines lines;
  const int writer = lines.AddSource("[x] ", STDERR_FILENO);
  ASSERT_GE(writer, 0);
  lines.Start();
  lines.Finish(50);  // returns after its patience although the writer stays open
  ::close(writer);
}

}  // namespace
}  // namespace tk::launch
