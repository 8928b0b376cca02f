// A real terminal emulator (libvterm) fed the bytes we write, to read back what a person would
// see: glyphs, colours, attributes, the cursor, and any mode or scrolling our bytes caused.
#pragma once

#include <vterm.h>

#include <string_view>

namespace kestrel::test {

class VtermView {
 public:
  VtermView(int cols, int rows) : cols_(cols), rows_(rows), vt_(vterm_new(rows, cols)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = [](VTermProp prop, VTermValue* value, void* self) {
      auto* view = static_cast<VtermView*>(self);
      ++view->mode_changes;
      if (prop == VTERM_PROP_CURSORVISIBLE) view->cursor_visible = value->boolean != 0;
      return 1;
    };
    callbacks_.sb_pushline = [](int, const VTermScreenCell*, void* self) {
      ++static_cast<VtermView*>(self)->scrolled_lines;
      return 1;
    };
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
    mode_changes = 0;
  }
  ~VtermView() { vterm_free(vt_); }
  VtermView(const VtermView&) = delete;
  VtermView& operator=(const VtermView&) = delete;

  void Feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
  // 1-based, as the terminal counts.
  VTermScreenCell Cell(int row, int col) const {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &cell);
    return cell;
  }
  VTermPos Cursor() const {
    VTermPos pos{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    return pos;
  }
  int cols() const { return cols_; }
  int rows() const { return rows_; }

  int mode_changes = 0;
  int scrolled_lines = 0;
  bool cursor_visible = true;  ///< as the bytes last set it

 private:
  int cols_, rows_;
  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
};

}  // namespace kestrel::test
