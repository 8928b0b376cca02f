/// \file
/// Running a program written on the toolkit: live in the terminal, or headless on the in-memory
/// PC with a key script, snapshots and a recording. Run does it for tests and embedding; RunMain
/// gives any program the whole command line of kestrel-demo.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kestrel/capture/aspect.h"
#include "kestrel/capture/pictures.h"
#include "kestrel/capture/psf_font.h"
#include "kestrel/pc/machine.h"
#include "kestrel/run/headless.h"
#include "kestrel/run/keyscript.h"
#include "kestrel/term/colours.h"
#include "kestrel/term/frame.h"
#include "kestrel/term/terminal_stream.h"

namespace kestrel {

/// Exit statuses of a run, as RunMain returns them.
inline constexpr int kExitEnded = 0;        ///< the program ended (returned or EndProgram)
inline constexpr int kExitFailed = 1;       ///< the program threw, or a file could not be written
inline constexpr int kExitUsage = 2;        ///< the command line or the options were wrong
inline constexpr int kExitScriptEnded = 3;  ///< headless: the key script ran out at a key wait
inline constexpr int kExitTimeLimit = 4;    ///< the run reached RunOptions::time_limit

/// The slowest and the fastest live speed, RunOptions::speed.
inline constexpr double kSlowestSpeed = 0.1;
inline constexpr double kFastestSpeed = 1000.0;  ///< the fastest live speed
/// The longest time limit, RunOptions::time_limit: a day of machine time, in seconds.
inline constexpr double kLongestTimeLimit = 86400.0;
/// The longest hold of a GIF recording's last frame, in seconds (RunOptions::record_hold).
inline constexpr double kLongestRecordHold = 3600.0;

/// Where a run shows the screen.
enum class RunMode {
  kHeadless,  ///< on the in-memory PC, as fast as the host allows, keys from a script
  kLive,      ///< in the terminal, at the adapter's pace, keys from the person at it
};

/// How to run a program.
struct RunOptions {
  RunMode mode = RunMode::kHeadless;  ///< headless by default: tests and embedding
  Pace pace = Pace::kAdapter;         ///< what drawing costs in machine time
  /// The machine to run on, borrowed; with none, a fresh one of the run's own.
  Machine* machine = nullptr;
  /// Keys already in the keyboard buffer at the start, at most Machine::kKeyBufferSize.
  std::vector<Key> type_ahead;

  /// Headless: the keys pressed, one at each key wait, and the waits between them
  /// (ParseKeyScript).
  KeyScript keys;
  /// Headless: where snapshots go as files (none: kept in memory only), and in which formats.
  std::optional<std::filesystem::path> snapshot_dir;
  std::vector<SnapshotFormat> snapshot_formats = {SnapshotFormat::kBin};  ///< with snapshot_dir
  /// The font of PNG snapshots (needed for SnapshotFormat::kPng) and GIF recordings (the default
  /// console font when none is given).
  std::optional<PsfFont> font;
  /// Dots of a cell's width in PNG snapshots and GIF recordings: 8, or 9 as on the adapters
  /// whose line-drawing characters join across the ninth column.
  int cell_width = 8;
  /// The shape of PNG snapshots and GIF recordings: one pixel a dot (the default), or stretched
  /// to the 4:3 of the monitor the screen filled (kestrel/capture/aspect.h).
  Aspect aspect = Aspect::kSquare;
  /// Headless: every snapshot is kept and returned in RunResult::snapshots. False keeps none:
  /// a long run's memory then stays what it is at its start, whatever it takes.
  bool keep_snapshots = true;
  /// Headless: called with each snapshot as it is taken (after its files are written), kept or
  /// not; an exception from it ends the run as the program's own would (status 1).
  std::function<void(const Snapshot& snapshot)> on_snapshot;

