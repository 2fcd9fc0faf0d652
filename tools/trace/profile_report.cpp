/*
 * Turns a JSON profile into two outputs, a ranked table per core on the given stream and folded
 * stacks in a file of their own. WriteProfile parses the whole profile, reads the overriding
 * program if there is one, then picks for each core the symbols that fit it and sums its samples
 * by function name. Both outputs are written from the same ranked list in one pass. Trouble with
 * the profile, the overriding program or the opening of the folded file ends the run before any
 * table is printed, while a core's own unreadable program only costs it its names.
 */
#include "profile_report.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <vector>

#include "program_functions.h"
#include "trace/json_reader.h"

namespace tk::tool {
namespace {

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

}  // namespace

int WriteProfile(const ProfileOptions& options, std::ostream& out, std::ostream& err) {
  std::string error;
  const std::optional<trace::JsonValue> profile = trace::ReadJsonFile(options.profile_file, error);
  // Two failures meet here: the reader has filled error only when it returned nothing, so the
  // missing array gets its message on the spot.
  if (!profile || !(*profile)["cores"].IsArray()) {
    err << "tk40912trace: " << (profile ? options.profile_file + ": no cores array" : error) << "\n";
    return 1;
  }
  std::optional<ProgramFunctions> given;
  if (!options.program.empty()) {
    // Read before the folded file is opened, so a wrong --program does not truncate the stacks of
    // an earlier run.
    given = ProgramFunctions::Read(options.program, error);
    if (!given) {
      err << "tk40912trace: " << error << "\n";
      return 1;
    }
  }
  const std::string folded_path = options.folded_file.empty() ? options.profile_file + ".folded" : options.folded_file;
  std::ofstream folded(folded_path, std::ios::binary | std::ios::trunc);
  if (!folded) {
    err << "tk40912trace: cannot write " << folded_path << "\n";
    return 1;
  }
  for (const trace::JsonValue& core : (*profile)["cores"].Items()) {
    // Any kind other than "VX" is treated as ARM.
    const bool vx = core["kind"].String() == "VX";
    const std::string name = "board " + std::to_string(core["board"].Integer()) + " core " +
                             std::to_string(core["cluster"].Integer()) + "." + std::to_string(core["core"].Integer()) +
                             (vx ? " (VX)" : " (ARM)");
    // Declared outside the branches below because functions may point into it until the core's
    // last sample is looked up.
    std::optional<ProgramFunctions> own;
    const ProgramFunctions* functions = nullptr;
    std::string program = core["program"].String();
    // The override serves only cores of its own kind: with an ARM program given, a VX core still
    // uses the program the profile names for it.
    if (given && given->IsVx() == vx) {
      functions = &*given;
      program = options.program;
    } else if (!program.empty()) {
      own = ProgramFunctions::Read(program, error);
      if (own) functions = &*own;
      else err << "tk40912trace: " << error << " (functions of " << name << " are shown as addresses)\n";
    }
    std::map<std::string, std::uint64_t> by_function;
    std::uint64_t total = 0;
    for (const trace::JsonValue& sample : core["pcs"].Items()) {
      // A sample is a pair of pc and count; entries of another length are skipped.
      if (sample.Items().size() != 2) continue;
      const auto pc = static_cast<std::uint32_t>(sample.Items()[0].Integer());
      const auto count = static_cast<std::uint64_t>(sample.Items()[1].Integer());
      std::string function = functions != nullptr ? functions->At(pc) : std::string();
      if (function.empty()) function = Hex(pc);
      // Samples at different pcs of one function add up, say 3 and 5 to 8, while a pc without a
      // function keeps a row of its own under its address.
      by_function[function] += count;
      total += count;
    }
    std::vector<std::pair<std::string, std::uint64_t>> ranked(by_function.begin(), by_function.end());
    // The map delivers names in order and the sort is stable, so functions with equal counts stay
    // alphabetical and the output is repeatable.
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    out << name << ": " << total << " samples" << (program.empty() ? "" : ", " + program) << "\n";
    out << "   self  samples  function\n";
    for (const auto& [function, count] : ranked) {
      char line[64];
      // The zero test avoids dividing by zero when the samples of a core all have count 0.
      std::snprintf(line, sizeof line, "%6.1f%% %8llu  ", total == 0 ? 0.0 : 100.0 * static_cast<double>(count) / static_cast<double>(total),
                    static_cast<unsigned long long>(count));
      out << line << function << "\n";
      // A frame of the stack may not hold a space or a semicolon.
      std::string frame = name;
      // "board 0 core 1.2 (VX)" becomes "board_0_core_1.2_(VX)".
      std::replace(frame.begin(), frame.end(), ' ', '_');
      folded << frame << ";" << function << " " << count << "\n";
    }
  }
  // Buffered stacks may fail to reach the disk only now, so the stream is tested after closing.
  folded.close();
  if (!folded) {
    err << "tk40912trace: cannot write " << folded_path << "\n";
    return 1;
  }
  return 0;
}

}  // namespace tk::tool
