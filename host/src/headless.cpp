/*
 * Runs a program without a terminal by answering the machine's two hooks. A pause records the
 * screen; a key wait records it and then supplies the next key of the script. Take keeps each
 * snapshot in memory and, when a folder is given, also writes a BIN file and a row of index.tsv.
 */
#include "kestrel/headless.h"

#include <cstdio>
#include <stdexcept>

namespace kestrel {

std::string Snapshot::FileName() const {
  char name[32];
  std::snprintf(name, sizeof name, "%04d.bin", seq);
  return name;
}

HeadlessSession::HeadlessSession(Machine& machine, std::vector<Key> script,
                                 std::optional<std::filesystem::path> snapshot_dir)
    : machine_(machine), script_(std::move(script)), dir_(std::move(snapshot_dir)) {
  if (dir_) {
    std::error_code ec;
    std::filesystem::create_directories(*dir_, ec);
    index_.open(*dir_ / "index.tsv", std::ios::trunc);
    if (!index_) throw std::runtime_error("cannot write snapshots to " + dir_->string());
    index_ << "seq\tevent\ttime_us\tticks\tborder\tfile\n";
  }
  machine_.on_pause = [this](std::int32_t ticks) { Take("pause", ticks); };
  machine_.on_key_wait = [this] {
    Take("key", 0);
    // Checked after Take, so the screen that was waiting when the script ran out is still
    // recorded.
    if (next_key_ == script_.size()) throw KeyScriptEnded{};
    machine_.PutKey(script_[next_key_++]);
  };
}

HeadlessSession::~HeadlessSession() {
  // The hooks hold this object's address, so they are cleared here; the machine must outlive the
  // session.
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
  const auto memory = machine_.DisplayMemory();
  std::copy(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(s.cells.size()),
            s.cells.begin());
  if (dir_) {
    std::ofstream bin(*dir_ / s.FileName(), std::ios::binary | std::ios::trunc);
    bin.write(reinterpret_cast<const char*>(s.cells.data()),
              static_cast<std::streamsize>(s.cells.size()));
    index_ << s.seq << '\t' << s.event << '\t' << s.time_us << '\t' << s.ticks << '\t'
           << int{s.border} << '\t' << s.FileName() << '\n';
    // Flushed row by row, so the index on disk keeps up with the snapshots even if the run breaks
    // off.
    index_.flush();
    if (!bin || !index_) throw std::runtime_error("cannot write snapshots to " + dir_->string());
  }
  snapshots_.push_back(std::move(s));
}

}  // namespace kestrel