  /// A recording of the screen with its border, headless at machine time, live at wall time:
  /// an animated GIF for a name ending in .gif, else an asciicast v2. A picture's or a snapshot
  /// format's name (.png, .bmp, .jpg, .jpeg, .webp, .tif, .tiff, .svg, .txt, .html, .htm) is
  /// refused (kExitUsage): pictures are snapshots (snapshot_formats).
  std::optional<std::filesystem::path> record;
  ColourMode record_colours = ColourMode::kDirect;  ///< an asciicast recording's colours
  /// A GIF recording's last frame is held this many seconds past the run's end (0: none, up to
  /// kLongestRecordHold), so that the final screen is seen before the GIF starts again; the
  /// frames before it keep the run's time.
  double record_hold = 3.0;

  /// The most machine time the run may take, in seconds (none: no limit). A run that reaches it
  /// ends at the first frame boundary there with status kExitTimeLimit, so that a program that
  /// never waits for a key cannot hang a test. Machine time moves only by what the program
  /// does with the machine (cell accesses at the adapter's pace, pauses, key looks), so a loop
  /// that never touches it is not stopped.
  std::optional<double> time_limit;  // 0 to kLongestTimeLimit

  /// Live: machine time runs this many times faster than real time (kSlowestSpeed to
  /// kFastestSpeed, 0.1 to 1000).
  double speed = 1.0;
  /// Live: the terminal's colours; from the environment when not given.
  std::optional<ColourMode> colours;
  /// Live: UTF-8 or ASCII only; from the locale's character set when not given.
  std::optional<Charset> charset;
  /// Live: in 16 colours, the adapter's palette (where the terminal answers for its own) or the
  /// terminal's.
  Palette palette = Palette::kAdapter;
  /// Live: the terminal sends its mouse reports while the program has the mouse driver on
  /// (MouseReset); false leaves the terminal's mouse alone, so that its own text selection works.
  bool mouse = true;
  int in_fd = 0;   ///< live: the terminal's input
  int out_fd = 1;  ///< live: the terminal's output
  /// Live: a terminal at the other end of this stream (a caller over the network), borrowed for
  /// the run, in place of in_fd and out_fd; its colours and what it offers from the terminfo
  /// entry of its type, no signal handled. Not in the browser build.
  TerminalStream* stream = nullptr;
  /// Live, in a POSIX terminal: for a screen reader that reads at the cursor, the cursor is
  /// shown, and after every frame stands on the first letter of the menu's highlighted item, or
  /// else just after the last text inside the top window (without either, where the frame's
  /// bytes left it). False writes every byte as without a screen reader.
  bool screen_reader = false;
  /// Live: the run hands the terminal back on every signal that ends or stops the process and
  /// follows resizes and resumes. False leaves signals to the caller: no handler is installed
  /// and the signal mask is not touched (the caller then restores the terminal itself if a
  /// signal ends the process, and a resize is not followed).
  bool handle_signals = true;

  /// Follows the run's frames: called with every frame presented (live, at wall time since the
  /// start) or every frame boundary (headless, at machine time), as a recording gets them, and
  /// with the last frame when the run ends. The frame is the run's own, brought up from the one
  /// before at the cost of the cells written since, and lent for the call (copy it to keep it).
  std::function<void(const Frame& frame, double seconds)> on_frame;

