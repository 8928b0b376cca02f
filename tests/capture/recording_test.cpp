// Recordings: every line is asciicast v2 JSON, and replaying the output through a terminal
// emulator ends on the run's last screen, however the run ended.
#include "kestrel/capture/recording.h"

#include <unistd.h>

#include <cstring>
#include <fstream>

#include "demo/demo.h"
#include "kestrel/run/keyscript.h"
#include "kestrel/run/run.h"
#include "support.h"
#include "terminal_check.h"

namespace kestrel::test {
namespace {

// Just enough JSON to read a recording back: objects, arrays, strings, numbers, literals.
struct Json {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;
  const Json* Member(const std::string& name) const {
    for (const auto& [k, v] : members) {
      if (k == name) return &v;
    }
    return nullptr;
  }
};

class JsonReader {
 public:
  explicit JsonReader(std::string_view s) : s_(s) {}
  // The one value the text holds; throws std::runtime_error when it is not exactly that.
  Json Document() {
    Json v = Value();
    Space();
    if (i_ != s_.size()) throw std::runtime_error("text after the value");
    return v;
  }

 private:
  void Space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r'))
      ++i_;
  }
  char Next() {
    if (i_ >= s_.size()) throw std::runtime_error("unexpected end");
    return s_[i_++];
  }
  void Expect(char c) {
    if (Next() != c) throw std::runtime_error(std::string("expected ") + c);
  }
  Json Value() {
    Space();
    if (i_ >= s_.size()) throw std::runtime_error("no value");
    Json v;
    const char c = s_[i_];
    if (c == '{') {
      v.kind = Json::kObject;
      ++i_;
      Space();
      if (s_[i_] == '}') return ++i_, v;
      for (;;) {
        Space();
        std::string key = String();
        Space();
        Expect(':');
        v.members.emplace_back(std::move(key), Value());
        Space();
        if (Next() == '}') return v;
        --i_;
        Expect(',');
      }
    }
    if (c == '[') {
      v.kind = Json::kArray;
      ++i_;
      Space();
      if (s_[i_] == ']') return ++i_, v;
      for (;;) {
        v.items.push_back(Value());
        Space();
        if (Next() == ']') return v;
        --i_;
        Expect(',');
      }
    }
    if (c == '"') {
      v.kind = Json::kString;
      v.text = String();
      return v;
    }
    for (const char* lit : {"true", "false", "null"}) {
      if (s_.substr(i_, std::strlen(lit)) == lit) {
        i_ += std::strlen(lit);
        v.kind = lit[0] == 'n' ? Json::kNull : Json::kBool;
        return v;
      }
    }
    const std::size_t start = i_;
    while (i_ < s_.size() && std::strchr("+-0123456789.eE", s_[i_])) ++i_;
    if (start == i_) throw std::runtime_error("bad value");
    v.kind = Json::kNumber;
    v.number = std::stod(std::string(s_.substr(start, i_ - start)));
    return v;
  }
  std::string String() {
    Expect('"');
    std::string out;
    for (;;) {
      const char c = Next();
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) throw std::runtime_error("raw control character");
      if (c != '\\') {
        out += c;
        continue;
      }
      const char e = Next();
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          const unsigned code =
              static_cast<unsigned>(std::stoul(std::string(s_.substr(i_, 4)), nullptr, 16));
          i_ += 4;
          if (code >= 0x80) throw std::runtime_error("the test reads only ASCII escapes");
          out += static_cast<char>(code);
          break;
        }
        default:
          throw std::runtime_error("bad escape");
      }
    }
  }
  std::string_view s_;
  std::size_t i_ = 0;
};

struct Recorded {
  std::vector<Snapshot> snapshots;
  std::string output;      // every "o" event's data, in order
  std::string last_event;  // the last one's
  Json header;
};

// The events of a recording file, checked line by line; the file is removed.
void ReadCast(const std::filesystem::path& path, Recorded& r) {
  std::ifstream in(path);
  std::string line;
  double last_time = 0;
  int n = 0;
  while (std::getline(in, line)) {
    Json v;
    EXPECT_NO_THROW(v = JsonReader(line).Document())
        << "line " << n + 1 << ": " << line.substr(0, 80);
    if (n++ == 0) {
      r.header = v;
      continue;
    }
    EXPECT_EQ(v.kind, Json::kArray);
    EXPECT_EQ(v.items.size(), 3u);
    if (v.items.size() != 3) continue;
    EXPECT_EQ(v.items[0].kind, Json::kNumber);
    EXPECT_GE(v.items[0].number, last_time) << "line " << n;
    last_time = v.items[0].number;
    EXPECT_EQ(v.items[1].text, "o");
    r.output += v.items[2].text;
    r.last_event = v.items[2].text;
  }
  std::filesystem::remove(path);
}

std::filesystem::path CastPath() {
  return std::filesystem::temp_directory_path() /
         ("kestrel-test-" + std::to_string(::getpid()) + ".cast");
}

