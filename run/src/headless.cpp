#include "kestrel/headless.h"

#include <cstdio>
#include <stdexcept>

namespace kestrel {

std::string Snapshot::FileName(std::string_view extension) const {
  char name[32];
  std::snprintf(name, sizeof name, "%04d.", seq);
  return name + std::string(extension);
}

namespace {
void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}
}  // namespace

HeadlessSession::HeadlessSession(Machine& machine, std::vector<Key> script, HeadlessOptions options)
    : machine_(machine), script_(std::move(script)), options_(std::move(options)) {
  if (options_.formats.empty()) options_.formats = {SnapshotFormat::kBin};
  if (const auto& dir = options_.snapshot_dir) {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    index_.open(*dir / "index.tsv", std::ios::trunc);
    if (!index_) throw std::runtime_error("cannot write snapshots to " + dir->string());
    index_ << "seq\tevent\ttime_us\tticks\tborder\tfile\n";
  }
  if (options_.record) {
    recorder_.emplace(*options_.record, options_.record_colours);
    machine_.on_frame = [this](std::int64_t frame) {
      recorder_->AtFrame(Frame::Of(machine_), clock::ToSeconds(frame * cga::kFrame));
    };
  }
  machine_.on_pause = [this](std::int32_t ticks) { Take("pause", ticks); };
  machine_.on_key_wait = [this] {
    Take("key", 0);
    if (next_key_ == script_.size()) throw KeyScriptEnded{};
    machine_.PutKey(script_[next_key_++]);
  };
}

void HeadlessSession::ProgramEnded() {
  Take("end", 0);
  Stopped();
}

void HeadlessSession::Stopped() {
  if (!recorder_) return;
  recorder_->Finish(Frame::Of(machine_), clock::ToSeconds(machine_.Now()));
  recorder_.reset();
  machine_.on_frame = nullptr;
}

HeadlessSession::~HeadlessSession() {
  if (recorder_) machine_.on_frame = nullptr;
  machine_.on_pause = nullptr;
  machine_.on_key_wait = nullptr;
}

void HeadlessSession::Take(const std::string& event, std::int32_t pause_ticks) {
  Snapshot s;
  s.seq = static_cast<int>(snapshots_.size()) + 1;
  s.event = event;
  s.time_us = clock::ToMicroseconds(machine_.Now());
  s.ticks = machine_.TickCount();
  s.border = machine_.Border();
  s.pause_ticks = pause_ticks;
  s.cells = machine_.Page();
  if (const auto& dir = options_.snapshot_dir) {
    for (const SnapshotFormat format : options_.formats) {
      const std::filesystem::path path = *dir / s.FileName(ExtensionOf(format));
      switch (format) {
        case SnapshotFormat::kBin: {
          const ScreenBytes bytes = ToBytes(s.cells);
          WriteFile(path,
                    std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
          break;
        }
        case SnapshotFormat::kTxt:
          WriteFile(path, ScreenText(s.cells));
          break;
        case SnapshotFormat::kHtml:
          WriteFile(path, ScreenHtml(s.cells, s.border));
          break;
        case SnapshotFormat::kPng:
          if (!options_.font) throw std::runtime_error("PNG snapshots need a font");
          WritePng(path, s.cells, s.border, *options_.font);
          break;
      }
    }
    index_ << s.seq << '\t' << s.event << '\t' << s.time_us << '\t' << s.ticks << '\t'
           << int{s.border} << '\t' << s.FileName(ExtensionOf(options_.formats.front())) << '\n';
    index_.flush();
    if (!index_) throw std::runtime_error("cannot write snapshots to " + dir->string());
  }
  snapshots_.push_back(std::move(s));
}

}  // namespace kestrel