  /// What a screen reader is told, as a file (the command line's --announce): one line for each
  /// announcement, the machine time in seconds with six decimals, a tab and the text (UTF-8),
  /// e.g. "121.702712\tPop Screen 2, 2 of 5, MAIN MENU". An announcement says what has the
  /// focus once it changed, at the program's next key wait, pause or end: the menu's
  /// highlighted item, its place and its window's title, or else the top window's title and the
  /// text inside its frame, at most 80 characters (a longer one cut at a blank, ending in "…"),
  /// never a frame, nor the whole screen, nor a key typed. The file is created afresh, never
  /// written through a link at its path; a file that cannot be written ends the run (status 1,
  /// the message names it).
  std::optional<std::filesystem::path> announce;
  /// Called with each announcement as the file gets it, and its machine time in seconds, live
  /// or headless; an exception from it ends the run as the program's own would (status 1).
  std::function<void(const std::string& text, double seconds)> on_announce;
};

/// How a run ended.
struct RunResult {
  int status = kExitEnded;  ///< one of the kExit statuses
  /// Why the run did not end normally (empty when it did), without the program's name.
  std::string message;
  /// Headless: every snapshot taken, in order (pause, key and end events); none when
  /// RunOptions::keep_snapshots is false.
  std::vector<Snapshot> snapshots;
  /// Headless: keys of the script not typed when the run ended (its waits not counted).
  std::size_t keys_left = 0;
};

/// Runs program on a machine that is the active one for the run's length (the one before comes
/// back after), with a fresh toolkit (no window open, an empty menu) while the caller's windows
/// and menu are held aside (ToolkitScope) and put back at the end, however it ends. The run ends
/// however the program ends: it returns or calls EndProgram (status 0, an "end" snapshot), the key
/// script runs out (status 3), the time limit is reached (status 4), or it throws (status 1, the
/// exception's text as message). Options that are wrong give status 2 (kExitUsage) before
/// anything runs, with the message the command line gives for the same mistake: the speed or
/// the time limit out of range, more than Machine::kKeyBufferSize keys of type-ahead, an empty
/// path, a cell width other than 8 or 9, PNG snapshots without a font, a recording that would be
/// a snapshot file. Recordings
/// are finished in every case, and a live run hands the terminal back first. Throws
/// std::logic_error when a run is already going on this thread.
///
/// The browser build (emscripten's toolchain) has no Run: a web page runs its program through
/// RunMain, and a call of Run there fails to compile with a message that says so.
#ifndef __EMSCRIPTEN__
RunResult Run(const RunOptions& options, const std::function<void()>& program);
#else
namespace kestrel_internal {
// False, but only once a template's arguments are known: a static_assert on it fires where the
// template is used, not where it is declared.
template <typename T>
inline constexpr bool kNotInTheBrowserBuild = false;
}  // namespace kestrel_internal
// Stands in for Run so that a program calling it fails to compile with a reason, rather than
// to link with none.
template <typename Program>
RunResult Run(const RunOptions&, const Program&) {
  static_assert(kestrel_internal::kNotInTheBrowserBuild<Program>,
                "kestrel::Run is not in the browser build: a web page runs its program through "
                "RunMain");
  return {};
}
#endif

/// What a program built on RunMain says of itself in --help and --version.
struct ProgramInfo {
  std::string name;         ///< the program's name, also the prefix of its error messages
  std::string version;      ///< shown by --version
  std::string description;  ///< one line for --help, and the web page's title and caption
  /// The program's own arguments as --help shows them (e.g. "[FOLDER]"); empty: it takes none.
  std::string arguments = {};
};

/// The whole command line for a program on the toolkit: live by default; --headless, --keys,
/// --keys-file, --type-ahead, --snapshots, --snapshot-format, --font, --cell-width, --aspect,
/// --record,
/// --record-colours, --time-limit, --speed, --colours, --charset, --palette, --mouse, --pace,
/// --help and
/// --version. Errors go to stderr as "NAME: message". A headless run that ends with keys of its
/// script unused says on stderr how many (its status stays 0). Returns the exit status for main
/// to return.
///
/// In the browser build (emscripten's toolchain, kestrel_add_web_page) RunMain is kestrel::web's:
/// it shows the program in its web page instead and never returns: info's description becomes
/// the page's title and caption; the program runs when the page opens and again at each "Run
/// again", at the page's ?speed; a program's own arguments are empty there.
int RunMain(int argc, char** argv, const ProgramInfo& info, const std::function<void()>& program);
/// The same for a program that takes arguments of its own (those the command line has besides
/// the options, in order; refused when info.arguments is empty).
int RunMain(int argc, char** argv, const ProgramInfo& info,
            const std::function<void(const std::vector<std::string>& arguments)>& program);
/// The same, named after argv[0], with the toolkit's version.
int RunMain(int argc, char** argv, const std::function<void()>& program);

/// The toolkit's version, "MAJOR.MINOR.PATCH".
const char* Version();

}  // namespace kestrel