Recorded RecordRun(std::string_view keys, ColourMode colours = ColourMode::kDirect) {
  const auto path = CastPath();
  Recorded r;
  {
    RunOptions options;
    options.keys = ParseKeyScript(keys);
    options.record = path;
    options.record_colours = colours;
    const RunResult run = kestrel::Run(options, demo::RunDemo);
    EXPECT_TRUE(run.status == kExitEnded || run.status == kExitScriptEnded) << run.message;
    r.snapshots = run.snapshots;
  }
  ReadCast(path, r);
  return r;
}

// What a terminal whose output is cooked (line feed to carriage return and line feed) gets.
std::string Cooked(const std::string& bytes) {
  std::string out;
  for (const char c : bytes) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The bytes that hand a terminal back: colours reset, cursor shown, on a fresh line below the
// screen (as a live run leaves it), where a shell's prompt comes after the recording is played.
constexpr std::string_view kHandBack = "\x1b[0m\x1b[?25h\x1b[27;1H\r\n";

Frame FrameOf(const Snapshot& s) {
  Frame f;
  f.cells = s.cells;
  f.border = s.border;
  return f;
}

TEST(Recording, TheWholeTourReplaysToItsLastScreen) {
  const Recorded r = RecordRun("esc");
  ASSERT_EQ(r.header.kind, Json::kObject);
  ASSERT_NE(r.header.Member("version"), nullptr);
  EXPECT_EQ(r.header.Member("version")->number, 2);
  EXPECT_EQ(r.header.Member("width")->number, 84);
  EXPECT_EQ(r.header.Member("height")->number, 27);
  // Played on a terminal a line taller than the recording, as a shell's usually is: the last
  // screen whole, and the cursor at the start of the line below it.
  VtermView term(84, 28);
  term.Feed(r.output);
  ASSERT_EQ(r.snapshots.back().event, SnapshotEvent::kEnd);
  ExpectScreen(term, Layout::For(84, 27), ColourMode::kDirect, FrameOf(r.snapshots.back()));
  EXPECT_EQ(term.Cursor().row, 27);
  EXPECT_EQ(term.Cursor().col, 0);
  EXPECT_EQ(term.scrolled_lines, 0);
}

TEST(Recording, ARunStoppedByItsKeyScriptIsStillComplete) {
  const Recorded r = RecordRun("down", ColourMode::k256);
  ASSERT_EQ(r.snapshots.back().event, SnapshotEvent::kKey);
  VtermView term(84, 28);
  term.Feed(r.output);
  ExpectScreen(term, Layout::For(84, 27), ColourMode::k256, FrameOf(r.snapshots.back()));
  EXPECT_NE(r.output.rfind("\x1b[?25h"), std::string::npos);
}

TEST(Recording, EndsWithTheHandBackAndPlaysTheSameOnACookedTerminal) {
  for (const char* keys : {"esc", "down"}) {  // the end, and a run stopped by its script
    const Recorded r = RecordRun(keys, ColourMode::k256);
    EXPECT_TRUE(r.last_event.ends_with(kHandBack)) << keys;
    VtermView term(84, 28);
    term.Feed(Cooked(r.output));
    ExpectScreen(term, Layout::For(84, 27), ColourMode::k256, FrameOf(r.snapshots.back()));
    EXPECT_EQ(term.scrolled_lines, 0);
  }
}

TEST(Recording, ASignalThatEndsTheProcessLeavesTheHandBackLast) {
  const auto path = CastPath();
  Frame blue;
  for (auto& cell : blue.cells) cell = 0x1FB0;
  Frame grey = blue;
  for (auto& cell : grey.cells) cell = 0x7041;
  {
    FrameRecorder recorder(path, ColourMode::k256);
    recorder.AtFrame(blue, 0.5);
    recorder.EndAtOnce();  // as the handler of an ending signal calls it
  }
  Recorded r;
  ReadCast(path, r);
  EXPECT_EQ(r.last_event, kHandBack);
  VtermView term(84, 28);
  term.Feed(r.output);
  ExpectScreen(term, Layout::For(84, 27), ColourMode::k256, blue);
  // A process that lives on after the signal goes on recording, all drawn afresh.
  {
    FrameRecorder recorder(path, ColourMode::k256);
    recorder.AtFrame(blue, 0.5);
    recorder.EndAtOnce();
    recorder.AtFrame(grey, 0.75);
    recorder.Finish(grey, 1.0);
  }
  Recorded more;
  ReadCast(path, more);
  EXPECT_TRUE(more.last_event.ends_with(kHandBack));
  VtermView again(84, 28);
  again.Feed(more.output);
  ExpectScreen(again, Layout::For(84, 27), ColourMode::k256, grey);
}

TEST(Recording, JsonStringsEscapeWhatTheyMust) {
  const std::vector<std::pair<std::string, std::string>> table = {
      {"plain", "\"plain\""},        {"a\"b", "\"a\\\"b\""},         {"a\\b", "\"a\\\\b\""},
      {"\x1b[0m", "\"\\u001b[0m\""}, {"\r\n", "\"\\u000d\\u000a\""}, {"╔═╗", "\"╔═╗\""},
      {"\x7f", "\"\\u007f\""},
  };
  for (const auto& [in, out] : table) EXPECT_EQ(JsonString(in), out);
}

}  // namespace
}  // namespace kestrel::test
